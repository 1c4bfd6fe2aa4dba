/*
 * Turns messages that arrive for an inactive window into a count in its title, an urgency hint and
 * a desktop notification that is updated in place. watch() connects a conversation, and its
 * arrivals go through onArrived(), which counts them, decides whether they fold into the last
 * notification and calls notify(). The id to replace comes back later through onShown(), so while
 * one request is waiting, further arrivals only change the stored fold state. Activation of the
 * window, seen by the event filter, resets the count and the fold.
 */
#include "UnreadNotifier.h"

#include "DesktopNotifications.h"
#include "WindowActivation.h"
#include "WindowTitle.h"

#include <QApplication>
#include <QEvent>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <conversation/AfterUpdates.h>
#include <screens/BubbleCell.h>
#include <screens/ChatViewController.h>
#include <service/Preferences.h>

namespace {

bool notificationsOn(const NotificationSwitch& notifications) {
    return !notifications.isOffForThisRun() &&
           ChatAPI::preferences().value(UnreadNotifier::settingKey(), true).toBool();
}

// Cut at a character boundary, so that no letter or emoji is split.
QString shortened(const QString& text, qsizetype maxLength) {
    QString simplified = text.simplified();
    if (simplified.size() <= maxLength)
        return simplified;
    // The limit counts UTF-16 units and can fall inside an emoji: with a limit of 120 and a
    // surrogate pair at 119 and 120, the position steps back and 119 units are kept. The ellipsis
    // is added on top of the limit.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, simplified);
    boundaries.setPosition(maxLength);
    if (!boundaries.isAtBoundary())
        boundaries.toPreviousBoundary();
    return simplified.left(std::max<qsizetype>(0, boundaries.position())) + u'…';
}

} // namespace

QString notificationBody(int count, const QString& latestText, qsizetype maxLength) {
    const QString text = shortened(latestText, maxLength);
    // tr() fills in %n before arg() inserts the text, so a "%n" typed in a message stays as it is.
    // A count of 3 with "你好" gives "3 条新消息：你好" in the source language.
    return count <= 1 ? text : UnreadNotifier::tr("%n 条新消息：%1", nullptr, count).arg(text);
}

UnreadNotifier::UnreadNotifier(const NotificationSwitch& notifications, QObject* parent)
    : QObject(parent)
    , m_switch(notifications) {}

DesktopNotifications& UnreadNotifier::notifications() {
    if (m_notifications)
        return *m_notifications;
    m_notifications = new DesktopNotifications(this);
    connect(m_notifications, &DesktopNotifications::shown, this, &UnreadNotifier::onShown);
    connect(m_notifications, &DesktopNotifications::failed, this, [this] { m_waitingForId = false; });
    connect(m_notifications, &DesktopNotifications::activated, this,
            [this](uint id, const QByteArray& activationToken) {
                if (m_ours.contains(id))
                    raiseWindow(activationToken);
            });
    return *m_notifications;
}

QString UnreadNotifier::settingKey() {
    return QStringLiteral("seat8426.notifications");
}

void UnreadNotifier::watch(ChatViewController* chat) {
    // Ready before a message can arrive, and made after the conversation's first frame.
    // The conversation goes with its screen, and these connections with it.
    connect(&chat->conversation(), &Conversation::connectFinished, this,
            [this] { callAfterUpdates(this, [this] { notifications(); }); });
    connect(&chat->conversation(), &Conversation::arrived, this,
            [this, chat](const QList<ChatAPI::Message>& messages) { onArrived(chat, messages); });
}

void UnreadNotifier::onArrived(ChatViewController* chat, const QList<ChatAPI::Message>& messages) {
    QWidget* window = chat->window();
    if (!window || window->isActiveWindow())
        return;
    QString latest;
    int count = 0;
    for (const ChatAPI::Message& message : messages) {
        if (message.role == QStringLiteral("visitor"))
            continue;
        ++count;
        latest = BubbleCell::shownText(message);
    }
    if (count == 0)
        return;
    // The count belongs to one window: a different one starts again from zero, and the filter
    // moves with it so that only its activation clears the count.
    if (m_window != window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        m_unread = 0;
        window->installEventFilter(this);
    }
    setUnread(m_unread + count);
    if (!notificationsOn(m_switch))
        return;
    QApplication::alert(window);

    // The timer restarts at each arrival that gets this far, so the fold window slides: messages
    // at 0, 4 and 8 seconds make one notification with a count of 3. After an activation m_folded
    // is 0, and the next message starts afresh even within the five seconds.
    const bool folds = m_folded > 0 && m_lastNotified.isValid() &&
                       m_lastNotified.elapsed() < std::chrono::milliseconds(foldWindow).count();
    if (!folds) {
        m_notificationId = 0;
        m_folded = 0;
    }
    m_folded += count;
    m_summary = chat->title();
    m_latest = latest;
    m_lastNotified.start();
    if (m_waitingForId) {
        // Sent once the service has named the notification to replace.
        m_changedWhileWaiting = true;
        return;
    }
    notify();
}

void UnreadNotifier::notify() {
    m_waitingForId = true;
    m_changedWhileWaiting = false;
    notifications().notify(m_notificationId, m_summary, notificationBody(m_folded, m_latest, maxBodyLength));
}

void UnreadNotifier::onShown(uint id) {
    m_waitingForId = false;
    m_ours.insert(id);
    if (m_folded == 0) {
        // The window became active meanwhile.
        notifications().close(id);
        return;
    }
    m_notificationId = id;
    // One more request carries everything that arrived during the wait, because notify() reads the
    // totals and not single messages.
    if (m_changedWhileWaiting)
        notify();
}

void UnreadNotifier::raiseWindow(const QByteArray& activationToken) {
    if (m_window)
        WindowActivation::comeForward(*m_window, activationToken);
}

bool UnreadNotifier::eventFilter(QObject* watched, QEvent* event) {
    // ActivationChange comes on losing activation as well as on gaining it; only the gain clears
    // the count.
    if (watched == m_window && event->type() == QEvent::ActivationChange && m_window->isActiveWindow())
        windowActivated();
    return QObject::eventFilter(watched, event);
}

void UnreadNotifier::windowActivated() {
    setUnread(0);
    if (m_notificationId != 0)
        notifications().close(m_notificationId);
    m_notificationId = 0;
    m_folded = 0;
    m_changedWhileWaiting = false;
}

void UnreadNotifier::setUnread(int count) {
    if (!m_window || count == m_unread)
        return;
    m_unread = count;
    WindowTitle::of(*m_window).setUnread(count);
}
