#include "LinkSpans.h"

#include <optional>
#include <utility>

namespace {

bool isUrlCharacter(QChar c) {
    // RFC 3986 unreserved, reserved and the percent sign; nothing else.
    constexpr QStringView punctuation = u"-._~:/?#[]@!$&'()*+,;=%";
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           punctuation.contains(c);
}

// Punctuation that ends the sentence rather than the address, and closing
// brackets without their opening one inside the address.
qsizetype trimmedEnd(const QString& text, qsizetype start, qsizetype end) {
    constexpr QStringView trailing = u".,;:!?'";
    while (end > start) {
        const QChar last = text.at(end - 1);
        if (trailing.contains(last)) {
            --end;
            continue;
        }
        const QChar open = last == u')' ? u'(' : last == u']' ? u'[' : QChar();
        if (!open.isNull()) {
            const QStringView span = QStringView(text).mid(start, end - start);
            if (span.count(open) < span.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

// The first "http://" or "https://" at or after `from`, in any case: where
// it starts and where its "://" ends.
std::optional<std::pair<qsizetype, qsizetype>> nextScheme(const QString& text, qsizetype from) {
    for (qsizetype at = text.indexOf(u"http", from, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(u"http", at + 1, Qt::CaseInsensitive)) {
        qsizetype end = at + 4;
        if (end < text.size() && text.at(end).toLower() == u's')
            ++end;
        if (QStringView(text).sliced(end).startsWith(u"://"))
            return std::pair{at, end + 3};
    }
    return std::nullopt;
}

} // namespace

QList<LinkSpan> findLinkSpans(const QString& text) {
    QList<LinkSpan> spans;
    qsizetype from = 0;
    while (from < text.size()) {
        const auto scheme = nextScheme(text, from);
        if (!scheme)
            break;
        const auto [start, schemeEnd] = *scheme;
        qsizetype end = schemeEnd;
        while (end < text.size() && isUrlCharacter(text.at(end)))
            ++end;
        end = trimmedEnd(text, start, end);
        from = std::max(end, schemeEnd);
        const QUrl url(text.mid(start, end - start), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        spans.append({start, end - start, url});
    }
    return spans;
}
