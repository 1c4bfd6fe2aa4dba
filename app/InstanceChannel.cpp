#include "InstanceChannel.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <service/Log.h>
#include <service/SeatLink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Between tries of a forwarder: a running instance that has just taken the
// lock needs a moment to listen, and one that is busy a moment to make room.
constexpr auto retryInterval = 100ms;

const QByteArray verb = QByteArrayLiteral("OPEN");
const QByteArray tokenField = QByteArrayLiteral("TOKEN=");
const QByteArray acknowledgement = QByteArrayLiteral("OK\n");

// The socket is 0600 in a 0700 directory; the peer's uid is checked as well.
bool sameUser(const QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

// Printable ASCII without spaces: what an encoded URL and a token consist of.
bool printable(const QByteArray& field) {
    return std::ranges::all_of(field, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

bool usableToken(const QByteArray& token) {
    return !token.isEmpty() && token.size() <= InstanceChannel::maxTokenBytes && printable(token);
}

} // namespace

InstanceChannel::InstanceChannel(const QString& directory, QObject* parent)
    : QObject(parent)
    // Absolute: Qt takes a relative XDG_RUNTIME_DIR as it stands, and a local
    // socket's name that is not an absolute path means a file in /tmp, so the
    // socket would not be beside the lock.
    , m_directory(QFileInfo(directory.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                : directory)
                      .absoluteFilePath()) {}

InstanceChannel::~InstanceChannel() {
    // Closing removes the socket file before the lock is given up.
    if (m_server)
        m_server->close();
}

QString InstanceChannel::socketPath() const {
    return QDir(m_directory).filePath(QStringLiteral("seat8426.socket"));
}

QByteArray InstanceChannel::message(const std::optional<QUrl>& url, const QByteArray& activationToken) {
    QByteArray line = verb;
    if (url)
        line += ' ' + url->toEncoded();
    // The link matters more: a token that would make the line too long stays behind.
    if (usableToken(activationToken) &&
        line.size() + 1 + tokenField.size() + activationToken.size() <= maxMessageBytes)
        line += ' ' + tokenField + activationToken;
    return line + '\n';
}

std::optional<InstanceChannel::Request> InstanceChannel::parseMessage(const QByteArray& line) {
    if (line == verb)
        return Request{};
    if (line.size() > maxMessageBytes || !line.startsWith(QByteArray(verb + ' ')))
        return std::nullopt;
    // At most two fields after the verb, one space before each: the URL, the token.
    QList<QByteArray> fields = line.mid(verb.size() + 1).split(' ');
    Request request;
    if (fields.constLast().startsWith(tokenField)) {
        request.activationToken = fields.takeLast().mid(tokenField.size());
        if (!usableToken(request.activationToken))
            return std::nullopt;
        if (fields.isEmpty())
            return request;
    }
    if (fields.size() != 1)
        return std::nullopt;
    const QByteArray& encoded = fields.constFirst();
    if (encoded.isEmpty() || !printable(encoded))
        return std::nullopt;
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (!ChatAPI::linkScheme(url))
        return std::nullopt;
    request.url = url;
    return request;
}

void InstanceChannel::start(const std::optional<QUrl>& url, const QByteArray& activationToken) {
    m_outgoing = message(url, activationToken);
    m_lock = std::make_unique<QLockFile>(QDir(m_directory).filePath(QStringLiteral("seat8426.lock")));
    // Held for the whole run: only a dead holder makes it stale, never its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return;
    }
    const bool heldByAnother = m_lock->error() == QLockFile::LockFailedError;
    m_lock.reset();
    if (!heldByAnother) {
        // No usable runtime directory: run on our own rather than not at all.
        m_primary = true;
        Q_EMIT becamePrimary();
        return;
    }
    m_forwardDeadline = new QTimer(this);
    m_forwardDeadline->setSingleShot(true);
    connect(m_forwardDeadline, &QTimer::timeout, this, [this] {
        if (m_attempt) {
            m_attempt->disconnect(this);
            m_attempt->abort();
            m_attempt->deleteLater();
        }
        const QString last = m_lastFailure.isEmpty() ? QStringLiteral("no answer") : m_lastFailure;
        Q_EMIT failed(QStringLiteral("seat8426 is running but did not take the link within %1 ms (%2)")
                          .arg(m_clientTimeout.count())
                          .arg(last));
    });
    m_forwardDeadline->start(m_clientTimeout);
    tryForward();
}

void InstanceChannel::listen() {
    m_primary = true;
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxClients);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onConnection);
    if (!m_server->listen(socketPath())) {
        // Still the instance; later starts will say that they could not reach it.
        delete m_server;
        m_server = nullptr;
    }
    qCDebug(lcInstance) << "the instance; listening:" << isListening();
    Q_EMIT becamePrimary();
}

