#include "toolkit/Accessibility.h"

#include "toolkit/AlertController.h"
#include "toolkit/Announcer.h"
#include "toolkit/BarButton.h"
#include "toolkit/ButtonAccessible.h"
#include "toolkit/FieldAccessible.h"
#include "toolkit/TableView.h"
#include "toolkit/TableViewCell.h"

#include <QAccessibleWidget>
#include <QLineEdit>

namespace toolkit {

namespace {

// Qt asks with the class name of each level of the object's class
// hierarchy, the most derived first; the first answer counts.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* alert = qobject_cast<AlertController*>(object))
        return new QAccessibleWidget(alert, QAccessible::Dialog);
    if (auto* note = qobject_cast<AnnouncementNote*>(object))
        return new QAccessibleWidget(note, QAccessible::Notification);
    if (auto* button = qobject_cast<BarButton*>(object))
        return new ButtonAccessible(button);
    if (auto* table = qobject_cast<TableView*>(object))
        return new QAccessibleWidget(table, QAccessible::List);
    if (auto* cell = qobject_cast<TableViewCell*>(object))
        return new QAccessibleWidget(cell, QAccessible::ListItem);
    // Every field of the app, for its text by words at any offset.
    if (auto* field = qobject_cast<QLineEdit*>(object))
        return new FieldAccessible(field);
    return nullptr;
}

} // namespace

void ensureAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace toolkit
