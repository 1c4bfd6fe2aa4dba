/*
 * Offers each key to pressOnReturn() first; QToolButton handles what that declines.
 */
#include "toolkit/BarButton.h"

#include "toolkit/ButtonKeys.h"

namespace toolkit {

void BarButton::keyPressEvent(QKeyEvent* event) {
    if (!pressOnReturn(*this, *event))
        QToolButton::keyPressEvent(event);
}

} // namespace toolkit
