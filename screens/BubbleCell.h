#pragma once

#include "BubbleText.h"

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <service/Message.h>
#include <toolkit/EmojiLabel.h>
#include <toolkit/TableViewCell.h>

class QLabel;

// The bubble itself: a rounded, filled rectangle that holds the text over the
// meta line.
class BubbleStack final : public QWidget {
public:
    explicit BubbleStack(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// One message as a bubble: the text over a meta line, placed and coloured by
// the author's role. Its geometry is computed from font metrics alone, so that
// the table can measure a row without a layout pass.
class BubbleCell : public toolkit::TableViewCell {
    Q_OBJECT
public:
    enum class Kind { Visitor, System, Agent };

    // One side of the stack tied to the same side of the row: whether the tie
    // holds, and its distance from that edge.
    struct Pin {
        bool active = false;
        int constant = 0;
        friend bool operator==(const Pin&, const Pin&) = default;
    };

    static constexpr int rowInset = 4;                     // above and below the bubble
    static constexpr QMargins bubbleMargins{12, 8, 12, 8}; // left, top, right, bottom
    static constexpr int spacing = 4;                      // between text and meta line
    static constexpr int cornerRadius = 14;
    static constexpr double maxWidthRatio = 0.78;
    // A line of text stays readable on a wide window: no bubble is wider.
    static constexpr int maxBubbleWidth = 600;
    static constexpr int sideInset = 12;   // visitor and agent
    static constexpr int systemInset = 40; // both sides of a system note
    static constexpr int bubbleFontSize = 15;
    static constexpr int metaFontSize = 10;

    explicit BubbleCell(QWidget* parent = nullptr);

    // Exact, case-sensitive: anything but "visitor" and "system" is an agent.
    static Kind kindOf(const QString& role);

    // The bubble's text: the message's, or a notice for an attachment without text.
    static QString shownText(const ChatAPI::Message& message);

    void bind(const ChatAPI::Message& message);
    bool activate() override;

    // The height of a row with one line of text and a meta line: a good
    // estimate for rows not measured yet.
    static int typicalRowHeight();
    // Lays out a line of Latin, Han and digits in the bubble's faces, so that
    // the text engine has loaded them and their fallbacks before the first
    // rows are drawn: a few milliseconds that a window waiting for the
    // network need not spend after the answer.
    static void loadFaces();

    BubbleText* bubble() const { return m_bubble; }
    QLabel* meta() const { return m_meta; }
    BubbleStack* stack() const { return m_stack; }
    Pin leading() const { return m_leading; }
    Pin trailing() const { return m_trailing; }
    Kind kind() const { return m_kind; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // "复制": the selected text, or the whole message; "打开附件" when it has one.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A left click on an attachment's bubble opens it, as a link does.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where everything goes in a row of a given width.
    struct Frames {
        int width = -1;
        QRect stack; // in the cell
        int bubbleHeight = 0;
        int metaHeight = 0;
        int rowHeight = 0;
    };

    const Frames& framesFor(int width) const;
    bool hasAttachment() const { return !m_message.fileUrl.isEmpty(); }
    // What Return on the focused row opens, and the context menu copies: the
    // attachment, else the text's first link; empty when neither.
    QUrl openedLink() const;
    void place();

    BubbleText* m_bubble;
    toolkit::EmojiLabel* m_meta;
    BubbleStack* m_stack;
    Pin m_leading;
    Pin m_trailing;
    Kind m_kind = Kind::Agent;
    ChatAPI::Message m_message; // bound last
    bool m_bound = false;
    mutable Frames m_frames; // the last width asked for; a table asks for one width
};
