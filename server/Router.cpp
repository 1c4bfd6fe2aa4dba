/*
 * Runs each parsed request through one pipeline: the observer sees it, match picks a route, a
 * queued fault may delay or replace the answer, and route hands it to the visitor or agent
 * handlers. Those answer through the reply, which also carries the retry used while the store is
 * busy. Delayed steps run on m_timers and capture this, so that object has to go before the router
 * does.
 */
#include "Router.h"

#include <QTimer>

namespace seatserver {

enum class Router::Kind {
    StartSession,
    ListMessages,
    SendMessage,
    Agent,
    SocketWithoutUpgrade,
    NotFound,
    WrongMethod
};

// route is set only for the kinds that fault hooks can target, and sessionId only for the two
// message kinds. Timer callbacks copy the whole struct, so it keeps values and no references.
struct Router::Matched {
    Kind kind = Kind::NotFound;
    std::optional<Route> route;
    QString sessionId;
    QStringList rest; // below /v1/agent/
};

namespace {

bool isSocketPath(const QStringList& segments) {
    return segments == QStringList{QStringLiteral("v1"), QStringLiteral("ws"), QStringLiteral("visitor")};
}

} // namespace

Router::Router(Conversations& conversations, const Config& config, QString agentToken, FaultHooks& faults,
               QObject* timers, std::function<void(const HttpRequest&)> observe)
    : m_visitor(conversations, config, faults)
    , m_agent(conversations, std::move(agentToken))
    , m_limits(config.limits)
    , m_faults(faults)
    , m_timers(timers)
    , m_observe(std::move(observe)) {}

Router::Matched Router::match(const HttpRequest& request) {
    const QStringList& s = request.segments;
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    // Anything under this prefix goes to the agent routes with its method unchecked: segments v1,
    // agent, x, y leave rest as x, y.
    if (s.size() >= 2 && s[0] == QStringLiteral("v1") && s[1] == QStringLiteral("agent"))
        return {Kind::Agent, Route::Agent, {}, s.mid(2)};
    const bool sessions = s.size() >= 3 && s[0] == QStringLiteral("v1") &&
                          s[1] == QStringLiteral("visitor") && s[2] == QStringLiteral("sessions");
    if (sessions && s.size() == 3)
        return post ? Matched{Kind::StartSession, Route::StartSession, {}, {}}
                    : Matched{Kind::WrongMethod, {}, {}, {}};
    // Segments v1, visitor, sessions, abc, messages with GET give ListMessages for session abc;
    // four segments fall through to NotFound.
    if (sessions && s.size() == 5 && s[4] == QStringLiteral("messages")) {
        if (get)
            return {Kind::ListMessages, Route::ListMessages, s[3], {}};
        if (post)
            return {Kind::SendMessage, Route::SendMessage, s[3], {}};
        return {Kind::WrongMethod, {}, {}, {}};
    }
    if (isSocketPath(s))
        return {Kind::SocketWithoutUpgrade, {}, {}, {}};
    return {Kind::NotFound, {}, {}, {}};
}

void Router::handle(HttpRequest request, const ReplyPtr& reply) {
    m_observe(request);
    const Matched matched = match(request);
    // Only a matched route takes a fault, so a wrong method or an unknown path uses up none of the
    // queued ones.
    const auto fault = matched.route ? m_faults.take(*matched.route) : std::nullopt;
    if (!fault)
        return route(matched, request, reply, 0);
    // Dropping wins over a status, and status 0 means normal handling after any delay.
    auto act = [this, matched, request = std::move(request), reply, fault = *fault] {
        if (fault.dropConnection)
            reply->drop();
        else if (fault.status == 0)
            route(matched, request, reply, 0);
        else
            reply->send(fault.status, fault.body, fault.headers);
    };
    if (fault->delay.count() > 0)
        QTimer::singleShot(fault->delay, m_timers, std::move(act));
    else
        act();
}

void Router::route(const Matched& matched, const HttpRequest& request, const ReplyPtr& replyPtr,
                   int attempt) {
    HttpReply& reply = *replyPtr;
    // A locked store: the request runs again from a timer, so the owner's loop
    // keeps serving meanwhile. The reply holds this retry, so the retry holds
    // the reply only weakly.
    reply.setRetry([this, matched, request, weak = std::weak_ptr<HttpReply>(replyPtr), attempt] {
        const ReplyPtr again = weak.lock();
        // With busyRetries at 2, attempts 0 and 1 schedule another run and attempt 2 returns
        // false, so the handlers run three times at most.
        if (!again || attempt >= m_limits.busyRetries)
            return false;
        // The timer's strong pointer keeps the reply alive until it fires. It re-enters route, not
        // handle, so the observer and the faults see a request once.
        QTimer::singleShot(m_limits.busyRetryDelay, m_timers, [this, matched, request, again, attempt] {
            if (again->connected())
                route(matched, request, again, attempt + 1);
        });
        return true;
    });
    switch (matched.kind) {
    case Kind::StartSession:
        return m_visitor.start(request, reply);
    case Kind::ListMessages:
        return m_visitor.list(matched.sessionId, request, replyPtr);
    case Kind::SendMessage:
        // A later attempt skips the send rate limits, so a retry costs the visitor no token.
        return m_visitor.send(matched.sessionId, request, replyPtr, attempt > 0);
    case Kind::Agent:
        return m_agent.handle(matched.rest, request, replyPtr);
    case Kind::SocketWithoutUpgrade:
        return replyDetail(reply, 426, QStringLiteral("此地址只接受 WebSocket 连接"));
    case Kind::WrongMethod:
        return replyDetail(reply, 405, QStringLiteral("不支持的请求方法"));
    case Kind::NotFound:
        return replyDetail(reply, 404, QStringLiteral("接口不存在"));
    }
}

bool Router::acceptsUpgrade(const HttpRequest& request) const {
    m_observe(request);
    return !m_faults.refuseUpgrades && isSocketPath(request.segments);
}

} // namespace seatserver
