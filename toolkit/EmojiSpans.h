#pragma once

#include <QList>
#include <QString>
#include <QTextCharFormat>

namespace toolkit {

// A run of emoji in a text: where it stands, in UTF-16 units.
struct EmojiSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const EmojiSpan&, const EmojiSpan&) = default;
};

// The characters a person expects as colour emoji, as runs of whole grapheme
// clusters: a character shown as emoji by default, or asked to be one with
// the variation selector U+FE0F, a keycap, a flag, a skin tone or a sequence
// joined by U+200D. A character that is text by default (©, ☀ alone) stays text.
QList<EmojiSpan> findEmojiSpans(const QString& text);

// The spans of the text asked about last, found again only when it changes:
// for widgets that ask on every paint or key.
class EmojiSpansOfText {
public:
    const QList<EmojiSpan>& spansOf(const QString& text) {
        if (text != m_text) {
            m_text = text;
            m_spans = findEmojiSpans(text);
        }
        return m_spans;
    }

private:
    QString m_text;
    QList<EmojiSpan> m_spans;
};

// The font family name that the font configuration maps to its colour emoji font.
QString emojiFontFamily();

// The format of an emoji span in a text layout. Left to the font fallback, a
// text font's own black outline of the same character would win.
QTextCharFormat emojiFormat();

} // namespace toolkit
