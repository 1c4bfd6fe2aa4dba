/*
 * Answers HTTPS requests on loopback from a script, so a client can be tested against chosen
 * replies, delays and silences. Each accepted socket gets its own buffer, where incoming bytes
 * gather until a whole request can be taken out. That request is recorded, paired with the next
 * queued answer or the fallback, and announced by signal; a timer then writes the reply. Replies
 * end by closing the connection, so a client needs a new one for its next request.
 */
#include "ScriptedHttpsServer.h"

#include "TestCertificates.h"

#include <FakeHttpReader.h>
#include <QFile>
#include <QSslKey>
#include <QTimer>

namespace testing {

// json(404, body) gives "HTTP/1.1 404 Scripted"; the headers keep their JSON default.
ScriptedAnswer ScriptedAnswer::json(int status, const QByteArray& body) {
    ScriptedAnswer answer;
    answer.statusLine = "HTTP/1.1 " + QByteArray::number(status) + " Scripted";
    answer.body = body;
    return answer;
}

namespace {
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}
} // namespace

ScriptedHttpsServer::ScriptedHttpsServer()
    : m_server(std::make_unique<QSslServer>()) {
    const auto& certs = runCertificates();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readAll(certs.serverCertPath), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readAll(certs.serverKeyPath), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    m_server->setSslConfiguration(configuration);
    connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this,
            &ScriptedHttpsServer::onConnection);
    // Port 0 lets the system pick a free port, which hostPort() reads back.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(m_server->errorString()));
}

ScriptedHttpsServer::~ScriptedHttpsServer() = default;

QString ScriptedHttpsServer::hostPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
}

void ScriptedHttpsServer::enqueue(ScriptedAnswer answer) {
    m_queue.append(std::move(answer));
}

// A connection counts from its acceptance until its disconnected signal removes the buffer.
int ScriptedHttpsServer::openConnections() const {
    return static_cast<int>(m_buffers.size());
}

void ScriptedHttpsServer::onConnection() {
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(this);
        ++m_accepted;
        m_buffers.insert(socket, {});
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpsServer::onReadable(QSslSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const auto taken = fakehttp::takeRequest(buffer);
    if (!taken)
        return;
    m_requests.append({taken->method, taken->target, taken->headers, taken->body});

    // Chosen before the signal, so an answer enqueued by a directly connected slot serves a later
    // request. A silent answer uses up its place in the queue too.
    const ScriptedAnswer scripted = m_queue.isEmpty() ? m_fallback : m_queue.takeFirst();
    Q_EMIT requestReceived();
    if (scripted.silent)
        return;
    // The client may hang up during the delay and the socket be deleted; the guard is then null
    // and nothing is written.
    QPointer<QSslSocket> guard(socket);
    QTimer::singleShot(scripted.delay, this, [this, guard, scripted] {
        if (guard)
            answer(guard, scripted);
    });
}

void ScriptedHttpsServer::answer(QSslSocket* socket, const ScriptedAnswer& scripted) {
    QByteArray out = scripted.statusLine + "\r\n";
    for (const auto& [name, value] : scripted.headers)
        out += name + ": " + value + "\r\n";
    // A "{}" body gives 2 unless the script sets another value, which is sent even if it disagrees
    // with the body.
    const QByteArray length = scripted.contentLength.value_or(QByteArray::number(scripted.body.size()));
    if (!length.isEmpty())
        out += "Content-Length: " + length + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (scripted.trickle.count() <= 0) {
        socket->write(out + scripted.body);
        // Closes only once the pending bytes are written.
        socket->disconnectFromHost();
        return;
    }
    socket->write(out);
    auto* drip = new QTimer(socket);
    // With a 2-byte body and a 50 ms trickle, bytes leave at about 50 and 100 ms, and the close
    // follows at 150.
    auto sent = std::make_shared<qsizetype>(0);
    connect(drip, &QTimer::timeout, socket, [socket, drip, sent, body = scripted.body] {
        if (*sent >= body.size()) {
            drip->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    drip->start(scripted.trickle);
}

} // namespace testing
