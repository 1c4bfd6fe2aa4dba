/*
 * Draws a rounded ring over a push button while it has the focus, and offers each key press to
 * pressOnReturn() before the base class.
 */
#include "toolkit/FocusRingButton.h"

#include "toolkit/ButtonKeys.h"
#include "toolkit/Style.h"

#include <QPainter>

namespace toolkit {

namespace {

constexpr qreal ringWidth = 2;
constexpr qreal ringInset = 2;
constexpr qreal ringRadius = 8;

} // namespace

void FocusRingButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(systemBlue(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path: 2 wide at an inset of 2, it covers 1 to 3 pixels inside the
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset), ringRadius,
                            ringRadius);
}

void FocusRingButton::keyPressEvent(QKeyEvent* event) {
    if (!pressOnReturn(*this, *event))
        QPushButton::keyPressEvent(event);
}

} // namespace toolkit
