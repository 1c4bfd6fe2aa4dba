#pragma once

#include "Config.h"
#include "Conversations.h"
#include "HttpReply.h"
#include "RateLimit.h"

namespace seatserver {

// The visitor's REST API: session start, message listing and sending. Every
// refusal carries a Chinese "detail" that the client shows as it is.
class SessionRoutes {
public:
    SessionRoutes(Conversations& conversations, const Config& config);

    void start(const HttpRequest& request, HttpReply& reply);
    void list(const QString& sessionId, const HttpRequest& request, HttpReply& reply);
    void send(const QString& sessionId, const HttpRequest& request, HttpReply& reply);

private:
    std::optional<SessionInfo> authorise(const QString& sessionId, const HttpRequest& request,
                                         HttpReply& reply);

    Conversations& m_conversations;
    const Config& m_config;
    RateLimit m_starts;
};

void replyDetail(HttpReply& reply, int status, const QString& detail);
// A fault of the store or the rules, answered with its status and a Chinese detail.
void replyFault(HttpReply& reply, Fault fault, const Limits& limits);
QString notUnicode();

} // namespace seatserver
