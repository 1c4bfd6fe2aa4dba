#include "Normalize.h"

#include <QList>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace seatserver {
namespace {

// The white space a seat code loses at both ends: Zs, TAB, LF..CR, NEL, LS and
// PS. Clients trim the same set (ChatAPI::trimmedOfSpace in the app); the server
// keeps its own copy, since it shares no code with any client.
bool isTrimmedSpace(char32_t c) {
    return u_charType(UChar32(c)) == U_SPACE_SEPARATOR || c == 0x09 || (c >= 0x0A && c <= 0x0D) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString trimmed(const QString& text) {
    const auto codePoints = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && isTrimmedSpace(codePoints[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(codePoints[end - 1]))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + begin, end - begin);
}

QString lowerCased(const QString& text) {
    if (text.isEmpty())
        return text;
    // The root locale gives the default full mapping (no Turkish or Lithuanian rules).
    QString out(text.size() * 3 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                     reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), "", &status);
    if (U_FAILURE(status))
        return text.toLower();
    out.truncate(length);
    return out;
}

bool keeps(UChar32 first) {
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

struct BreakCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

} // namespace

QString normalizeSeatCode(const QString& code) {
    const QString text = lowerCased(trimmed(code));
    if (text.isEmpty())
        return {};
    const auto* units = reinterpret_cast<const UChar*>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakCloser> clusters(
        ubrk_open(UBRK_CHARACTER, "", units, int32_t(text.size()), &status));
    if (U_FAILURE(status))
        return {};
    QString out;
    int32_t start = ubrk_first(clusters.get());
    for (int32_t end = ubrk_next(clusters.get()); end != UBRK_DONE;
         start = end, end = ubrk_next(clusters.get())) {
        UChar32 first = 0;
        U16_GET(units, 0, start, int32_t(text.size()), first);
        if (keeps(first))
            out.append(QStringView(text).mid(start, end - start));
    }
    return out;
}

} // namespace seatserver
