/*
 * Lays out and paints a label's plain text with links and emoji, and adds selection, copying and
 * link clicks. QLabel keeps the text; sync compares it with a private copy and, on a change,
 * rebuilds the spans and drops layouts and selection. Measuring, painting and hit testing all go
 * through linesFor, so they agree on where each line breaks. A mouse press sets the anchor, a long
 * enough drag turns it into a selection and borrows the keyboard, and the release either ends the
 * drag or counts as a click. The borrowed focus goes back to its earlier owner when the selection
 * is released.
 */
#include "BubbleText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <toolkit/TextLines.h>
#include <utility>

namespace {

// A 30% tint of the link colour, so the text stays readable through it.
QColor selectionColor(const QColor& link) {
    QColor color = link;
    color.setAlphaF(0.3f);
    return color;
}

} // namespace

BubbleText::BubbleText(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Clicks leave the keyboard where it is; only a selection takes it.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
}

BubbleText::~BubbleText() = default;

void BubbleText::setLinkColor(const QColor& color) {
    if (m_linkColor == color)
        return;
    m_linkColor = color;
    // The link colour is part of the cached layouts, so a repaint alone would still show the old
    // one. The text colour is applied while painting and needs no such reset.
    m_lines = {};
    update();
}

// Called before the spans, the selection or the layouts are read, since all of them hold offsets
// into m_text. An unchanged text returns early and keeps the selection and the cached layouts.
void BubbleText::sync() const {
    const QString current = text();
    if (current == m_text)
        return;
    m_text = current;
    m_links = findLinkSpans(m_text);
    m_emoji = toolkit::findEmojiSpans(m_text);
    m_lines = {};
    m_anchor = m_cursor = 0;
}

// Example of the reuse: a text measured at 444 whose widest line takes 200 is later drawn in a
// label 200 wide. As 444 > 200 and 200 <= 200, the first layout serves again. The reference
// returned holds only until its slot is refilled or the cache is dropped.
const BubbleText::Lines& BubbleText::linesFor(int width) const {
    sync();
    width = std::max(1, width);
    for (const Lines& lines : m_lines)
        if (lines.width == width)
            return lines;
    // Lines laid out on a wider measure that all fit this one break the same
    // way here: the bubble then draws exactly the lines it was measured with.
    for (const Lines& lines : m_lines)
        if (lines.width > width && lines.size.width() <= width)
            return lines;

    // No layout fits, so the slots are refilled in turn and the one filled longest ago is
    // overwritten.
    Lines& lines = m_lines[m_nextSlot];
    m_nextSlot = (m_nextSlot + 1) % m_lines.size();
    lines.width = width;
    QTextOption option(Qt::AlignLeft);
    // A word longer than the line breaks inside it rather than leave the bubble.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QList<QTextLayout::FormatRange> formats;
    for (const LinkSpan& link : std::as_const(m_links)) {
        QTextCharFormat format;
        format.setForeground(m_linkColor);
        format.setFontUnderline(true);
        formats.append({static_cast<int>(link.start), static_cast<int>(link.length), format});
    }
    toolkit::TextLines laid = toolkit::layOutText(m_text, font(), option, width, m_emoji, std::move(formats));
    lines.layout = std::move(laid.layout);
    lines.size = laid.size;
    return lines;
}

// The width returned is that of the laid out lines, not the one asked for; the bubble cell relies
// on this to shrink around short text.
QSize BubbleText::sizeForWidth(int width) const {
    return linesFor(width).size;
}

int BubbleText::heightForWidth(int width) const {
    return sizeForWidth(width).height();
}

// Measured at a practically endless width, so the width itself causes no wrapping.
QSize BubbleText::sizeHint() const {
    return sizeForWidth(std::numeric_limits<int>::max() / 4);
}

QSize BubbleText::minimumSizeHint() const {
    return {0, 0};
}

