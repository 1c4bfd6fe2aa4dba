/*
 * The button paints itself first and a ring goes on top while it has the focus; key presses are
 * offered to pressOnReturn, and the base class gets those it turns down.
 */
#include "toolkit/FocusRingButton.h"

#include "toolkit/ButtonKeys.h"
#include "toolkit/Style.h"

#include <QPainter>

namespace toolkit {

namespace {

constexpr qreal ringWidth = 2;
// The pen is centred on its path: 2 wide at an inset of 2, it covers the band from 1 to 3 inside
// the edge, so the widget's bounds don't clip it.
constexpr qreal ringInset = 2;
constexpr qreal ringRadius = 8;

} // namespace

void paintFocusRing(QWidget& widget, const QRectF& rect, qreal radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(systemBlue(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
}

void FocusRingButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (hasFocus())
        paintFocusRing(*this, QRectF(rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset),
                       ringRadius);
}

void FocusRingButton::keyPressEvent(QKeyEvent* event) {
    if (!pressOnReturn(*this, *event))
        QPushButton::keyPressEvent(event);
}

} // namespace toolkit
