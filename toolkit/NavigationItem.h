#pragma once

#include <QObject>
#include <QPointer>

namespace toolkit {

class BarButtonItem;

// What a view controller puts into the navigation bar while it is on top.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    explicit NavigationItem(QObject* parent = nullptr);

    BarButtonItem* rightBarButtonItem() const;
    // Takes ownership of an item without a parent; the item replaced is
    // deleted when this item owned it.
    void setRightBarButtonItem(BarButtonItem* item);

Q_SIGNALS:
    void rightBarButtonItemChanged();

private:
    QPointer<BarButtonItem> m_right;
};

} // namespace toolkit
