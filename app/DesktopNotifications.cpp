/*
 * Talks to the desktop's notification service over the session bus without blocking. Outgoing
 * calls are built by call() and sent by send(), whose callbacks turn the replies into the shown
 * and failed signals. Clicks come back as bus signals: an activation token is kept until the
 * action it belongs to arrives, and both then leave together in activated.
 */
#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
// Copies `service`, so it has to be defined after it.
const QString interface = service;
const QString defaultAction = QStringLiteral("default");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

// Sends without waiting; `done` runs with the reply from the event loop.
template <typename Done>
void send(QObject* context, const QDBusMessage& message, Done done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus, `done` runs before send returns, so notify can emit failed while its caller
    // is still inside it.
    if (!bus.isConnected())
        return done(QDBusMessage::createError(QDBusError::Disconnected, QString()));
    // `context` is the watcher's parent and the connection's receiver: once it is destroyed,
    // `done` no longer runs on it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The slots are matched by their text at run time, so renaming one or changing its parameters
    // breaks the connection without a compile error.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    // The answer comes later; a notification sent before it, or after an error reply, uses the
    // initial value of m_readsMarkup.
    send(this, call(QStringLiteral("GetCapabilities")), [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_readsMarkup =
                reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    });
}

// With a service that reads markup, a body "a<b" goes out as "a&lt;b"; otherwise it would be taken
// for a tag.
void DesktopNotifications::notify(uint replacesId, const QString& summary, const QString& body) {
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
        {QStringLiteral("category"), QStringLiteral("im.received")},
    };
    // The summary is plain text by the protocol; only the body may be read as markup.
    message << QGuiApplication::applicationDisplayName() << replacesId << QStringLiteral("seat8426")
            << summary << (m_readsMarkup ? body.toHtmlEscaped() : body)
            << QStringList{defaultAction, tr("打开")} << hints << int(-1);
    // The first argument of the reply is the notification's id, which close() and a later
    // replacesId refer to.
    send(this, message, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            Q_EMIT shown(reply.arguments().constFirst().toUInt());
        else
            Q_EMIT failed();
    });
}

void DesktopNotifications::close(uint id) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    send(this, message, [](const QDBusMessage&) {});
}

void DesktopNotifications::onActivationToken(uint id, const QString& token) {
    m_tokenFor = id;
    const QByteArray bytes = token.toUtf8();
    // An oversized token becomes an empty one, so the click still works, only without a token.
    m_token = bytes.size() <= maxTokenBytes ? bytes : QByteArray();
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    // A token serves one action. With a token held for 7, an action on 9 gets an empty one and
    // resets m_tokenFor, so a later action on 7 gets none either.
    const QByteArray token = id == m_tokenFor ? std::exchange(m_token, {}) : QByteArray();
    m_tokenFor = 0;
    if (actionKey == defaultAction)
        Q_EMIT activated(id, token);
}
