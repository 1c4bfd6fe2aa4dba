#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

namespace toolkit {

// Return and Enter press a focused button, as Space does: a person who
// tabbed to a button expects either key to work. True when it pressed.
inline bool pressOnReturn(QAbstractButton& button, const QKeyEvent& key) {
    const bool press = (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
                       (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !key.isAutoRepeat();
    if (press && button.isEnabled())
        button.click();
    return press;
}

} // namespace toolkit