void BubbleText::setOpensOnClick(bool opens) {
    if (m_opensOnClick == opens)
        return;
    m_opensOnClick = opens;
    // Set at once, because mouseMoveEvent corrects the cursor only when the mouse next moves.
    setCursor(opens ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

QColor BubbleText::highlightColor() {
    return QColor(255, 204, 0); // the system yellow, behind the found text
}

// Offsets count from the start of the text, and a length of 0 turns the highlight off. It is drawn
// over the finished layout, so a repaint is enough.
void BubbleText::setHighlight(qsizetype start, qsizetype length) {
    if (start == m_highlightStart && length == m_highlightLength)
        return;
    m_highlightStart = start;
    m_highlightLength = length;
    update();
}

// The rectangle of the whole line that holds the position, not of the character. The layout is
// painted at (0, 0), so its coordinates are also the widget's. Empty when there is no such line.
QRect BubbleText::lineRect(qsizetype position) const {
    const Lines& lines = linesFor(width());
    if (!lines.layout)
        return {};
    const QTextLine line = lines.layout->lineForTextPosition(static_cast<int>(position));
    return line.isValid() ? line.rect().toAlignedRect() : QRect();
}

QList<LinkSpan> BubbleText::links() const {
    sync();
    return m_links;
}

bool BubbleText::hasSelectedText() const {
    sync();
    return m_anchor != m_cursor;
}

QString BubbleText::selectedText() const {
    sync();
    // A drag may run backwards: anchor 8 and cursor 3 give from 3 to 8, five characters.
    const auto [from, to] = std::minmax(m_anchor, m_cursor);
    return m_text.mid(from, to - from);
}

void BubbleText::setSelection(qsizetype start, qsizetype length) {
    sync();
    // Both ends are clamped, so start 4 with length 100 in a text of 10 selects 4 to 10.
    m_anchor = std::clamp<qsizetype>(start, 0, m_text.size());
    m_cursor = std::clamp<qsizetype>(start + length, 0, m_text.size());
    update();
}

void BubbleText::selectAll() {
    setSelection(0, text().size());
}

void BubbleText::copy() const {
    // hasSelectedText runs first and syncs, so m_text is current when the whole message is copied.
    QGuiApplication::clipboard()->setText(hasSelectedText() ? selectedText() : m_text);
}

void BubbleText::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only some platforms have this second clipboard, the one pasted with a middle click;
    // elsewhere nothing happens.
    if (clipboard->supportsSelection() && hasSelectedText())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void BubbleText::takeFocus() {
    if (hasFocus())
        return;
    QWidget* current = QApplication::focusWidget();
    // When another bubble holds the keyboard, its return target is taken over instead of the
    // bubble itself, so focus finally goes back to the field. This must be read before setFocus,
    // because the other bubble forgets it in focusOutEvent.
    if (auto* other = qobject_cast<BubbleText*>(current))
        current = other->m_returnFocus;
    m_returnFocus = current;
    setFocus(Qt::MouseFocusReason);
}

void BubbleText::releaseSelection() {
    m_anchor = m_cursor = 0;
    update();
    if (!hasFocus())
        return;
    // Taken out before focus moves, because that move runs focusOutEvent, which clears the member.
    // The target may have been deleted, disabled or hidden meanwhile; then focus is simply
    // dropped.
    const QPointer<QWidget> target = std::exchange(m_returnFocus, nullptr);
    if (target && target->isEnabled() && target->isVisible())
        target->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
}

qsizetype BubbleText::positionAt(QPointF point) const {
    const Lines& lines = linesFor(width());
    if (!lines.layout || lines.layout->lineCount() == 0)
        return 0;
    const int last = lines.layout->lineCount() - 1;
    for (int i = 0; i <= last; ++i) {
        const QTextLine line = lines.layout->lineAt(i);
        // Only the lower edge is tested, so a point above the text falls on the first line and one
        // below it on the last. A drag that leaves the bubble thus keeps selecting.
        if (point.y() < line.y() + line.height() || i == last)
            return line.xToCursor(point.x());
    }
    return 0;
}

// The pointer leads into m_links and holds only until sync rebuilds that list.
const LinkSpan* BubbleText::linkAt(QPointF point) const {
    const Lines& lines = linesFor(width());
    if (!lines.layout || m_links.isEmpty())
        return nullptr;
    for (int i = 0; i < lines.layout->lineCount(); ++i) {
        const QTextLine line = lines.layout->lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        // Past the end of the line xToCursor would settle on the last character, and empty space
        // beside a link would count as the link.
        if (point.x() < 0 || point.x() > line.naturalTextWidth())
            return nullptr;
        // Asks for the character under the point, not the nearest gap between two. A link with
        // start 5 and length 10 then covers 5 to 14.
        const int at = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const LinkSpan& link : m_links)
            if (at >= link.start && at < link.start + link.length)
                return &link;
        return nullptr;
    }
    return nullptr;
}

// Draws everything itself and does not call QLabel's painting. Highlight and selection are laid
// over the cached layout as formats, so changing them never costs a new layout.
void BubbleText::paintEvent(QPaintEvent*) {
    const Lines& lines = linesFor(width());
    if (!lines.layout)
        return;
    QPainter painter(this);
    const QColor text = palette().color(QPalette::WindowText);
    painter.setPen(text);
    QList<QTextLayout::FormatRange> selections;
    if (m_highlightLength > 0) {
        QTextCharFormat format;
        format.setBackground(highlightColor());
        // Dark on the yellow, whatever the bubble's own text colour.
        format.setForeground(QColor(15, 23, 41));
        selections.append({static_cast<int>(m_highlightStart), static_cast<int>(m_highlightLength), format});
    }
    if (m_anchor != m_cursor) {
        const auto [from, to] = std::minmax(m_anchor, m_cursor);
        QTextCharFormat format;
        format.setBackground(selectionColor(m_linkColor));
        format.setForeground(text);
        selections.append({static_cast<int>(from), static_cast<int>(to - from), format});
    }
    lines.layout->draw(&painter, QPointF(0, 0), selections);
}

void BubbleText::changeEvent(QEvent* event) {
    // Line breaks depend on the font. The layouts go before QLabel sees the event, so a size asked
    // for meanwhile is measured anew.
    if (event->type() == QEvent::FontChange)
        m_lines = {};
    QLabel::changeEvent(event);
}

void BubbleText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A click in any bubble ends the selection shown so far.
    if (auto* focused = qobject_cast<BubbleText*>(QApplication::focusWidget()))
        focused->releaseSelection();
    const QPointF at = event->position();
    m_anchor = m_cursor = positionAt(at);
    m_pressPos = at.toPoint();
    m_pressed = true;
    m_selecting = false;
    const LinkSpan* link = linkAt(at);
    // Kept as an index, with -1 for none, since a pointer would dangle if the text changed before
    // the release.
    m_pressedLink = link ? link - m_links.constData() : -1;
    update();
    event->accept();
}

