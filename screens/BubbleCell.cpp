#include "BubbleCell.h"

#include "BubbleText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <toolkit/Style.h>
#include <toolkit/WindowSize.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int unbounded = std::numeric_limits<int>::max() / 4;

// The meta line's size as it is painted; an empty label takes no room, like
// an empty label in a stack view.
QSize lineSize(const toolkit::EmojiLabel* label) {
    return label->textSize(unbounded);
}

struct Look {
    QColor background;
    QColor text;
    QColor meta;
    QColor link;
    BubbleCell::Pin leading;
    BubbleCell::Pin trailing;
};

Look lookOf(BubbleCell::Kind kind) {
    switch (kind) {
    case BubbleCell::Kind::Visitor:
        return {toolkit::rgba(0.11, 0.31, 0.85, 1),
                Qt::white,
                toolkit::rgba(1, 1, 1, 0.75),
                Qt::white,
                {false, 0},
                {true, BubbleCell::sideInset}};
    case BubbleCell::Kind::System:
        return {toolkit::rgba(0.89, 0.91, 0.94, 1), toolkit::rgba(0.2, 0.25, 0.33, 1),
                toolkit::secondaryLabelColor(),     toolkit::systemBlue(),
                {true, BubbleCell::systemInset},    {true, BubbleCell::systemInset}};
    case BubbleCell::Kind::Agent:
        break;
    }
    return {Qt::white,
            toolkit::rgba(0.06, 0.09, 0.16, 1),
            toolkit::secondaryLabelColor(),
            toolkit::systemBlue(),
            {true, BubbleCell::sideInset},
            {false, 0}};
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Inside the table's viewport a label would take the viewport's Base role and
// paint with Text; the bubbles paint with the colour set for them.
template <typename Label>
Label* makeLabel(Label* label) {
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

} // namespace

BubbleStack::BubbleStack(QWidget* parent)
    : QWidget(parent) {}

void BubbleStack::setColor(const QColor& color) {
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void BubbleStack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), BubbleCell::cornerRadius, BubbleCell::cornerRadius);
}

BubbleCell::BubbleCell(QWidget* parent)
    : toolkit::TableViewCell(parent)
    , m_bubble(new BubbleText)
    , m_meta(makeLabel(new toolkit::EmojiLabel))
    , m_stack(new BubbleStack(this))
    , m_leading{true, sideInset}
    , m_trailing{false, sideInset} {
    // Messages come from the network: never interpret them as markup.
    m_bubble->setFont(toolkit::systemFont(bubbleFontSize));
    m_meta->setTextFormat(Qt::PlainText);
    m_meta->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_meta->setFont(toolkit::systemFont(metaFontSize));
    setTextColor(m_meta, toolkit::secondaryLabelColor());
    m_bubble->setParent(m_stack);
    m_meta->setParent(m_stack);
}

BubbleCell::Kind BubbleCell::kindOf(const QString& role) {
    if (role == u"visitor"_s)
        return Kind::Visitor;
    if (role == u"system"_s)
        return Kind::System;
    return Kind::Agent;
}

QString BubbleCell::shownText(const ChatAPI::Message& message) {
    if (!message.attachmentNotice)
        return message.text;
    return message.fileName.isEmpty() ? tr("[附件]") : tr("[附件] %1").arg(message.fileName);
}

