#pragma once

#include <QAccessibleWidget>

namespace toolkit {

class BarButton;

// A bar button to assistive tools: a button whose press action carries the
// shortcut that presses it from anywhere on the screen.
class ButtonAccessible final : public QAccessibleWidget {
public:
    explicit ButtonAccessible(BarButton* button);

    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    BarButton* button() const;
};

} // namespace toolkit
