#pragma once

#include <QPushButton>

class QRectF;

namespace toolkit {

// Draws a focus ring, 2 wide in the tint colour, on `widget` around `rect`.
void paintFocusRing(QWidget& widget, const QRectF& rect, qreal radius);

// A flat button that shows when it holds the keyboard focus: a rounded ring
// in the tint colour. The style's own ring shows only after a Tab and not on
// a flat button at all, and a person must see where Space and Return go.
class FocusRingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace toolkit
