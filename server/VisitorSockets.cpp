#include "VisitorSockets.h"

#include "HttpFront.h"
#include "Store.h"
#include "Tokens.h"
#include "WsConnection.h"

#include <QJsonDocument>
#include <QUrl>

namespace seatserver {
namespace {

// Frames written per turn of the event loop.
constexpr int flushSlice = 50;

QString errorEvent(const QString& detail) {
    return QString::fromUtf8(
        jsonBytes({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("detail"), detail}}));
}

} // namespace

QString eventText(const QString& event, const QJsonObject& data) {
    QJsonObject object{{QStringLiteral("event"), event}};
    if (!data.isEmpty())
        object.insert(QStringLiteral("data"), data);
    return QString::fromUtf8(jsonBytes(object));
}

VisitorSockets::VisitorSockets(Store& store, const Limits& limits, std::chrono::milliseconds pingInterval,
                               std::chrono::milliseconds pongTimeout, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_tokenLifetime(limits.tokenLifetime)
    , m_junk(limits.junkBurst, limits.junkPerMinute)
    , m_pongTimeout(pongTimeout) {
    m_pingTimer.setInterval(pingInterval);
    connect(&m_pingTimer, &QTimer::timeout, this, &VisitorSockets::pingAll);
    m_pingTimer.start();
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(flushSlice); });
}

VisitorSockets::~VisitorSockets() {
    // Sockets go with us; their signals must not reach a half-destroyed hub.
    for (WsConnection* socket : m_entries.keys()) {
        socket->disconnect(this);
        socket->abort();
    }
}

void VisitorSockets::adopt(std::unique_ptr<WsConnection> owned) {
    WsConnection* socket = owned.release();
    socket->setParent(this);
    const QString& target = socket->target();
    const qsizetype question = target.indexOf(u'?');
    const QueryItems query = parseQuery(question < 0 ? QStringView() : QStringView(target).mid(question + 1));
    const QString sessionId = firstValue(query, QStringLiteral("session_id")).value_or(QString());
    const QString token = firstValue(query, QStringLiteral("visitor_token")).value_or(QString());
    const auto session = m_store.session(sessionId);
    const auto known = token.isEmpty() ? Store::Read<bool>(false)
                                       : m_store.hasToken(sessionId, tokenHash(token), m_tokenLifetime);
    if (!session || !known) {
        connect(socket, &WsConnection::disconnected, socket, &QObject::deleteLater);
        socket->close(1011, QStringLiteral("the database cannot answer"));
        return;
    }
    if (!*session || !*known) {
        connect(socket, &WsConnection::disconnected, socket, &QObject::deleteLater);
        socket->close(1008, QStringLiteral("invalid session or token"));
        return;
    }
    m_entries.insert(socket, {sessionId, Clock::now()});
    m_bySession.insert(sessionId, socket);
    connect(socket, &WsConnection::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &WsConnection::binaryMessageReceived, this,
            [this, socket](const QByteArray&) { onBinary(socket); });
    connect(socket, &WsConnection::disconnected, this, [this, socket] { onGone(socket); });
    socket->sendTextMessage(eventText(QStringLiteral("hello")));
    if ((*session)->closed)
        socket->sendTextMessage(eventText(QStringLiteral("session_closed")));
    Q_EMIT opened(sessionId);
}

QList<WsConnection*> VisitorSockets::socketsOf(const QString& sessionId) const {
    return m_bySession.values(sessionId);
}

void VisitorSockets::onText(WsConnection* socket, const QString& text) {
    auto entry = m_entries.find(socket);
    if (entry == m_entries.end())
        return;
    entry->lastHeard = Clock::now();
    const QString sessionId = entry->sessionId;
    Q_EMIT textReceived(sessionId, text);
    if (text == QStringLiteral("pong"))
        return;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString event = object.value(QStringLiteral("event")).toString();
    if (event == QStringLiteral("pong"))
        return;
    if (event == QStringLiteral("ping")) {
        socket->sendTextMessage(eventText(QStringLiteral("pong")));
        return;
    }
    answerJunk(socket, QStringLiteral("无法识别的消息，只接受 pong"));
}

