/*
 * Reports a BarButton to assistive tools on top of what QAccessibleWidget reports. The button is
 * asked anew at each call, so a changed title or shortcut needs no update here.
 */
#include "toolkit/ButtonAccessible.h"

#include "toolkit/BarButton.h"

namespace toolkit {

ButtonAccessible::ButtonAccessible(BarButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

BarButton* ButtonAccessible::button() const {
    // The constructor takes only a BarButton, so the cast holds.
    return static_cast<BarButton*>(widget());
}

QString ButtonAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && button()->accessibleName().isEmpty())
        return button()->text();
    if (t == QAccessible::Accelerator)
        return button()->keyBinding().toString(QKeySequence::NativeText);
    return QAccessibleWidget::text(t);
}

QStringList ButtonAccessible::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    // Press is offered only while the button is enabled, and comes first in the list.
    if (button()->isEnabled())
        names.prepend(pressAction());
    return names;
}

void ButtonAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction())
        button()->click();
    else
        QAccessibleWidget::doAction(actionName);
}

QStringList ButtonAccessible::keyBindingsForAction(const QString& actionName) const {
    // Without a shortcut the base class answers.
    if (actionName == pressAction() && !button()->keyBinding().isEmpty())
        return {button()->keyBinding().toString(QKeySequence::NativeText)};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

} // namespace toolkit
