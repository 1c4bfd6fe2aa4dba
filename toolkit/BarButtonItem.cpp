#include "toolkit/BarButtonItem.h"

namespace toolkit {

BarButtonItem::BarButtonItem(const QString& title, QObject* parent)
    : QObject(parent)
    , title_(title) {}

void BarButtonItem::setTitle(const QString& title) {
    if (title_ == title)
        return;
    title_ = title;
    Q_EMIT changed();
}

void BarButtonItem::setEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Q_EMIT changed();
}

void BarButtonItem::trigger() {
    if (enabled_)
        Q_EMIT triggered();
}

} // namespace toolkit