void InstanceChannel::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!sameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Peers that hold a connection without speaking must not lock out the
        // next start: the one that has had longest to speak makes room.
        if (std::ssize(m_clients) >= maxClients) {
            QLocalSocket* oldest = m_clients.front();
            m_clients.pop_front();
            oldest->abort();
            oldest->deleteLater();
        }
        serve(socket);
    }
}

void InstanceChannel::serve(QLocalSocket* socket) {
    m_clients.push_back(socket);
    const auto done = [this, socket] { std::erase(m_clients, socket); };
    connect(socket, &QObject::destroyed, this, done);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(m_clientTimeout);

    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, deadline, done] {
        buffer->append(socket->read(maxMessageBytes + 1 - buffer->size()));
        const qsizetype newline = buffer->indexOf('\n');
        if (newline < 0) {
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        // One message per connection; whatever follows it is not read.
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        const auto request = parseMessage(buffer->left(newline));
        if (!request) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Answered: no longer one of the peers that could be made to wait.
        done();
        deadline->start(m_clientTimeout);
        socket->write(acknowledgement);
        socket->disconnectFromServer();
        qCDebug(lcInstance) << "a later start handed over"
                            << (request->url ? request->url->scheme() : QStringLiteral("no")) << "link";
        Q_EMIT received(request->url, request->activationToken);
    });
}

void InstanceChannel::retryForward(const QString& reason) {
    m_lastFailure = reason;
    if (m_forwardDeadline && m_forwardDeadline->isActive())
        QTimer::singleShot(retryInterval, this, &InstanceChannel::tryForward);
}

void InstanceChannel::tryForward() {
    if (!m_forwardDeadline || !m_forwardDeadline->isActive())
        return;
    struct State {
        QByteArray reply;
        bool settled = false;
    };
    auto state = std::make_shared<State>();
    auto* socket = new QLocalSocket(this);
    m_attempt = socket;

    // An empty failure is success; a refusal is final; anything else is tried again.
    const auto settle = [this, socket, state](const QString& failure, bool final = false) {
        if (state->settled)
            return;
        state->settled = true;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        qCDebug(lcInstance) << "forwarding:" << (failure.isEmpty() ? QStringLiteral("taken") : failure);
        if (failure.isEmpty() || final) {
            m_forwardDeadline->stop();
            if (failure.isEmpty())
                Q_EMIT forwarded();
            else
                Q_EMIT failed(failure);
            return;
        }
        retryForward(failure);
    };

    // The answer may come with the close; it is read before a close counts as
    // a failure. A connection never made has nothing to read.
    const auto readReply = [socket, state, settle] {
        if (state->settled || !socket->isOpen())
            return;
        state->reply += socket->read(acknowledgement.size() - state->reply.size());
        if (state->reply == acknowledgement)
            settle({});
        else if (state->reply.size() >= acknowledgement.size())
            settle(QStringLiteral("the running instance refused the link"), true);
    };

    connect(socket, &QLocalSocket::connected, this, [this, socket] { socket->write(m_outgoing); });
    connect(socket, &QLocalSocket::readyRead, this, readReply);
    connect(socket, &QLocalSocket::errorOccurred, this, [socket, state, settle, readReply] {
        readReply();
        if (!state->settled)
            settle(socket->errorString());
    });
    connect(socket, &QLocalSocket::disconnected, this, [settle, readReply] {
        readReply();
        settle(QStringLiteral("it closed the connection without an answer"));
    });
    socket->connectToServer(socketPath());
}
