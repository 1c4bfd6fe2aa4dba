#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <chrono>
#include <memory>
#include <optional>

namespace testing {

// One scripted answer: any status line, headers, body or delay a test asks for.
struct ScriptedAnswer {
    QByteArray statusLine = "HTTP/1.1 200 OK";
    QList<std::pair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
    QByteArray body = "{}";
    std::chrono::milliseconds delay{0};
    bool silent = false; // never answer (to see a client time-out)
    // The body a byte at a time, one each interval (a service that trickles).
    std::chrono::milliseconds trickle{0};
    // Replaces the Content-Length the body would give; empty leaves the header out.
    std::optional<QByteArray> contentLength;

    static ScriptedAnswer json(int status, const QByteArray& body);
};

// One request as the responder received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;                    // path and query, exactly as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    bool hasHeader(const char* name) const { return headers.contains(QByteArray(name)); }
};

// An HTTPS responder on loopback with a certificate made for the run. Answers
// are taken from a queue in order; with none queued it answers the fallback.
class ScriptedHttpsServer : public QObject {
    Q_OBJECT
public:
    ScriptedHttpsServer();
    ~ScriptedHttpsServer() override;

    QString hostPort() const; // "127.0.0.1:PORT"
    void enqueue(ScriptedAnswer answer);
    void setFallback(ScriptedAnswer answer) { m_fallback = std::move(answer); }
    const QList<RecordedRequest>& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }
    int openConnections() const;
    int acceptedConnections() const { return m_accepted; } // since the start, TLS handshakes done

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onReadable(QSslSocket* socket);
    void answer(QSslSocket* socket, const ScriptedAnswer& answer);

    std::unique_ptr<QSslServer> m_server;
    QList<ScriptedAnswer> m_queue;
    ScriptedAnswer m_fallback;
    QList<RecordedRequest> m_requests;
    QMap<QSslSocket*, QByteArray> m_buffers;
    int m_accepted = 0;
};

} // namespace testing