void BubbleText::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!m_pressed) {
        // Reached without a button held only because mouse tracking is on.
        setCursor(m_opensOnClick || linkAt(at) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        event->ignore();
        return;
    }
    // Small jitters stay a click: with a drag distance of 10, a move of 6 across and 3 down adds
    // up to 9 and is ignored.
    if (!m_selecting && (at.toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_selecting) {
        m_selecting = true;
        // With the keyboard here, the copy and select all shortcuts reach keyPressEvent.
        takeFocus();
    }
    m_cursor = positionAt(at);
    update();
}

void BubbleText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    const qsizetype pressedLink = std::exchange(m_pressedLink, -1);
    // A drag ends here with the event still accepted, so the row does not take it for a click and
    // open its attachment.
    if (std::exchange(m_selecting, false)) {
        offerSelection();
        return;
    }
    const LinkSpan* link = linkAt(event->position());
    // Press and release must hit the same link; sliding from one link to another opens neither.
    if (link && pressedLink == link - m_links.constData())
        QDesktopServices::openUrl(link->url);
    // A click selected nothing: the row (an attachment opens) and the screen
    // (the keyboard goes back to the field) take it from here.
    event->ignore();
}

void BubbleText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        releaseSelection();
        return;
    }
    // Typing goes on where it was before the selection took the keyboard.
    const bool typed = !event->text().isEmpty() && event->text().front().isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typed && m_returnFocus) {
        // Copied first, because releaseSelection empties the member. The key is passed on only if
        // the target really got the focus back, which fails when it is disabled or hidden.
        const QPointer<QWidget> target = m_returnFocus;
        releaseSelection();
        if (target && target->hasFocus())
            QCoreApplication::sendEvent(target, event);
        return;
    }
    event->ignore();
}

void BubbleText::focusOutEvent(QFocusEvent* event) {
    // A context menu or another window keeps the selection; anything else ends it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        // Cleared directly instead of through releaseSelection, as focus is already moving
        // elsewhere and must not be pulled back to the old target.
        m_anchor = m_cursor = 0;
        m_returnFocus = nullptr;
        update();
    }
    QLabel::focusOutEvent(event);
}
