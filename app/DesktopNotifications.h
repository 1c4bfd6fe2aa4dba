#pragma once

#include <QObject>
#include <QString>

// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous; when there is no bus or no
// service the calls come to nothing and no signal follows.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // A longer activation token is dropped.
    static constexpr qsizetype maxTokenBytes = 256;

    explicit DesktopNotifications(QObject* parent = nullptr);

    // Shows a notification with a default action, or replaces the one with
    // `replacesId` (0: none). `body` is plain text; it is escaped when the
    // service reads markup. The service's id for it arrives with shown().
    void notify(uint replacesId, const QString& summary, const QString& body);
    void close(uint id);

Q_SIGNALS:
    void shown(uint id);
    // The visitor clicked the notification (its default action), with the
    // token that lets the window come forward when the service sent one.
    void activated(uint id, const QByteArray& activationToken);
    // The call failed: no service, or it refused.
    void failed();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);

private:
    // The token a service sends just before the click it belongs to; kept
    // for that one notification.
    uint m_tokenFor = 0;
    QByteArray m_token;
    bool m_readsMarkup = true; // until the service says otherwise, escaping is the safe guess
};
