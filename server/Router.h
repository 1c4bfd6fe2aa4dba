#pragma once

#include "AgentRoutes.h"
#include "FaultHooks.h"
#include "HttpReply.h"
#include "SessionRoutes.h"

#include <QObject>
#include <functional>

namespace seatserver {

// The route layer: a request value in, an answer out through its reply. It
// picks the route, plays the fault hooks tests queued, tries a request again
// while the store is locked, and knows nothing of sockets. It lives on the
// thread that owns the store; `timers` (on that thread) carries its delays.
class Router {
public:
    Router(Conversations& conversations, const Config& config, QString agentToken, FaultHooks& faults,
           QObject* timers, std::function<void(const HttpRequest&)> observe);

    void handle(HttpRequest request, const ReplyPtr& reply);
    // Whether a WebSocket upgrade request may go ahead (the visitor socket's path,
    // and upgrades not refused by a fault hook).
    bool acceptsUpgrade(const HttpRequest& request) const;

private:
    enum class Kind;
    struct Matched;
    static Matched match(const HttpRequest& request);
    void route(const Matched& matched, const HttpRequest& request, const ReplyPtr& reply, int attempt);

    SessionRoutes m_visitor;
    AgentRoutes m_agent;
    const Limits& m_limits;
    FaultHooks& m_faults;
    QObject* m_timers;
    std::function<void(const HttpRequest&)> m_observe;
};

} // namespace seatserver
