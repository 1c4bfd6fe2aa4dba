/*
 * Finds web addresses in one forward scan: a regular expression locates the next scheme, the
 * candidate grows over URL characters, gives back closing punctuation, and is kept if QUrl accepts
 * it with a host. The scan resumes behind each candidate, kept or not, so the spans stand in text
 * order and never overlap.
 */
#include "LinkSpans.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isUrlCharacter(QChar c) {
    // RFC 3986 unreserved, reserved and the percent sign; nothing else.
    static const QString punctuation = u"-._~:/?#[]@!$&'()*+,;=%"_s;
    // Plain ASCII ranges, since QChar::isLetter() would also accept Chinese characters and run the
    // address into the sentence after it.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           punctuation.contains(c);
}

// Punctuation that ends the sentence rather than the address, and closing
// brackets without their opening one inside the address.
qsizetype trimmedEnd(const QString& text, qsizetype start, qsizetype end) {
    static const QString trailing = u".,;:!?'"_s;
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

} // namespace

QList<LinkSpan> findLinkSpans(const QString& text) {
    static const QRegularExpression scheme(u"https?://"_s, QRegularExpression::CaseInsensitiveOption);
    QList<LinkSpan> spans;
    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch match = scheme.match(text, from);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart();
        qsizetype end = match.capturedEnd();
        while (end < text.size() && isUrlCharacter(text.at(end)))
            ++end;
        end = trimmedEnd(text, start, end);
        // Never before the end of the matched scheme, so each turn moves forward even when the
        // candidate is rejected below.
        from = std::max(end, match.capturedEnd());
        const QUrl url(text.mid(start, end - start), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        spans.append({start, end - start, url});
    }
    return spans;
}
