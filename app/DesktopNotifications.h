#pragma once

#include <QObject>
#include <QString>

// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous; when there is no bus or no
// service the calls come to nothing and no signal follows.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    // Shows a notification with a default action, or replaces the one with
    // `replacesId` (0: none). `body` is plain text; it is escaped when the
    // service reads markup. The service's id for it arrives with shown().
    void notify(uint replacesId, const QString& summary, const QString& body);
    void close(uint id);

Q_SIGNALS:
    void shown(uint id);
    // The visitor clicked the notification (its default action).
    void activated(uint id);
    // The call failed: no service, or it refused.
    void failed();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);

private:
    bool m_readsMarkup = true; // until the service says otherwise, escaping is the safe guess
};
