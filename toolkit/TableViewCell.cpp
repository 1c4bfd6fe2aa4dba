/*
 * Draws a rounded focus ring just inside a cell's edges while the cell itself holds the keyboard
 * focus; both focus events ask for a repaint, so the ring comes and goes with it.
 */
#include "toolkit/TableViewCell.h"

#include "toolkit/FocusRingButton.h"

namespace toolkit {

TableViewCell::TableViewCell(QWidget* parent)
    : QWidget(parent) {}

void TableViewCell::prepareForReuse() {}

bool TableViewCell::activate() {
    return false;
}

void TableViewCell::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (hasFocus())
        paintFocusRing(*this, QRectF(rect()).adjusted(3, 1, -3, -1), 8);
}

void TableViewCell::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TableViewCell::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace toolkit
