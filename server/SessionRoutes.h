#pragma once

#include "Config.h"
#include "Conversations.h"
#include "FaultHooks.h"
#include "HttpReply.h"
#include "RateLimit.h"

namespace seatserver {

// The visitor's REST API: session start, message listing and sending. Every
// refusal carries a Chinese "detail" that the client shows as it is.
class SessionRoutes {
public:
    SessionRoutes(Conversations& conversations, const Config& config, FaultHooks& faults);

    void start(const HttpRequest& request, HttpReply& reply);
    // A long listing is answered later: the reply is kept until then.
    void list(const QString& sessionId, const HttpRequest& request, const ReplyPtr& replyPtr);
    // `retried`: the same request again after a locked store, already counted
    // against the send limits.
    // Answered once the send is stored, later: the reply is kept until then.
    void send(const QString& sessionId, const HttpRequest& request, const ReplyPtr& replyPtr, bool retried);

private:
    std::optional<SessionInfo> authorise(const QString& sessionId, const HttpRequest& request,
                                         HttpReply& reply);
    // A request done: its answer, unless a fault hook loses it.
    void answer(Route route, HttpReply& reply, const QJsonObject& body);
    void answer(Route route, HttpReply& reply, const QByteArray& body);

    Conversations& m_conversations;
    const Config& m_config;
    FaultHooks& m_faults;
    RateLimit m_starts;       // per peer address
    RateLimit m_sessionSends; // per session id
    RateLimit m_addressSends; // per peer address
};

void replyDetail(HttpReply& reply, int status, const QString& detail);
// A fault of the store or the rules, answered with its status and a Chinese detail.
void replyFault(HttpReply& reply, Fault fault, const Limits& limits);
QString notUnicode();

} // namespace seatserver
