/*
 * Answers the visitor API: starting a session, listing its messages and sending one. Each handler
 * goes through its checks in turn and stops at the first that fails; only a request that passes
 * them all has its work done by the conversations. Successful answers leave through answer, the
 * one place that looks for a lost-answer fault. list and send get their results through callbacks,
 * which hold the reply by shared pointer until then. The reply helpers near the top also serve the
 * router.
 */
#include "SessionRoutes.h"

#include "ListingJson.h"
#include "Normalize.h"

#include <QJsonArray>

namespace seatserver {
namespace {

// Counted in UTF-16 units by size(), unlike the message text limit below, which counts code
// points.
constexpr qsizetype maxFieldLength = 256;
constexpr qsizetype maxTextLength = 4000;

QString notAnObject() {
    return QStringLiteral("请求体必须是 JSON 对象");
}

QString storageFailure() {
    return QStringLiteral("服务器暂时无法保存，请稍后再试");
}

// A missing or mistyped key: the key and the kind it needs.
QString badField(const QString& key, bool boolean) {
    return QStringLiteral("字段 %1 缺失或类型错误，应为%2")
        .arg(key, boolean ? QStringLiteral("布尔值") : QStringLiteral("字符串"));
}

// A character outside the basic plane is two UTF-16 units in a QString but one here, so 4000 such
// characters pass the text limit at 8000 units.
qsizetype characterCount(const QString& text) {
    return text.toUcs4().size();
}

// 429 with the seconds until `key` has a token again.
void replyTooFast(HttpReply& reply, const RateLimit& limit, const QString& key, const QString& detail) {
    // At least 1, so that a client is never told to retry at once when the limiter reports 0.
    reply.send(429, jsonBytes({{QStringLiteral("detail"), detail}}),
               {{"Retry-After", QByteArray::number(std::max(1, limit.secondsUntilNext(key)))}});
}

QString sentTooFast() {
    return QStringLiteral("发送过于频繁，请稍后再试");
}

} // namespace

void replyDetail(HttpReply& reply, int status, const QString& detail) {
    reply.sendJson(status, {{QStringLiteral("detail"), detail}});
}

void replyFault(HttpReply& reply, Fault fault, const Limits& limits) {
    switch (fault) {
    case Fault::UnknownSeat:
        return replyDetail(reply, 404, QStringLiteral("坐席不存在"));
    case Fault::UnknownSession:
        return replyDetail(reply, 404, QStringLiteral("会话不存在"));
    case Fault::SessionClosed:
        return replyDetail(reply, 409, QStringLiteral("会话已结束"));
    case Fault::SessionFull:
        return replyDetail(
            reply, 409,
            QStringLiteral("本会话的消息已达 %1 条上限，请开始新的会话").arg(limits.maxMessagesPerSession));
    case Fault::SessionTextFull:
        return replyDetail(reply, 409, QStringLiteral("本会话的消息总字数已达上限，请开始新的会话"));
    case Fault::Storage:
        return replyDetail(reply, 500, storageFailure());
    case Fault::Busy:
        // Busy goes to the reply itself, which holds the retry the router set; the other faults
        // are answered at once.
        return reply.busy(limits.retryAfterSeconds);
    }
}

QString notUnicode() {
    return QStringLiteral("文本不是有效的 Unicode（含有单独的代理码元）");
}

// Starts are limited by peer address; sends twice, by session and by address. Each limiter takes a
// burst and a rate per minute.
SessionRoutes::SessionRoutes(Conversations& conversations, const Config& config, FaultHooks& faults)
    : m_conversations(conversations)
    , m_config(config)
    , m_faults(faults)
    , m_starts(config.limits.sessionStartBurst, config.limits.sessionStartsPerMinute)
    , m_sessionSends(config.limits.sendBurst, config.limits.sendsPerMinute)
    , m_addressSends(config.limits.addressSendBurst, config.limits.addressSendsPerMinute) {}

void SessionRoutes::start(const HttpRequest& request, HttpReply& reply) {
    const QString peer = request.peer.toString();
    // Charged before the body is parsed, so malformed requests count too.
    if (!m_starts.take(peer))
        return replyTooFast(reply, m_starts, peer, QStringLiteral("创建会话过于频繁，请稍后再试"));
    const auto body = jsonObjectOf(request.body);
    if (!body)
        return replyDetail(reply, 400, notAnObject());
    if (!isValidUnicode(*body))
        return replyDetail(reply, 422, notUnicode());
    QHash<QString, QString> texts;
    // After this loop all five texts are present, strings and within the length limit, so the
    // lookups below cannot miss. A missing key reads as undefined and fails isString.
    for (const char* key : {"slug", "name", "agent_code", "device_fp", "from_host"}) {
        const QString name = QString::fromLatin1(key);
        const QJsonValue value = body->value(name);
        if (!value.isString())
            return replyDetail(reply, 422, badField(name, false));
        if (value.toString().size() > maxFieldLength)
            return replyDetail(reply, 422, QStringLiteral("字段 %1 过长").arg(name));
        texts.insert(name, value.toString());
    }
    const QJsonValue forceNew = body->value(QStringLiteral("force_new"));
    if (!forceNew.isBool())
        return replyDetail(reply, 422, badField(QStringLiteral("force_new"), true));
    // Trimming is only for the test; the conversations get the identifier as it was sent.
    if (texts.value(QStringLiteral("device_fp")).trimmed().isEmpty())
        return replyDetail(reply, 422, QStringLiteral("设备标识不能为空"));
    // Tested after normalising, since a code that was not empty may have nothing left.
    const QString seatCode = normalizeSeatCode(texts.value(QStringLiteral("agent_code")));
    if (seatCode.isEmpty())
        return replyDetail(reply, 422, QStringLiteral("坐席代号不能为空"));
    // The slug is compared last, so a malformed body gets 422 even for an unknown site.
    if (texts.value(QStringLiteral("slug")) != m_config.siteSlug)
        return replyDetail(reply, 404, QStringLiteral("站点不存在"));

    const auto started = m_conversations.start({seatCode, texts.value(QStringLiteral("device_fp")),
                                                texts.value(QStringLiteral("name")),
                                                texts.value(QStringLiteral("from_host")), forceNew.toBool()});
    if (!started)
        return replyFault(reply, started.error(), m_config.limits);
    answer(Route::StartSession, reply,
           {{QStringLiteral("session_id"), started->session.id},
            {QStringLiteral("visitor_token"), started->visitorToken},
            {QStringLiteral("assigned_agent"), started->seat.code},
            {QStringLiteral("agent_name"), started->seat.name},
            {QStringLiteral("offline"), started->seat.offDuty},
            {QStringLiteral("resumed"), started->resumed}});
}

void SessionRoutes::answer(Route route, HttpReply& reply, const QJsonObject& body) {
    answer(route, reply, jsonBytes(body));
}

void SessionRoutes::answer(Route route, HttpReply& reply, const QByteArray& body) {
    // The fault is taken here and not at the start of a request, so a send is already stored when
    // its answer is lost.
    if (m_faults.takeLostAnswer(route))
        return reply.drop();
    reply.send(200, body);
}

// An empty result means the reply has been dealt with already, so callers just return.
std::optional<SessionInfo> SessionRoutes::authorise(const QString& sessionId, const HttpRequest& request,
                                                    HttpReply& reply) {
    const QString token = QString::fromUtf8(request.header("x-visitor-token"));
    if (token.isEmpty()) {
        replyDetail(reply, 401, QStringLiteral("缺少访客令牌"));
        return std::nullopt;
    }
    const auto access = m_conversations.authorise(sessionId, token);
    // Two layers: an error means the store could not decide, while the value pairs the decision
    // with the session.
    if (!access) {
        replyFault(reply, access.error(), m_config.limits);
        return std::nullopt;
    }
    switch (access->first) {
    case Conversations::Access::UnknownSession:
        replyDetail(reply, 404, QStringLiteral("会话不存在"));
        return std::nullopt;
    case Conversations::Access::WrongToken:
        replyDetail(reply, 403, QStringLiteral("访客令牌无效"));
        return std::nullopt;
    case Conversations::Access::Granted:
        break;
    }
    return access->second;
}

void SessionRoutes::list(const QString& sessionId, const HttpRequest& request, const ReplyPtr& replyPtr) {
    if (!authorise(sessionId, request, *replyPtr))
        return;
    const QString after = request.queryValue(QStringLiteral("after")).value_or(QString());
    // The listing may finish after this method has returned, so the callback holds the shared
    // reply, not a reference to it.
    m_conversations.listing(sessionId, after, [this, replyPtr](std::expected<QByteArray, Fault> listed) {
        if (!listed)
            return replyFault(*replyPtr, listed.error(), m_config.limits);
        answer(Route::ListMessages, *replyPtr, *listed);
    });
}

void SessionRoutes::send(const QString& sessionId, const HttpRequest& request, const ReplyPtr& replyPtr,
                         bool retried) {
    HttpReply& reply = *replyPtr;
    const QString peer = request.peer.toString();
    // The address is charged before the token is checked, which also limits requests with wrong
    // tokens. A retry skips both limiters, so one request is charged at most once to each.
    if (!retried && !m_addressSends.take(peer))
        return replyTooFast(reply, m_addressSends, peer, sentTooFast());
    if (!authorise(sessionId, request, reply))
        return;
    // Only once the token is known good: nobody else can spend a session's sends.
    if (!retried && !m_sessionSends.take(sessionId))
        return replyTooFast(reply, m_sessionSends, sessionId, sentTooFast());
    const auto body = jsonObjectOf(request.body);
    if (!body)
        return replyDetail(reply, 400, notAnObject());
    if (!isValidUnicode(*body))
        return replyDetail(reply, 422, notUnicode());
    const QJsonValue text = body->value(QStringLiteral("text"));
    const QJsonValue type = body->value(QStringLiteral("msg_type"));
    const QJsonValue clientId = body->value(QStringLiteral("client_msg_id"));
    if (!text.isString())
        return replyDetail(reply, 422, badField(QStringLiteral("text"), false));
    // Left out, the type counts as text; any value other than "text", null included, is refused.
    if (!type.isUndefined() && type != QJsonValue(QStringLiteral("text")))
        return replyDetail(reply, 422, QStringLiteral("msg_type 只支持 text"));
    if (!clientId.isUndefined() && !clientId.isString())
        return replyDetail(reply, 422, badField(QStringLiteral("client_msg_id"), false));
    // An absent identifier reads as an empty string here and below, so it passes.
    if (clientId.toString().size() > maxFieldLength)
        return replyDetail(reply, 422, QStringLiteral("字段 client_msg_id 过长"));
    if (text.toString().trimmed().isEmpty())
        return replyDetail(reply, 422, QStringLiteral("消息内容不能为空"));
    if (characterCount(text.toString()) > maxTextLength)
        return replyDetail(reply, 422, QStringLiteral("消息内容不能超过 %1 个字").arg(maxTextLength));

    // The text goes on as sent, untrimmed. Nothing is answered until the callback reports the send
    // stored or failed.
    m_conversations.visitorSend({sessionId, text.toString(), clientId.toString()},
                                [this, replyPtr](std::expected<Sent, Fault> sent) {
                                    if (!sent)
                                        return replyFault(*replyPtr, sent.error(), m_config.limits);
                                    answer(Route::SendMessage, *replyPtr,
                                           {{QStringLiteral("message"), sent->message.toJson()},
                                            {QStringLiteral("items"), itemsOf(sent->items)}});
                                });
}

} // namespace seatserver
