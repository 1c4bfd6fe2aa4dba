#pragma once

// seat8426-server in-process: the local stand-in for the customer-service back
// end, for tests and for the executable. The store, the routes, this object's
// signals and every call below belong to the thread that calls start() (a
// thread with an event loop); a pool of two I/O threads does the connections'
// I/O, TLS and parsing, and hands each request over as a value. Two more
// threads, each with a database connection of its own, store visitor sends
// (those waiting together in one commit) and read long listings; their
// results come back to the owner's thread before anything is answered.
//
//   seatserver::Config config;
//   config.dataDir = tempDir.path();
//   config.seats = {{"k9", "客服小李"}};
//   auto server = seatserver::Server::start(config);   // std::expected<std::unique_ptr<Server>, QString>
//   if (!server) QFAIL(qPrintable(server.error()));
//   // trust (*server)->caCertPath(), talk to https://(*server)->hostPort()
//
// Visitor API (what clients use): POST /v1/visitor/sessions,
// GET|POST /v1/visitor/sessions/{id}/messages, WSS /v1/ws/visitor?session_id=&visitor_token=.
// Agent API: see AgentRoutes.h. Nothing below is reachable over the network
// except through those routes.

#include "Config.h"
#include "Records.h"

#include <QJsonObject>
#include <QObject>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace seatserver {

class Server : public QObject {
    Q_OBJECT
public:
    // Prepares the data directory (certificates, agent token, database), loads
    // the seats and listens. The error says what failed.
    static std::expected<std::unique_ptr<Server>, QString> start(Config config);
    ~Server() override;

    quint16 port() const;
    QString hostPort() const;   // "127.0.0.1:PORT" (the listen address and port)
    QString caCertPath() const; // the development CA; empty when a certificate was given
    QString dataDir() const;
    QString agentTokenPath() const; // mode 0600; the token itself is never printed
    const Config& config() const;

    // Seats. Codes are normalised like the clients' seat codes.
    std::expected<void, QString> setSeat(const SeatConfig& seat); // adds or replaces
    std::expected<void, QString> setOffDuty(const QString& seatCode, bool offDuty);
    std::optional<SeatConfig> seat(const QString& seatCode) const;
    QList<SeatConfig> seats() const;

    // Sessions and messages as stored.
    std::optional<SessionInfo> session(const QString& sessionId) const;
    std::optional<SessionInfo> openSession(const QString& deviceFp, const QString& seatCode) const;
    std::optional<SessionInfo> latestSession(const QString& deviceFp, const QString& seatCode) const;
    QList<SessionInfo> sessions(bool openOnly = false) const;
    QList<MessageRecord> messages(const QString& sessionId, const QString& afterId = {}) const;

    // Acting as the agent. Each message is stored, then sent to the session's sockets.
    std::expected<MessageRecord, QString> agentSay(const QString& sessionId, const QString& text);
    std::expected<MessageRecord, QString> agentAttach(const QString& sessionId, const QString& fileName,
                                                      const QString& fileUrl, const QString& text = {});
    std::expected<MessageRecord, QString> systemSay(const QString& sessionId, const QString& text);
    std::expected<void, QString> closeSession(const QString& sessionId); // sends "session_closed"

    // Fault hooks. A scripted answer replaces the next `count` requests of `route`
    // (status 0 with a delay: handled normally, only later).
    void failNext(Route route, int count, const FaultAnswer& answer);
    void failNext(Route route, int count, int status, const QByteArray& body = {},
                  const HeaderPairs& headers = {}, std::chrono::milliseconds delay = {});
    void delayNext(Route route, int count, std::chrono::milliseconds delay);
    // Cuts the answer short and closes the connection: a transport error for the client.
    void dropNext(Route route, int count);
    // The visitor routes handle the request as usual (a send is stored), then
    // cut the answer short: the client sees a transport error for what was done.
    void loseNextAnswers(Route route, int count);
    void clearFaults();               // also accepts upgrades again
    void refuseUpgrades(bool refuse); // new WebSocket upgrades get 403
    void failStore(bool failing);     // every database statement fails while set
    // Visitor sends are stored off this thread, those waiting together in one
    // transaction. While held, they wait uncommitted (and unanswered).
    void holdSends(bool held);
    int queuedSends() const;
    int sendCommits() const; // transactions of sends so far

    // Sockets of one session. Each returns how many sockets it reached.
    int dropSockets(const QString& sessionId); // abort: no close frame
    int closeSockets(const QString& sessionId, int closeCode = 1000, const QString& reason = {});
    int pushText(const QString& sessionId, const QString& text);
    int pushBinary(const QString& sessionId, const QByteArray& data);
    int pushEvent(const QString& sessionId, const QString& event,
                  const QJsonObject& data = {}); // {"event","data"?}
    int openSocketCount(const QString& sessionId) const;
    int openSocketCount() const;

Q_SIGNALS:
    void requestReceived(const seatserver::ObservedRequest& request); // every HTTP request, upgrades included
    void socketOpened(const QString& sessionId);                      // accepted, after "hello"
    void socketClosed(const QString& sessionId);
    void textFrameReceived(const QString& sessionId, const QString& text); // e.g. "pong"
    void sessionOpened(const seatserver::SessionInfo& session);
    void sessionClosed(const QString& sessionId);
    void messageCreated(const seatserver::MessageRecord& message);

private:
    struct Private;
    explicit Server(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace seatserver
