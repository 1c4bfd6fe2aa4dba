/*
 * Turns a plain text into stacked, positioned lines and the size they fill. Breaks are replaced
 * first, because the caller's formats and emoji spans count offsets in the original text; line
 * creation then runs until the text is used up.
 */
#include "toolkit/TextLines.h"

#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// Line breaks as the layout knows them, one character for one.
QString layoutText(const QString& text) {
    QString laid = text;
    for (qsizetype i = 0; i < laid.size(); ++i) {
        const QChar c = laid.at(i);
        // CR counts as a break only without an LF behind it: "a\r\nb" becomes a, zero-width space,
        // separator, b, still four characters.
        if (c == u'\n' || (c == u'\r' && (i + 1 == laid.size() || laid.at(i + 1) != u'\n')))
            laid[i] = QChar::LineSeparator;
        else if (c == u'\r')
            laid[i] = QChar(0x200B); // the first half of CR LF: one break, not two
    }
    return laid;
}

} // namespace

TextLines layOutText(const QString& text, const QFont& font, const QTextOption& option, int width,
                     const QList<EmojiSpan>& emoji, QList<QTextLayout::FormatRange> formats) {
    TextLines lines;
    // The size stays a default QSize here, which is -1 by -1.
    if (text.isEmpty())
        return lines;
    lines.layout = std::make_unique<QTextLayout>(layoutText(text), font);
    lines.layout->setTextOption(option);
    const QTextCharFormat emojiLook = emojiFormat();
    for (const EmojiSpan& span : emoji)
        formats.append({static_cast<int>(span.start), static_cast<int>(span.length), emojiLook});
    lines.layout->setFormats(formats);
    lines.layout->setCacheEnabled(true);
    lines.layout->beginLayout();
    qreal y = 0;
    qreal widest = 0;
    for (QTextLine line = lines.layout->createLine(); line.isValid(); line = lines.layout->createLine()) {
        // A zero or negative width is raised to 1.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    lines.layout->endLayout();
    // Rounded up so no fraction is cut off: 80.2 gives 81.
    lines.size = QSize(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y)));
    return lines;
}

} // namespace toolkit
