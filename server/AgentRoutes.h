#pragma once

#include "Conversations.h"
#include "HttpReply.h"

namespace seatserver {

// The agent API under /v1/agent/, behind the bearer token made on first start:
//   GET  /v1/agent/sessions[?open=1][&seat=CODE]   {"items":[session…]}
//   GET  /v1/agent/sessions/ID/messages            {"items":[message…]}
//   POST /v1/agent/sessions/ID/messages            {"text"} or {"file_name","file_url"[,"text"]}
//   POST /v1/agent/sessions/ID/close               {"session":{…}}
//   POST /v1/agent/broadcast                       {"text"[,"seat"]} to every open session
//   GET  /v1/agent/seats                           {"items":[seat…]}
//   PUT  /v1/agent/seats/CODE                      {"name"[,"off_duty","off_duty_message"]}
//   POST /v1/agent/seats/CODE/duty                 {"off_duty": true|false}
class AgentRoutes {
public:
    AgentRoutes(Conversations& conversations, QString token);

    // `path` is the decoded segments after "v1/agent".
    void handle(const QStringList& path, const HttpRequest& request, const ReplyPtr& reply);

private:
    bool authorised(const HttpRequest& request) const;
    void replyFault(HttpReply& reply, Fault fault) const;
    void listSessions(const HttpRequest& request, HttpReply& reply);
    void post(const QString& sessionId, const QJsonObject& body, HttpReply& reply);
    void broadcast(const QJsonObject& body, const ReplyPtr& reply);
    void broadcastFrom(qint64 afterRow, qsizetype stored, const QString& text, const QString& seatCode,
                       const ReplyPtr& reply);
    void putSeat(const QString& code, const QJsonObject& body, HttpReply& reply);
    void setDuty(const QString& code, const QJsonObject& body, HttpReply& reply);

    Conversations& m_conversations;
    QString m_token;
};

QJsonObject seatJson(const SeatConfig& seat);

} // namespace seatserver
