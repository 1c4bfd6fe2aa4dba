/*
 * Answers the agent API's requests out of the shared Conversations object. handle() checks the
 * token, serves the reads, then settles route, method and body before it passes a write to its own
 * method, so those methods get a JSON object of valid Unicode. Storage results pass through
 * m_conversations.read() or are tested directly, and failures go out through replyFault(). All but
 * a broadcast are answered before handle() returns; a broadcast goes on over later turns of the
 * event loop and keeps the reply until then.
 */
#include "AgentRoutes.h"

#include "Normalize.h"
#include "SessionRoutes.h"
#include "Tokens.h"

#include <QJsonArray>
#include <QTimer>

namespace seatserver {
namespace {

template <typename T>
QJsonArray arrayOf(const QList<T>& records) {
    QJsonArray items;
    for (const T& record : records)
        items.append(record.toJson());
    return items;
}

// An unknown id gives 404, a session that can take no more gives 409, and trouble on the server's
// side gives 500. The return after the switch covers a value outside the enum.
int statusOf(Fault fault) {
    switch (fault) {
    case Fault::UnknownSeat:
    case Fault::UnknownSession:
        return 404;
    case Fault::SessionClosed:
    case Fault::SessionFull:
    case Fault::SessionTextFull:
        return 409;
    case Fault::Storage:
    case Fault::Busy:
        return 500;
    }
    return 500;
}

// An absent key passes, but an explicit JSON null does not: it is neither undefined nor a string.
bool optionalText(const QJsonObject& body, const char* key) {
    const QJsonValue value = body.value(QLatin1String(key));
    return value.isUndefined() || value.isString();
}

} // namespace

QJsonObject seatJson(const SeatConfig& seat) {
    return {{QStringLiteral("code"), seat.code},
            {QStringLiteral("name"), seat.name},
            {QStringLiteral("off_duty"), seat.offDuty},
            {QStringLiteral("off_duty_message"), seat.offDutyMessage}};
}

AgentRoutes::AgentRoutes(Conversations& conversations, QString token)
    : m_conversations(conversations)
    , m_token(std::move(token)) {}

void AgentRoutes::replyFault(HttpReply& reply, Fault fault) const {
    // Busy is answered here with a time to retry after, so it never gets as far as statusOf().
    if (fault == Fault::Busy)
        return reply.busy(m_conversations.limits().retryAfterSeconds);
    replyDetail(reply, statusOf(fault), Conversations::faultText(fault));
}

bool AgentRoutes::authorised(const HttpRequest& request) const {
    const QByteArray given = request.header("authorization");
    // The whole header value is compared, so the token alone, without "Bearer " before it, is
    // refused.
    return constantTimeEquals(given, "Bearer " + m_token.toLatin1());
}

void AgentRoutes::handle(const QStringList& path, const HttpRequest& request, const ReplyPtr& replyPtr) {
    HttpReply& reply = *replyPtr;
    if (!authorised(request))
        return replyDetail(reply, 401, QStringLiteral("missing or wrong agent token"));
    const QByteArray& method = request.method;
    const qsizetype n = path.size();
    const QString first = n > 0 ? path[0] : QString();
    if (method == "GET" && n == 1 && first == QStringLiteral("sessions"))
        return listSessions(request, reply);
    if (method == "GET" && n == 3 && first == QStringLiteral("sessions") &&
        path[2] == QStringLiteral("messages")) {
        // The session is looked up first, so that an unknown id gives 404 and not an empty list.
        // The result has two layers: the outer one fails when the read failed, the inner one is
        // empty when there is no such session.
        const auto session = m_conversations.read(m_conversations.store().session(path[1]));
        if (!session || !*session)
            return replyFault(reply, session ? Fault::UnknownSession : session.error());
        const auto messages = m_conversations.read(m_conversations.store().messages(path[1]));
        if (!messages)
            return replyFault(reply, messages.error());
        return reply.sendJson(200, {{QStringLiteral("items"), arrayOf(*messages)}});
    }
    if (method == "GET" && n == 1 && first == QStringLiteral("seats")) {
        const auto seats = m_conversations.read(m_conversations.store().seats());
        if (!seats)
            return replyFault(reply, seats.error());
        QJsonArray items;
        for (const SeatConfig& seat : *seats)
            items.append(seatJson(seat));
        return reply.sendJson(200, {{QStringLiteral("items"), items}});
    }
    const bool writes = (method == "POST" || method == "PUT");
    // The route is checked before the method: GET seats/CODE is a known route and gets 405, while
    // POST sessions is none and gets 404. The lengths tested here are also what makes path[1] and
    // path[2] valid further down.
    const bool known = (n == 3 && first == QStringLiteral("sessions") &&
                        (path[2] == QStringLiteral("messages") || path[2] == QStringLiteral("close"))) ||
                       (n == 1 && first == QStringLiteral("broadcast")) ||
                       (n == 2 && first == QStringLiteral("seats")) ||
                       (n == 3 && first == QStringLiteral("seats") && path[2] == QStringLiteral("duty"));
    if (!known)
        return replyDetail(reply, 404, QStringLiteral("no such agent route"));
    if (!writes)
        return replyDetail(reply, 405, QStringLiteral("method not allowed"));
    // An empty or blank body counts as {}, so a session can be closed without sending one.
    // Anything else has to parse as an object.
    const auto body =
        request.body.trimmed().isEmpty() ? std::optional(QJsonObject()) : jsonObjectOf(request.body);
    if (!body)
        return replyDetail(reply, 400, QStringLiteral("the body must be a JSON object"));
    if (!isValidUnicode(*body))
        return replyDetail(reply, 422, QStringLiteral("a text is not valid Unicode (a lone surrogate)"));
    if (first == QStringLiteral("broadcast"))
        return broadcast(*body, replyPtr);
    // Of the known seats routes only lengths 2 and 3 get here, so whatever is not 2 is the duty
    // route.
    if (first == QStringLiteral("seats"))
        return n == 2 ? putSeat(path[1], *body, reply) : setDuty(path[1], *body, reply);
    if (path[2] == QStringLiteral("messages"))
        return post(path[1], *body, reply);
    // Only the close route is left at this point; its body is not used.
    const auto closed = m_conversations.close(path[1]);
    if (!closed)
        return replyFault(reply, closed.error());
    reply.sendJson(200, {{QStringLiteral("session"), closed->toJson()}});
}

void AgentRoutes::listSessions(const HttpRequest& request, HttpReply& reply) {
    // Only the exact value "1" narrows the list to open sessions; any other value, or none, lists
    // them all.
    const bool openOnly = request.queryValue(QStringLiteral("open")) == QStringLiteral("1");
    // A missing seat becomes an empty code, which the loop below takes as no filter. The code is
    // normalised before it is compared with the sessions' own.
    const QString seat = normalizeSeatCode(request.queryValue(QStringLiteral("seat")).value_or(QString()));
    const auto sessions = m_conversations.read(m_conversations.store().sessions(openOnly));
    if (!sessions)
        return replyFault(reply, sessions.error());
    QJsonArray items;
    for (const SessionInfo& session : *sessions)
        if (seat.isEmpty() || session.seatCode == seat)
            items.append(session.toJson());
    reply.sendJson(200, {{QStringLiteral("items"), items}});
}

void AgentRoutes::post(const QString& sessionId, const QJsonObject& body, HttpReply& reply) {
    if (!optionalText(body, "text") || !optionalText(body, "file_name") || !optionalText(body, "file_url"))
        return replyDetail(reply, 422,
                           QStringLiteral("\"text\", \"file_name\" and \"file_url\" must be texts"));
    const QString text = body.value(QStringLiteral("text")).toString();
    const QString fileName = body.value(QStringLiteral("file_name")).toString();
    const QString fileUrl = body.value(QStringLiteral("file_url")).toString();
    // A blank text is fine beside a file_url, but a file_name alone is not enough.
    if (text.trimmed().isEmpty() && fileUrl.isEmpty())
        return replyDetail(reply, 422, QStringLiteral("give a non-empty \"text\" or a \"file_url\""));
    const auto posted = m_conversations.agentPost(sessionId, text, fileName, fileUrl);
    if (!posted)
        return replyFault(reply, posted.error());
    reply.sendJson(201, {{QStringLiteral("message"), posted->toJson()}});
}

void AgentRoutes::broadcast(const QJsonObject& body, const ReplyPtr& reply) {
    const QString text = body.value(QStringLiteral("text")).toString();
    // toString() gives an empty string for a missing or non-text value, so this one test also
    // refuses {"text": 5}.
    if (!optionalText(body, "seat") || text.trimmed().isEmpty())
        return replyDetail(*reply, 422,
                           QStringLiteral("give a non-empty \"text\" (and optionally a \"seat\")"));
    // Starts before the first row with nothing stored yet. Without a "seat" the code passed on is
    // empty.
    broadcastFrom(0, 0, text, normalizeSeatCode(body.value(QStringLiteral("seat")).toString()), reply);
}

void AgentRoutes::broadcastFrom(qint64 afterRow, qsizetype stored, const QString& text,
                                const QString& seatCode, const ReplyPtr& reply) {
    // A slice of sessions per turn of the event loop, each slice stored whole:
    // a broadcast to thousands of sessions never holds back the requests
    // waiting behind it for long. Sessions that end meanwhile are left out.
    // The answer comes once every copy is stored.
    constexpr int slice = 100;
    // lastRow of one step is afterRow of the next, so each step goes on where the last one
    // stopped. If three steps store 100, 100 and 50, the count sent is 250. A step that fails ends
    // the chain with a fault, and nothing here takes back the copies stored before it.
    const auto step = m_conversations.broadcastStep(text, seatCode, afterRow, slice);
    if (!step)
        return replyFault(*reply, step.error());
    stored += step->stored;
    if (step->done)
        return reply->sendJson(200, {{QStringLiteral("count"), stored}});
    // The timer belongs to m_conversations, which is also the connection's context: once that
    // object is gone, no further step runs. The lambda uses this too, so the AgentRoutes must live
    // for as long as such a timer can fire.
    auto* next = new QTimer(&m_conversations);
    next->setSingleShot(true);
    QObject::connect(next, &QTimer::timeout, &m_conversations,
                     [this, next, lastRow = step->lastRow, stored, text, seatCode, reply] {
                         // The timer is inside its own signal here, so it is deleted later and not
                         // on the spot. The text, the code and the reply are held by the lambda,
                         // because the call that began the broadcast has long returned.
                         next->deleteLater();
                         broadcastFrom(lastRow, stored, text, seatCode, reply);
                     });
    next->start(0); // a timer, unlike a posted call, lets the loop read its sockets first
}

void AgentRoutes::putSeat(const QString& code, const QJsonObject& body, HttpReply& reply) {
    const QString normalised = normalizeSeatCode(code);
    const QJsonValue name = body.value(QStringLiteral("name"));
    const QJsonValue offDuty = body.value(QStringLiteral("off_duty"));
    if (normalised.isEmpty() || !name.isString() || !(offDuty.isUndefined() || offDuty.isBool()) ||
        !optionalText(body, "off_duty_message"))
        return replyDetail(reply, 422,
                           QStringLiteral("give a seat code, a text \"name\", a boolean \"off_duty\""));
    // Whatever the body leaves out is filled in, not kept from an existing seat: a missing
    // off_duty becomes false and a missing message becomes empty.
    const SeatConfig seat{normalised, name.toString(), offDuty.toBool(),
                          body.value(QStringLiteral("off_duty_message")).toString()};
    if (!m_conversations.store().upsertSeat(seat))
        return replyFault(reply, m_conversations.storageFault());
    reply.sendJson(200, seatJson(seat));
}

void AgentRoutes::setDuty(const QString& code, const QJsonObject& body, HttpReply& reply) {
    const QJsonValue offDuty = body.value(QStringLiteral("off_duty"));
    if (!offDuty.isBool())
        return replyDetail(reply, 422, QStringLiteral("give a boolean \"off_duty\""));
    const QString normalised = normalizeSeatCode(code);
    // No value means that the storage failed; a value of false means that there is no such seat,
    // which gives 404.
    const auto changed = m_conversations.store().setOffDuty(normalised, offDuty.toBool());
    if (!changed)
        return replyFault(reply, m_conversations.storageFault());
    if (!*changed)
        return replyFault(reply, Fault::UnknownSeat);
    // The request carries only the duty flag, so the seat is read back to answer with its name and
    // message as well. It may be missing by now, hence the second check for an unknown seat.
    const auto read = m_conversations.read(m_conversations.store().seat(normalised));
    if (!read)
        return replyFault(reply, read.error());
    const std::optional<SeatConfig>& seat = *read;
    if (!seat)
        return replyFault(reply, Fault::UnknownSeat);
    reply.sendJson(200, seatJson(*seat));
}

} // namespace seatserver