void BubbleCell::bind(const ChatAPI::Message& message) {
    // After a reload the table hands each row its own cell back: the same
    // message again changes nothing, and skipping it keeps reloads cheap.
    if (m_bound && message == m_message)
        return;
    m_bound = true;
    m_message = message;
    // Every bind sets every text, colour and pin: a reused cell keeps nothing.
    m_kind = kindOf(message.role);
    const Look look = lookOf(m_kind);
    m_bubble->setText(shownText(message));
    if (m_kind == Kind::Agent && !message.agent.isEmpty())
        m_meta->setText(message.agent + u"  "_s + message.time);
    else
        m_meta->setText(message.time);
    m_stack->setColor(look.background);
    setTextColor(m_bubble, look.text);
    setTextColor(m_meta, look.meta);
    m_bubble->setLinkColor(look.link);
    // An attachment's bubble is one big link.
    m_bubble->setOpensOnClick(hasAttachment());
    m_stack->setCursor(hasAttachment() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_leading = look.leading;
    m_trailing = look.trailing;
    m_frames = Frames{};
    place();
}

const BubbleCell::Frames& BubbleCell::framesFor(int width) const {
    if (m_frames.width == width)
        return m_frames;
    Frames frames;
    frames.width = width;
    const int cap = std::clamp(static_cast<int>(std::floor(width * maxWidthRatio)), 0, maxBubbleWidth);
    const int horizontal = bubbleMargins.left() + bubbleMargins.right();
    int stackWidth = 0;
    int x = 0;
    QSize text;
    QSize meta;
    if (m_leading.active && m_trailing.active) {
        // Pinned on both sides the insets decide the width, but never beyond
        // the cap: on rows wider than about 364 the cap wins and the bubble is
        // centred between the insets, so that a system note keeps the same
        // measure as the other bubbles instead of stretching.
        const int span = std::max(0, width - m_leading.constant - m_trailing.constant);
        stackWidth = std::min(span, cap);
        x = m_leading.constant + (span - stackWidth) / 2;
        text = m_bubble->sizeForWidth(stackWidth - horizontal);
        meta = lineSize(m_meta);
    } else {
        // Pinned on one side: as wide as the wider of text and meta line,
        // up to the cap; the text wraps within the cap.
        text = m_bubble->sizeForWidth(cap - horizontal);
        meta = lineSize(m_meta);
        stackWidth = std::min(cap, std::max(text.width(), meta.width()) + horizontal);
        if (m_trailing.active)
            x = width - m_trailing.constant - stackWidth;
        else if (m_leading.active)
            x = m_leading.constant;
    }
    frames.bubbleHeight = text.height();
    frames.metaHeight = meta.height();
    const int stackHeight =
        bubbleMargins.top() + frames.bubbleHeight + spacing + frames.metaHeight + bubbleMargins.bottom();
    frames.stack = QRect(x, rowInset, stackWidth, stackHeight);
    frames.rowHeight = rowInset + stackHeight + rowInset;
    m_frames = frames;
    return m_frames;
}

int BubbleCell::typicalRowHeight() {
    const int text = QFontMetrics(toolkit::systemFont(bubbleFontSize)).height();
    const int meta = QFontMetrics(toolkit::systemFont(metaFontSize)).height();
    return rowInset + bubbleMargins.top() + text + spacing + meta + bubbleMargins.bottom() + rowInset;
}

void BubbleCell::loadFaces() {
    for (const int size : {bubbleFontSize, metaFontSize}) {
        QTextLayout probe(QStringLiteral("中文 Aa 09:59"), toolkit::systemFont(size));
        probe.beginLayout();
        probe.createLine();
        probe.endLayout();
    }
}

int BubbleCell::heightForWidth(int width) const {
    return framesFor(width).rowHeight;
}

QSize BubbleCell::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : toolkit::defaultWindowSize.width();
    return {width, heightForWidth(width)};
}

void BubbleCell::resizeEvent(QResizeEvent* event) {
    toolkit::TableViewCell::resizeEvent(event);
    place();
}

void BubbleCell::place() {
    if (width() <= 0)
        return;
    const Frames& frames = framesFor(width());
    // The stack is tied 4 from the top and the bottom of the row.
    QRect stack = frames.stack;
    stack.setHeight(std::max(0, height() - 2 * rowInset));
    m_stack->setGeometry(stack);
    const int innerWidth = std::max(0, stack.width() - bubbleMargins.left() - bubbleMargins.right());
    m_bubble->setGeometry(bubbleMargins.left(), bubbleMargins.top(), innerWidth, frames.bubbleHeight);
    m_meta->setGeometry(bubbleMargins.left(), bubbleMargins.top() + frames.bubbleHeight + spacing, innerWidth,
                        frames.metaHeight);
}

void BubbleCell::mousePressEvent(QMouseEvent* event) {
    // Taken on the bubble's margins too, so that the release comes here.
    if (event->button() == Qt::LeftButton && hasAttachment() &&
        m_stack->geometry().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    event->ignore();
}

void BubbleCell::mouseReleaseEvent(QMouseEvent* event) {
    // A click the text did not keep for a selection (it hands clicks on).
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && hasAttachment() && m_stack->geometry().contains(at) &&
        !m_bubble->isOnLink(m_bubble->mapFrom(this, QPointF(at))))
        QDesktopServices::openUrl(QUrl(m_message.fileUrl));
    // The screen gives the keyboard back to the field.
    event->ignore();
}

QUrl BubbleCell::openedLink() const {
    if (hasAttachment())
        return QUrl(m_message.fileUrl);
    const QList<LinkSpan> links = m_bubble->links();
    return links.isEmpty() ? QUrl() : links.first().url;
}

bool BubbleCell::activate() {
    const QUrl link = openedLink();
    if (link.isEmpty())
        return false;
    QDesktopServices::openUrl(link);
    return true;
}

void BubbleCell::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("复制"), m_bubble, &BubbleText::copy);
    if (const QUrl link = openedLink(); !link.isEmpty())
        menu->addAction(tr("复制链接"), this,
                        [link] { QGuiApplication::clipboard()->setText(link.toString()); });
    // Only https links are ever kept as attachments; the browser opens them.
    if (!m_message.fileUrl.isEmpty())
        menu->addAction(tr("打开附件"), this,
                        [url = QUrl(m_message.fileUrl)] { QDesktopServices::openUrl(url); });
    // Shown without a nested event loop; it deletes itself once closed. From
    // the keyboard, at the bubble.
    menu->popup(event->reason() == QContextMenuEvent::Keyboard
                    ? m_stack->mapToGlobal(m_stack->rect().center())
                    : event->globalPos());
    event->accept();
}
