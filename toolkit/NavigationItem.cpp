#include "toolkit/NavigationItem.h"

#include "toolkit/BarButtonItem.h"

namespace toolkit {

NavigationItem::NavigationItem(QObject* parent)
    : QObject(parent) {}

BarButtonItem* NavigationItem::rightBarButtonItem() const {
    return right_;
}

void NavigationItem::setRightBarButtonItem(BarButtonItem* item) {
    if (right_ == item)
        return;
    BarButtonItem* old = right_;
    right_ = item;
    if (item && !item->parent())
        item->setParent(this);
    if (old && old->parent() == this)
        old->deleteLater();
    Q_EMIT rightBarButtonItemChanged();
}

} // namespace toolkit
