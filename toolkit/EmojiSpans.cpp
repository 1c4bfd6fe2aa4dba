#include "toolkit/EmojiSpans.h"

#include <QTextBoundaryFinder>
#include <unicode/uchar.h>

namespace toolkit {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t combiningKeycap = 0x20E3;

bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// Most texts hold no emoji at all: only symbols, the presentation selector
// and characters outside the BMP can start one.
bool mayHoldEmoji(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c.isSurrogate() || (u >= 0x2000 && u < 0x2C00) || u == emojiPresentation || u == 0x3030 ||
            u == 0x303D || u == 0x3297 || u == 0x3299)
            return true;
    }
    return false;
}

bool isEmojiCluster(QStringView cluster) {
    // Most clusters are one UTF-16 unit (a Han character, a letter): the same
    // answer as below, without a list of code points for each.
    if (cluster.size() == 1) {
        const char32_t c = cluster.front().unicode();
        return c == emojiPresentation || c == combiningKeycap || has(c, UCHAR_EMOJI_PRESENTATION);
    }
    const QList<uint> points = cluster.toUcs4();
    if (points.isEmpty())
        return false;
    const char32_t first = points.first();
    bool pictographic = false;
    bool joined = false;
    for (const uint point : points) {
        const char32_t c = point;
        if (c == textPresentation)
            return false;
        if (c == emojiPresentation || c == combiningKeycap || has(c, UCHAR_EMOJI_MODIFIER))
            return true;
        joined = joined || c == zeroWidthJoiner;
        pictographic = pictographic || has(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    }
    return has(first, UCHAR_EMOJI_PRESENTATION) || has(first, UCHAR_REGIONAL_INDICATOR) ||
           (joined && pictographic);
}

} // namespace

QList<EmojiSpan> findEmojiSpans(const QString& text) {
    QList<EmojiSpan> spans;
    if (!mayHoldEmoji(text))
        return spans;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end >= 0; end = clusters.toNextBoundary()) {
        if (isEmojiCluster(QStringView(text).sliced(start, end - start))) {
            if (!spans.isEmpty() && spans.last().start + spans.last().length == start)
                spans.last().length += end - start;
            else
                spans.append({start, end - start});
        }
        start = end;
    }
    return spans;
}

QString emojiFontFamily() {
    // fontconfig's generic name: it resolves to the installed colour emoji
    // font (Noto Color Emoji on Debian), whatever it is called.
    return QStringLiteral("emoji");
}

QTextCharFormat emojiFormat() {
    QTextCharFormat format;
    format.setFontFamilies(QStringList{emojiFontFamily()});
    return format;
}

} // namespace toolkit
