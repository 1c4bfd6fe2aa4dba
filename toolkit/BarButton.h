#pragma once

#include <QKeySequence>
#include <QToolButton>

namespace toolkit {

// A button of the navigation bar. Tab reaches it and Space or Return press
// it; its shortcut, which the navigation controller answers, is told to
// assistive tools as the key of its press action.
class BarButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

    QKeySequence keyBinding() const { return m_keyBinding; }
    void setKeyBinding(const QKeySequence& keys) { m_keyBinding = keys; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QKeySequence m_keyBinding;
};

} // namespace toolkit
