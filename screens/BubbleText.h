#pragma once

#include "LinkSpans.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <array>
#include <memory>
#include <toolkit/EmojiSpans.h>

class QTextLayout;

// The text of a bubble. A plain-text label that lays its text out itself, so
// that a word longer than the line breaks inside it (and the measured height
// is the drawn one), a mouse drag selects, Ctrl+C copies, and web addresses
// are drawn as links that open in the desktop's browser. Nothing in the text
// is ever read as markup: links are formats laid over the plain text.
class BubbleText final : public QLabel {
    Q_OBJECT
public:
    explicit BubbleText(QWidget* parent = nullptr);
    ~BubbleText() override;

    void setLinkColor(const QColor& color);
    QColor linkColor() const { return m_linkColor; }

    // The text laid out in lines no wider than `width`: the widest line and
    // the lines' height; empty for an empty text.
    QSize sizeForWidth(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QList<LinkSpan> links() const;
    // Whether a point of the widget is on a link.
    bool isOnLink(QPointF point) const { return linkAt(point) != nullptr; }
    // A click anywhere opens something (the row's attachment): the pointer
    // says so over all of the text, not only over links.
    void setOpensOnClick(bool opens);

    // A found place in the text, marked until it is cleared (a length of 0).
    void setHighlight(qsizetype start, qsizetype length);
    std::pair<qsizetype, qsizetype> highlight() const { return {m_highlightStart, m_highlightLength}; }
    static QColor highlightColor();
    // The line that holds a position of the text, as drawn; empty without text.
    QRect lineRect(qsizetype position) const;

    bool hasSelectedText() const;
    QString selectedText() const;
    void setSelection(qsizetype start, qsizetype length);
    void selectAll();
    // The selection, or the whole text when nothing is selected, to the clipboard.
    void copy() const;
    // Ends a selection: the focus it took goes back where it came from.
    void releaseSelection();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Lines {
        int width = -1;
        std::unique_ptr<QTextLayout> layout;
        QSize size;
    };

    // Follows the label's text: QLabel::setText is not virtual.
    void sync() const;
    const Lines& linesFor(int width) const;
    qsizetype positionAt(QPointF point) const;
    const LinkSpan* linkAt(QPointF point) const;
    void takeFocus();
    void offerSelection() const;

    mutable QString m_text;
    mutable QList<LinkSpan> m_links;
    mutable QList<toolkit::EmojiSpan> m_emoji;
    mutable std::array<Lines, 2> m_lines; // the last two widths asked for: measured and drawn
    mutable std::size_t m_nextSlot = 0;
    mutable qsizetype m_anchor = 0;
    mutable qsizetype m_cursor = 0;
    QColor m_linkColor;
    QPoint m_pressPos;
    qsizetype m_pressedLink = -1;
    bool m_pressed = false;
    bool m_selecting = false;
    bool m_opensOnClick = false;
    qsizetype m_highlightStart = 0;
    qsizetype m_highlightLength = 0;
    QPointer<QWidget> m_returnFocus;
};
