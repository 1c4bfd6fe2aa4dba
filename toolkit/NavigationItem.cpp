/*
 * Swaps the item first, settles ownership next and signals last, so a listener that reads the item
 * back gets the new one.
 */
#include "toolkit/NavigationItem.h"

#include "toolkit/BarButtonItem.h"

namespace toolkit {

NavigationItem::NavigationItem(QObject* parent)
    : QObject(parent) {}

BarButtonItem* NavigationItem::rightBarButtonItem() const {
    return m_right;
}

void NavigationItem::setRightBarButtonItem(BarButtonItem* item) {
    if (m_right == item)
        return;
    BarButtonItem* old = m_right;
    m_right = item;
    if (item && !item->parent())
        item->setParent(this);
    if (old && old->parent() == this)
        old->deleteLater();
    Q_EMIT rightBarButtonItemChanged();
}

} // namespace toolkit
