#include "Normalize.h"

#include <memory>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace ChatAPI {
namespace {

// The one set of trimmed white space (see trimmedOfSpace).
bool isTrimmedSpace(char32_t c) {
    return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// The numeric type covers more than decimal digits: ½ counts as a number too.
bool isKept(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QString lower(const QString& text) {
    if (text.isEmpty())
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto sourceLength = static_cast<int32_t>(text.size());
    // Full mappings can grow a text, at most threefold.
    QString result(text.size() * 3, Qt::Uninitialized);
    // The empty locale selects the root mappings, so the result does not depend on the user's
    // language.
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()), source,
                     sourceLength, "", &status);
    if (U_FAILURE(status))
        return text.toLower();
    // Cuts the unused tail: İ is one unit, gets room for three and becomes i plus a combining dot,
    // so two remain.
    result.truncate(length);
    return result;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
using BreakIteratorPtr = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// A grapheme iterator of its own for each text that needs one: only texts
// beyond ASCII do, and ICU keeps the rules it is made from.
BreakIteratorPtr graphemes() {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return BreakIteratorPtr(U_SUCCESS(status) ? opened : nullptr);
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// ASCII has no multi-character clusters worth keeping (CR LF is dropped anyway).
QString keepAscii(const QString& text) {
    // White space is neither a digit nor a letter, so this path needs no trimming: " Ab-12 " gives
    // "ab12".
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z'))
            result.append(c);
        else if (u >= u'A' && u <= u'Z')
            result.append(QChar(u + (u'a' - u'A')));
    }
    return result;
}

} // namespace

QString trimmedOfSpace(const QString& text) {
    const auto* s = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        // Steps over one or two units, so a surrogate pair is tested as one code point.
        U16_NEXT(s, next, length, c);
        if (!isTrimmedSpace(static_cast<char32_t>(c)))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U16_PREV(s, begin, previous, c);
        if (!isTrimmedSpace(static_cast<char32_t>(c)))
            break;
        end = previous;
    }
    return text.mid(begin, end - begin);
}

QString normalize(const QString& text) {
    if (isAscii(text))
        return keepAscii(text);
    const QString lowered = lower(trimmedOfSpace(text));
    const BreakIteratorPtr owned = graphemes();
    UBreakIterator* iterator = owned.get();
    if (lowered.isEmpty() || !iterator)
        return {};
    const auto* s = reinterpret_cast<const UChar*>(lowered.utf16());
    const auto length = static_cast<int32_t>(lowered.size());
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator, s, length, &status);
    if (U_FAILURE(status))
        return {};
    QString result;
    result.reserve(lowered.size());
    for (int32_t start = ubrk_first(iterator), end = ubrk_next(iterator); end != UBRK_DONE;
         start = end, end = ubrk_next(iterator)) {
        UChar32 first;
        int32_t at = start;
        U16_NEXT(s, at, length, first);
        if (isKept(first))
            result.append(lowered.constData() + start, end - start);
    }
    ubrk_setText(iterator, nullptr, 0, &status); // never keep a pointer into a freed text
    // A kept character may end in white space (a prepended letter takes the
    // space after it into its cluster): trimmed again, the code is stable.
    return trimmedOfSpace(result);
}

} // namespace ChatAPI
