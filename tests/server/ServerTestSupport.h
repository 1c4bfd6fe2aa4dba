#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <server/Server.h>

namespace servertest {

// TLS that trusts only this run's CA.
QSslConfiguration trustingRunCa();

// A server on a free loopback port with the run's certificate and a fresh
// data directory (kept for restarts until the harness goes).
struct Harness {
    explicit Harness(std::function<void(seatserver::Config&)> tweak = {});
    seatserver::Server& server() { return *m_server; }
    void restart(); // stops and starts again on the same data directory
    seatserver::Config config;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<seatserver::Server> m_server;
};

struct Answer {
    int status = 0;
    QJsonObject json;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;

    // The entries of a session start's answer.
    QString sessionId() const { return json.value(QStringLiteral("session_id")).toString(); }
    QString token() const { return json.value(QStringLiteral("visitor_token")).toString(); }
};

// A plain client of the visitor API.
class Client {
public:
    explicit Client(seatserver::Server& server);
    explicit Client(QString hostPort); // a server in another process
    Answer request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                   const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Answer startSession(const QString& seat, const QString& deviceFp = QStringLiteral("FP1"),
                        bool forceNew = false);
    Answer list(const QString& sessionId, const QString& token, const QString& after = {});
    Answer send(const QString& sessionId, const QString& token, const QString& text,
                const QString& clientMsgId);
    static QByteArray startBody(const QString& seat, const QString& deviceFp, bool forceNew);
    QString origin() const;

private:
    QString m_hostPort;
    QNetworkAccessManager m_network;
};

// A visitor socket that records every text frame.
class Socket {
public:
    Socket(seatserver::Server& server, const QString& sessionId, const QString& token);
    ~Socket();
    bool waitConnected();
    bool waitClosed();
    // Waits for a frame whose JSON "event" is `event`; returns its object.
    std::optional<QJsonObject> waitEvent(const QString& event, int timeoutMs = 5000);
    QStringList events() const; // names of the JSON events so far
    QStringList frames;
    QWebSocket socket;
    QWebSocketProtocol::CloseCode closeCode() const { return socket.closeCode(); }

private:
    qsizetype m_seen = 0;
};

QString segment(const QString& value); // percent-encoded like the client does

// The agent API's Authorization value for this server.
QByteArray bearer(seatserver::Server& server);

struct Visitor {
    QString id;
    QString token;
};
Visitor startVisitor(Client& client, const QString& device = QStringLiteral("FP1"));

QStringList idsOf(const QJsonObject& answer, const char* key = "items");

} // namespace servertest