void VisitorSockets::answerJunk(WsConnection* socket, const QString& detail) {
    const QString key = QString::number(quintptr(socket));
    if (!m_junk.take(key))
        return socket->close(1008, QStringLiteral("too many unrecognised messages"));
    socket->sendTextMessage(errorEvent(detail));
}

void VisitorSockets::onBinary(WsConnection* socket) {
    if (auto entry = m_entries.find(socket); entry != m_entries.end())
        entry->lastHeard = Clock::now();
    answerJunk(socket, QStringLiteral("不接受二进制消息"));
}

void VisitorSockets::onGone(WsConnection* socket) {
    const auto entry = m_entries.find(socket);
    if (entry == m_entries.end())
        return;
    const QString sessionId = entry->sessionId;
    m_entries.erase(entry);
    m_bySession.remove(sessionId, socket);
    m_junk.forget(QString::number(quintptr(socket)));
    socket->deleteLater();
    Q_EMIT closed(sessionId);
}

void VisitorSockets::pingAll() {
    const Clock::time_point deadline = Clock::now() - m_pongTimeout;
    const QString ping = eventText(QStringLiteral("ping"));
    // Closing may call back into onGone, so walk a copy.
    const auto entries = m_entries;
    QList<WsConnection*> alive;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (m_pongTimeout.count() > 0 && it->lastHeard < deadline)
            it.key()->close(1001, QStringLiteral("no pong"));
        else
            alive.append(it.key());
    }
    enqueue(alive, ping);
}

void VisitorSockets::enqueue(const QList<WsConnection*>& sockets, const QString& text,
                             const QByteArray& binary) {
    for (WsConnection* socket : sockets)
        m_outbox.enqueue({socket, text, binary});
    if (!m_flushTimer.isActive() && !m_outbox.isEmpty())
        m_flushTimer.start();
}

void VisitorSockets::flush(int budget) {
    for (; budget > 0 && !m_outbox.isEmpty(); --budget) {
        const Outgoing next = m_outbox.dequeue();
        if (!next.socket)
            continue;
        if (next.text.isNull())
            next.socket->sendBinaryMessage(next.binary);
        else
            next.socket->sendTextMessage(next.text);
    }
    enqueue({}, {});
}

void VisitorSockets::announce(const MessageRecord& message) {
    const auto sockets = socketsOf(message.sessionId);
    if (sockets.isEmpty())
        return;
    enqueue(sockets, eventText(QStringLiteral("message"), {{QStringLiteral("message"), message.toJson()}}));
}

void VisitorSockets::announceClosed(const QString& sessionId) {
    sendText(sessionId, eventText(QStringLiteral("session_closed")));
}

int VisitorSockets::sendText(const QString& sessionId, const QString& text) {
    const auto sockets = socketsOf(sessionId);
    enqueue(sockets, text.isNull() ? QStringLiteral("") : text); // a null text marks binary
    return int(sockets.size());
}

int VisitorSockets::sendBinary(const QString& sessionId, const QByteArray& data) {
    const auto sockets = socketsOf(sessionId);
    enqueue(sockets, QString(), data);
    return int(sockets.size());
}

int VisitorSockets::drop(const QString& sessionId) {
    flush(int(m_outbox.size())); // what was sent before the drop goes out first
    const auto sockets = socketsOf(sessionId);
    for (WsConnection* socket : sockets)
        socket->abort();
    return int(sockets.size());
}

int VisitorSockets::close(const QString& sessionId, int code, const QString& reason) {
    flush(int(m_outbox.size()));
    const auto sockets = socketsOf(sessionId);
    for (WsConnection* socket : sockets)
        socket->close(code, reason);
    return int(sockets.size());
}

int VisitorSockets::count(const QString& sessionId) const {
    return int(m_bySession.count(sessionId));
}

int VisitorSockets::count() const {
    return int(m_entries.size());
}

} // namespace seatserver
