/*
 * Holds a title and an enabled flag for the bar to show. A setter stores first, then emits
 * changed(), and does neither when the value is the same.
 */
#include "toolkit/BarButtonItem.h"

namespace toolkit {

BarButtonItem::BarButtonItem(const QString& title, QObject* parent)
    : QObject(parent)
    , m_title(title) {}

void BarButtonItem::setTitle(const QString& title) {
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void BarButtonItem::setEnabled(bool enabled) {
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT changed();
}

void BarButtonItem::trigger() {
    if (m_enabled)
        Q_EMIT triggered();
}

} // namespace toolkit
