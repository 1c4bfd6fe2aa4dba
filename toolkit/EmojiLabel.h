#pragma once

#include "toolkit/EmojiSpans.h"
#include "toolkit/TextLines.h"

#include <QLabel>

namespace toolkit {

// A plain-text label for text from outside (names, times, notices) whose
// emoji are drawn from the colour emoji font. A text without emoji is drawn
// and measured by QLabel itself; one with emoji is laid out here, with the
// label's font, alignment and wrapping, and its size hints come from the same
// lines it draws. The text is never read as markup.
class EmojiLabel : public QLabel {
    Q_OBJECT
public:
    explicit EmojiLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // The room the text takes in lines of `width` (wrapped or not, as the
    // label is), without the label's margins.
    QSize textSize(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Key {
        QString text;
        int width = -1;
        bool wrap = false;
        Qt::Alignment alignment;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // Whether this label lays its text out itself: plain text that holds emoji.
    bool drawsItself() const;
    const TextLines& linesFor(int width) const;
    QMargins margins() const;

    mutable EmojiSpansOfText m_emoji;
    mutable Key m_key;
    mutable TextLines m_lines;
};

} // namespace toolkit
