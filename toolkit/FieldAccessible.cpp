/*
 * Lets assistive tools read and edit a QLineEdit through the text and editable text interfaces.
 * Reads of the content start from shownText(), which hides it unless the echo mode is Normal, so a
 * new method that returns text must start there too. Edits pass through replaceText(), except a
 * whole new value, which setText() hands to the field. No text, cursor or selection is kept here:
 * the field holds them all.
 */
#include "toolkit/FieldAccessible.h"

#include "toolkit/TextSegments.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

namespace toolkit {

namespace {

QString answer(const QString& text, const std::optional<TextSegment>& segment, int* startOffset,
               int* endOffset) {
    *startOffset = segment ? segment->start : -1;
    *endOffset = segment ? segment->end : -1;
    // The end is exclusive: a segment from 4 to 9 yields the 5 characters from 4. With no segment,
    // both offsets are -1 and the text is empty.
    return segment ? text.mid(segment->start, segment->end - segment->start) : QString();
}

} // namespace

FieldAccessible::FieldAccessible(QLineEdit* field)
    : QAccessibleWidget(field, QAccessible::EditableText) {}

QLineEdit* FieldAccessible::field() const {
    return static_cast<QLineEdit*>(widget());
}

QString FieldAccessible::shownText() const {
    return field()->echoMode() == QLineEdit::Normal ? field()->text() : QString();
}

QString FieldAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name:
        // The placeholder names a field that was given no accessible name.
        return field()->accessibleName().isEmpty() ? field()->placeholderText() : field()->accessibleName();
    case QAccessible::Value:
        return shownText();
    default:
        return QAccessibleWidget::text(t);
    }
}

void FieldAccessible::setText(QAccessible::Text t, const QString& text) {
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    // QLineEdit::setText() changes a read-only field as well, so the refusal has to be made here.
    if (!field()->isReadOnly())
        field()->setText(text);
}

QAccessible::State FieldAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !field()->isReadOnly();
    state.readOnly = field()->isReadOnly();
    // The same test as in shownText(): a field whose text is withheld is reported as a password
    // field.
    state.passwordEdit = field()->echoMode() != QLineEdit::Normal;
    state.selectableText = true;
    state.multiLine = false;
    return state;
}

void* FieldAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The result is a void pointer, so each interface must be cast to its own base first; a plain
    // `this` could point at the wrong part of the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void FieldAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, so only index 0 exists; otherwise both offsets stay
    // 0.
    if (selectionIndex != 0 || !field()->hasSelectedText())
        return;
    *startOffset = field()->selectionStart();
    *endOffset = field()->selectionEnd();
}

int FieldAccessible::selectionCount() const {
    return field()->hasSelectedText() ? 1 : 0;
}

void FieldAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void FieldAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        field()->deselect();
}

void FieldAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0)
        return;
    const int length = characterCount();
    const int start = std::clamp(startOffset, 0, length);
    const int end = std::clamp(endOffset, 0, length);
    // QLineEdit takes a start and a length, and a negative length selects backwards: offsets 7 and
    // 3 become (7, -4), which leaves the cursor at 3.
    field()->setSelection(start, end - start);
}

int FieldAccessible::cursorPosition() const {
    return field()->cursorPosition();
}

void FieldAccessible::setCursorPosition(int position) {
    field()->setCursorPosition(position);
}

QString FieldAccessible::text(int startOffset, int endOffset) const {
    const QString all = shownText();
    const int start = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    // A negative end means the end of the text. An end before the start is raised to it, so 3 and
    // 1 give an empty string.
    const int end = endOffset < 0 ? static_cast<int>(all.size())
                                  : std::clamp(endOffset, start, static_cast<int>(all.size()));
    return all.mid(start, end - start);
}

QString FieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
    const QString all = shownText();
    // An offset of -2 stands for the cursor; other values reach segmentBefore() as they are.
    const int at = offset == -2 ? cursorPosition() : offset;
    return answer(all, segmentBefore(all, at, boundaryType), startOffset, endOffset);
}

QString FieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    const QString all = shownText();
    const int at = offset == -2 ? cursorPosition() : offset;
    return answer(all, segmentAfter(all, at, boundaryType), startOffset, endOffset);
}

QString FieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const {
    const QString all = shownText();
    const int at = offset == -2 ? cursorPosition() : offset;
    return answer(all, segmentAt(all, at, boundaryType), startOffset, endOffset);
}

int FieldAccessible::characterCount() const {
    return static_cast<int>(shownText().size());
}

// Measured from the caret, which the field places itself (scrolled, with its
// margins), by the advance of the text between the caret and the offset.
QRect FieldAccessible::characterRect(int offset) const {
    const QString all = shownText();
    // The offset just past the last character is accepted and gets a rectangle of zero width.
    if (offset < 0 || offset > all.size())
        return {};
    const QFontMetrics metrics(field()->font());
    const int caret = field()->cursorPosition();
    const QRect caretRect = field()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caretX = caretRect.center().x();
    // With the caret at x 60, 50 pixels of text before it and 20 before the offset, x is 60 + 20 -
    // 50 = 30.
    const int x =
        caretX + metrics.horizontalAdvance(all.left(offset)) - metrics.horizontalAdvance(all.left(caret));
    const int width = offset < all.size() ? metrics.horizontalAdvance(all.mid(offset, 1)) : 0;
    const QRect local(x, caretRect.top(), width, caretRect.height());
    // Assistive tools work in screen coordinates, the measuring above in the field's own.
    return QRect(field()->mapToGlobal(local.topLeft()), local.size());
}

int FieldAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = field()->mapFromGlobal(point);
    // cursorPositionAt() would give some position even for a point outside the field, so that case
    // is told apart first.
    if (!field()->rect().contains(local))
        return -1;
    return field()->cursorPositionAt(local);
}

void FieldAccessible::scrollToSubstring(int startIndex, int) {
    // The field scrolls to keep its cursor in view, so moving the cursor does the scrolling; this
    // also drops the selection.
    field()->setCursorPosition(startIndex);
}

QString FieldAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

void FieldAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void FieldAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void FieldAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    // insert() would alter a read-only field too. Deleting and inserting both come through here,
    // so this one check covers them.
    if (field()->isReadOnly())
        return;
    // Through the field's own editing, so that its limit and undo hold.
    if (startOffset == endOffset)
        field()->setCursorPosition(std::clamp(startOffset, 0, characterCount()));
    else
        setSelection(0, startOffset, endOffset);
    // Replaces the range selected above. For equal offsets, setCursorPosition() has already
    // cleared any earlier selection, which insert() would otherwise delete.
    field()->insert(text);
}

} // namespace toolkit
