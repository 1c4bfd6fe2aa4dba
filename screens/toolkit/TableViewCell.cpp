/*
 * Gives a table cell its defaults (nothing to reset, no action on activation) and a focus ring
 * painted over its own background.
 */
#include "toolkit/TableViewCell.h"

#include "toolkit/Style.h"

#include <QPainter>

namespace toolkit {

TableViewCell::TableViewCell(QWidget* parent)
    : QWidget(parent) {}

void TableViewCell::prepareForReuse() {}

bool TableViewCell::activate() {
    return false;
}

void TableViewCell::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(systemBlue(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 1, -3, -1), 8, 8);
}

void TableViewCell::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // paintEvent() draws the ring only while hasFocus() holds, so gaining or losing the focus has
    // to ask for a repaint.
    update();
}

void TableViewCell::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace toolkit
