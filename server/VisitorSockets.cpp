/*
 * Tracks open visitor sockets and passes events between them and the rest of the server. adopt
 * checks the session and token and registers the socket, received handles its frames, and gone
 * unregisters it. Two indexes are kept in step, one by socket id and one by session, and sends to
 * a session go through the second to reach the first. A timer pings every socket and closes the
 * silent ones.
 */
#include "VisitorSockets.h"

#include "HttpMessage.h"
#include "Store.h"
#include "Tokens.h"
#include "Wire.h"

#include <QJsonDocument>

namespace seatserver {
namespace {

QByteArray errorEvent(const QString& detail) {
    return jsonBytes(
        {{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("detail"), detail}});
}

// take and forget must use the same key, or a socket's allowance would outlive it.
QString junkKey(std::uint64_t socket) {
    return QString::number(socket);
}

} // namespace

// Empty data leaves the key out: "hello" alone becomes {"event":"hello"}.
QString eventText(const QString& event, const QJsonObject& data) {
    QJsonObject object{{QStringLiteral("event"), event}};
    if (!data.isEmpty())
        object.insert(QStringLiteral("data"), data);
    return QString::fromUtf8(jsonBytes(object));
}

// The store and the limits are held by reference, so both must outlive this object.
VisitorSockets::VisitorSockets(Store& store, const Limits& limits, std::chrono::milliseconds pingInterval,
                               std::chrono::milliseconds pongTimeout, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_limits(limits)
    , m_junk(limits.junkBurst, limits.junkPerMinute)
    , m_pongTimeout(pongTimeout) {
    m_pingTimer.setInterval(pingInterval);
    connect(&m_pingTimer, &QTimer::timeout, this, &VisitorSockets::pingAll);
    m_pingTimer.start();
}

void VisitorSockets::adopt(const std::shared_ptr<WsLink>& link, const QString& target) {
    const qsizetype question = target.indexOf(u'?');
    const QueryItems query = parseQuery(question < 0 ? QStringView() : QStringView(target).mid(question + 1));
    const QString sessionId = firstValue(query, QStringLiteral("session_id")).value_or(QString());
    const QString token = firstValue(query, QStringLiteral("visitor_token")).value_or(QString());
    const auto session = m_store.session(sessionId);
    // An empty token counts as unknown without asking the database.
    const auto known = token.isEmpty()
                           ? Store::Read<bool>(false)
                           : m_store.hasToken(sessionId, tokenHash(token), m_limits.tokenLifetime);
    // The outer result tells whether the database answered, the inner one what it said. A failed
    // read gets its own code, so it is not mistaken for a bad token.
    if (!session || !known)
        return link->close(1011, "the database cannot answer");
    if (!*session || !*known)
        return link->close(1008, "invalid session or token");
    const std::uint64_t id = link->id();
    m_entries.insert(id, {sessionId, Clock::now(), link, ++m_opened});
    m_bySession.insert(sessionId, id);
    link->send(eventText(QStringLiteral("hello")).toUtf8(), true);
    // A closed session still gets its socket, and learns its state right after the hello.
    if ((*session)->closed)
        link->send(eventText(QStringLiteral("session_closed")).toUtf8(), true);
    keepSessionWithinCap(sessionId);
    Q_EMIT opened(sessionId);
}

// One visitor needs a socket or two; more on one session means someone is
// hoarding them. The newest stay: a visitor who reconnects is served, and an
// old socket that lost its peer goes.
void VisitorSockets::keepSessionWithinCap(const QString& sessionId) {
    // At least one, since a cap of zero would close the socket just adopted.
    const int cap = std::max(1, m_limits.maxSocketsPerSession);
    QList<std::uint64_t> ids = m_bySession.values(sessionId);
    if (ids.size() <= cap)
        return;
    // The hash promises no opening order, so sort by it. With a cap of 2 and orders 3, 5 and 9,
    // the loop below runs once and closes 3.
    std::sort(ids.begin(), ids.end(), [this](std::uint64_t a, std::uint64_t b) {
        return m_entries.value(a).order < m_entries.value(b).order;
    });
    for (qsizetype i = 0; i < ids.size() - cap; ++i) {
        const std::uint64_t oldest = ids.at(i);
        m_entries.value(oldest).link->close(1008, "too many sockets for this session");
        // Gone for the session at once, so that the cap holds while it closes.
        gone(oldest);
    }
}

// Frames from a socket without an entry are ignored, such as one the cap has already removed.
void VisitorSockets::received(std::uint64_t socket, const QByteArray& payload, bool text) {
    const auto entry = m_entries.find(socket);
    if (entry == m_entries.end())
        return;
    // Any frame proves the peer alive, not just a pong.
    entry->lastHeard = Clock::now();
    // Values, not the entry: what a receiver of our signals does may move it.
    const std::shared_ptr<WsLink> link = entry->link;
    const QString sessionId = entry->sessionId;
    if (text)
        onText(*link, sessionId, socket, QString::fromUtf8(payload));
    else
        answerJunk(*link, socket, QStringLiteral("不接受二进制消息"));
    // The local shared pointer keeps the link valid here even if a receiver's slot removed the
    // entry.
    link->resume();
}

// The signal comes first, so listeners see every text frame, pongs and unrecognised ones included.
// Text that is not a JSON object parses to an empty one, has no event name and ends as junk.
void VisitorSockets::onText(WsLink& link, const QString& sessionId, std::uint64_t socket,
                            const QString& text) {
    Q_EMIT textReceived(sessionId, text);
    if (text == QStringLiteral("pong"))
        return;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString event = object.value(QStringLiteral("event")).toString();
    if (event == QStringLiteral("pong"))
        return;
    if (event == QStringLiteral("ping"))
        return link.send(eventText(QStringLiteral("pong")).toUtf8(), true);
    answerJunk(link, socket, QStringLiteral("无法识别的消息，只接受 pong"));
}

// Each junk frame spends one unit of the socket's allowance, whether it was binary or unknown
// text.
void VisitorSockets::answerJunk(WsLink& link, std::uint64_t socket, const QString& detail) {
    if (!m_junk.take(junkKey(socket)))
        return link.close(1008, "too many unrecognised messages");
    link.send(errorEvent(detail), true);
}

// A second call for the same socket finds nothing and returns, so closed is emitted once per
// adopted socket. The session id is copied before the erase invalidates the entry, and the signal
// comes last, when count() already leaves this socket out.
void VisitorSockets::gone(std::uint64_t socket) {
    const auto entry = m_entries.find(socket);
    if (entry == m_entries.end())
        return;
    const QString sessionId = entry->sessionId;
    m_entries.erase(entry);
    m_bySession.remove(sessionId, socket);
    m_junk.forget(junkKey(socket));
    Q_EMIT closed(sessionId);
}

// With a timeout of 60 s at time 100, a socket last heard at 39 is closed and one heard at 41 is
// pinged. A timeout of zero or less turns the closing off. The loop walks the live hash, so gone()
// must not run inside it.
void VisitorSockets::pingAll() {
    const Clock::time_point deadline = Clock::now() - m_pongTimeout;
    const QByteArray ping = eventText(QStringLiteral("ping")).toUtf8();
    for (const Entry& entry : std::as_const(m_entries)) {
        if (m_pongTimeout.count() > 0 && entry.lastHeard < deadline)
            entry.link->close(1001, "no pong");
        else
            entry.link->send(ping, true);
    }
}

// Returns how many sockets the session has, not how many received the payload; zero when there are
// none. Looking up each link relies on both indexes holding the same ids, which adopt and gone
// ensure.
int VisitorSockets::sendTo(const QString& sessionId, const QByteArray& payload, bool text) {
    const QList<std::uint64_t> ids = m_bySession.values(sessionId);
    for (const std::uint64_t id : ids)
        m_entries.value(id).link->send(payload, text);
    return int(ids.size());
}

// The record is nested under its own key: {"event":"message","data":{"message":{...}}}.
void VisitorSockets::announce(const MessageRecord& message) {
    sendTo(message.sessionId,
           eventText(QStringLiteral("message"), {{QStringLiteral("message"), message.toJson()}}).toUtf8(),
           true);
}

// Tells the visitor but leaves the sockets open; close() or drop() ends them.
void VisitorSockets::announceClosed(const QString& sessionId) {
    sendText(sessionId, eventText(QStringLiteral("session_closed")));
}

int VisitorSockets::sendText(const QString& sessionId, const QString& text) {
    return sendTo(sessionId, text.toUtf8(), true);
}

int VisitorSockets::sendBinary(const QString& sessionId, const QByteArray& data) {
    return sendTo(sessionId, data, false);
}

// Aborts the links without a close code or reason, unlike close(). The entries are left for gone()
// to remove.
int VisitorSockets::drop(const QString& sessionId) {
    const QList<std::uint64_t> ids = m_bySession.values(sessionId);
    for (const std::uint64_t id : ids)
        m_entries.value(id).link->abort();
    return int(ids.size());
}

int VisitorSockets::close(const QString& sessionId, int code, const QString& reason) {
    const QList<std::uint64_t> ids = m_bySession.values(sessionId);
    for (const std::uint64_t id : ids)
        m_entries.value(id).link->close(code, reason.toUtf8());
    return int(ids.size());
}

// Sockets being closed still count until gone() runs for them.
int VisitorSockets::count(const QString& sessionId) const {
    return int(m_bySession.count(sessionId));
}

int VisitorSockets::count() const {
    return int(m_entries.size());
}

} // namespace seatserver
