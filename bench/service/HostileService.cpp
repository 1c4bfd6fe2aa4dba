/*
 * Answers HTTPS requests and WebSocket upgrades on one loopback port, so a client can be measured
 * against chosen poll answers. onConnection() gives every accepted connection its own buffer, and
 * onReadable() either hands an upgrade to the WebSocket server or gathers bytes until a whole
 * request can be taken. Method and target then select a canned reply, and only the polls depend on
 * what answerPolls() last set. listen() must run before push() has sockets to reach, and in this
 * object's thread, because it creates both servers as children.
 */
#include "HostileService.h"

#include <FakeHttpReader.h>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace std::chrono_literals;

namespace bench {
namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray head(qint64 length) {
    // The length is whatever the caller announces, not what is sent: answer() passes the real
    // size, trickle() a megabyte it hardly starts on.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

HostileService::HostileService() = default;
HostileService::~HostileService() = default;

quint16 HostileService::listen(const QString& certPath, const QString& keyPath) {
    m_server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certPath), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &HostileService::onConnection);
    // Upgrades arrive through the HTTPS listener, already decrypted.
    m_sockets = new QWebSocketServer(QStringLiteral("hostile"), QWebSocketServer::NonSecureMode, this);
    connect(m_sockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_sockets->nextPendingConnection()) {
            // The server owns the sockets it hands out; this makes the service their owner
            // instead.
            socket->setParent(this);
            m_open.append(socket);
        }
    });
    // Port 0 lets the system pick a free port, so the real number has to be read back.
    return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
}

// Takes effect with the next poll answered; a trickle already running goes on.
void HostileService::answerPolls(Polls mode, QByteArray body) {
    m_polls = mode;
    m_pollBody = std::move(body);
}

void HostileService::push(const QByteArray& text) {
    const QString message = QString::fromUtf8(text);
    for (const QPointer<QWebSocket>& socket : std::as_const(m_open))
        if (socket)
            socket->sendTextMessage(message);
}

void HostileService::onConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] { onReadable(socket, buffer); });
        // The receiver is the socket itself, so the disconnect(this) calls in onReadable() leave
        // this cleanup in place.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HostileService::onReadable(QSslSocket* socket, const std::shared_ptr<QByteArray>& buffer) {
    // Peeking leaves the handshake unread for the WebSocket server, which must parse it itself.
    if (buffer->isEmpty() && socket->peek(11) == "GET /v1/ws/") {
        // Otherwise later frames would still trigger onReadable(), which would swallow them.
        socket->disconnect(this);
        m_sockets->handleConnection(socket);
        return;
    }
    buffer->append(socket->readAll());
    const auto request = fakehttp::takeRequest(*buffer);
    if (!request)
        return;
    socket->disconnect(this);
    const QByteArray& method = request->method;
    const QByteArray& target = request->target;

    if (method == "POST" && target == "/v1/visitor/sessions")
        return answer(socket, R"({"session_id":"s1","visitor_token":"t1"})");
    // Any other POST counts as a send, with ids c1, c2 and so on.
    if (method == "POST")
        return answer(socket, R"({"message":{"id":"c)" + QByteArray::number(++m_sends) +
                                  R"(","role":"visitor","text":"x"}})");
    if (!target.contains("?after="))
        return answer(socket, R"({"items":[{"id":"m0","role":"agent","text":"您好"}]})");
    switch (m_polls) {
    case Polls::Normal:
        return answer(socket, R"({"items":[]})");
    case Polls::Body:
        return answer(socket, m_pollBody);
    case Polls::Trickle:
        return trickle(socket);
    }
}

void HostileService::answer(QSslSocket* socket, const QByteArray& body) {
    // Counts bytes, not characters: {"items":[]} announces 12.
    socket->write(head(body.size()));
    socket->write(body);
    // Closes only after the pending bytes are written, so a large body still goes out whole.
    socket->disconnectFromHost();
}

void HostileService::trickle(QSslSocket* socket) {
    // Announces a megabyte and sends a byte every 100 ms: never idle, never done.
    socket->write(head(1024 * 1024) + "{");
    // Owned by the socket, so the drip ends when the client hangs up and the socket is deleted.
    auto* drip = new QTimer(socket);
    connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
    drip->start(100ms);
}

} // namespace bench
