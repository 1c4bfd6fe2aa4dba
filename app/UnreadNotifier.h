#pragma once

#include "NotificationSwitch.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <service/Message.h>

class ChatViewController;
class DesktopNotifications;
class QWidget;

// Tells the visitor about agent and system messages that arrive while the
// window is not active: an unread count at the front of the window title
// (WindowTitle)
// (cleared when the window becomes active), the window's urgency hint, and a
// desktop notification that folds messages arriving close together into one
// and raises the window when clicked. The hint and the notification can be
// switched off; the count stays.
class UnreadNotifier : public QObject {
    Q_OBJECT
public:
    // Messages within this time of the last notification join it.
    static constexpr std::chrono::seconds foldWindow{5};
    static constexpr qsizetype maxBodyLength = 120;

    // `notifications` outlives the notifier.
    explicit UnreadNotifier(const NotificationSwitch& notifications, QObject* parent = nullptr);

    // The setting that switches notifications off (a bool, default true).
    static QString settingKey();

    void watch(ChatViewController* chat);

    int unreadCount() const { return m_unread; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onArrived(ChatViewController* chat, const QList<ChatAPI::Message>& messages);
    void notify();
    void onShown(uint id);
    void raiseWindow(const QByteArray& activationToken);
    // Made on first use, or once a watched conversation has drawn its
    // history: connecting to the session bus waits for the bus.
    DesktopNotifications& notifications();
    void windowActivated();
    void setUnread(int count);

    const NotificationSwitch& m_switch;
    DesktopNotifications* m_notifications = nullptr;
    QPointer<QWidget> m_window;
    int m_unread = 0;

    // The notification being folded into.
    uint m_notificationId = 0;
    int m_folded = 0;
    QString m_summary;
    QString m_latest;
    QElapsedTimer m_lastNotified;
    bool m_waitingForId = false;
    bool m_changedWhileWaiting = false;
    QSet<uint> m_ours;
};

// The body of a notification: the text, shortened, after a count when there is more than one.
QString notificationBody(int count, const QString& latestText, qsizetype maxLength);
