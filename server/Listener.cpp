#include "Listener.h"

#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>
#include <unistd.h>

namespace seatserver {

Listener::Listener(const QSslConfiguration& tls, const Limits& limits, std::function<bool()> makeRoom,
                   QObject* parent)
    : QTcpServer(parent)
    , m_tls(tls)
    , m_limits(limits)
    , m_makeRoom(std::move(makeRoom)) {
    setListenBacklogSize(limits.listenBacklog);
    // Accepted sockets wait as pending connections until the next turn starts
    // their handshakes; while as many wait as one turn takes, Qt stops
    // accepting, and taking them resumes it.
    setMaxPendingConnections(std::max(1, limits.acceptsPerTurn));
    // Qt stops accepting for good after an error other than a temporary one
    // (EMFILE among them); a pause is all that is wanted.
    connect(this, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(m_limits.acceptRetryDelay, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
}

void Listener::incomingConnection(qintptr handle) {
    if (!m_makeRoom()) {
        ::close(int(handle));
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        ::close(int(handle));
        delete socket;
        return;
    }
    addPendingConnection(socket);
    queueTurn();
}

void Listener::queueTurn() {
    if (m_turnQueued)
        return;
    m_turnQueued = true;
    QMetaObject::invokeMethod(this, &Listener::turn, Qt::QueuedConnection);
}

void Listener::turn() {
    m_turnQueued = false;
    while (auto* socket = static_cast<QSslSocket*>(nextPendingConnection()))
        admit(socket);
    for (int started = 0; started < m_limits.handshakesPerTurn && !m_greeted.empty();) {
        const QPointer<QSslSocket> socket = m_greeted.front();
        m_greeted.pop_front();
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            socket->startServerEncryption();
            ++started;
        }
    }
    if (!m_greeted.empty())
        queueTurn();
}

void Listener::admit(QSslSocket* socket) {
    // An answer leaves in several writes (head, body, TLS records); with Nagle's
    // algorithm the later ones wait for the client's delayed ACK, about 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSslConfiguration(m_tls);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QSslSocket::abort);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, deadline] {
        delete deadline;
        socket->disconnect(this);
        Q_EMIT secured(socket);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] {
        if (!socket->isEncrypted())
            socket->abort();
    });
    deadline->start(m_limits.handshakeTimeout);
    Q_EMIT handshaking(socket);
    // Until its handshake starts the socket is plain TCP: its first bytes
    // wait unread in its buffer, and only tell that it is ready.
    const auto greeted = [this, socket] {
        m_greeted.emplace_back(socket);
        queueTurn();
    };
    if (socket->bytesAvailable() > 0)
        greeted();
    else
        connect(socket, &QSslSocket::readyRead, this, greeted, Qt::SingleShotConnection);
}

QList<QSslCipher> aeadCiphers() {
    QList<QSslCipher> kept;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool tls13 = cipher.protocol() == QSsl::TlsV1_3;
        const bool aead = name.contains(QStringLiteral("GCM")) || name.contains(QStringLiteral("CHACHA20"));
        const bool forwardSecret = name.startsWith(QStringLiteral("ECDHE-"));
        if (tls13 || (aead && forwardSecret))
            kept.append(cipher);
    }
    return kept;
}

} // namespace seatserver
