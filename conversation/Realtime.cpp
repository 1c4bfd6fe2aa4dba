// The WebSocket beside a 3-second poll, and the end of a session.
#include "AfterUpdates.h"
#include "Conversation.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>
#include <service/Client.h>
#include <service/Log.h>
#include <service/SocketFrame.h>
#include <service/VisitorSocket.h>
#include <utility>

void Conversation::startRealtime() {
    connectWs();
    delete m_pollTimer;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_pollInterval);
    QObject::connect(m_pollTimer, &QTimer::timeout, this, [this] { pullInBackground(Trigger::Tick); });
    m_pollTimer->start();
}

void Conversation::stopRealtime() {
    delete m_pollTimer;
    m_pollTimer = nullptr;
    m_webSocket.reset();
}

void Conversation::SocketDeleter::operator()(QWebSocket* socket) const {
    // Our own cancellation is no receive failure: nothing of the socket may
    // reach the conversation any more. It may be inside one of its own
    // signals, so it goes from the event loop; the application keeps it
    // until then.
    socket->disconnect();
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->setParent(QCoreApplication::instance());
    socket->deleteLater();
}

void Conversation::connectWs() {
    if (m_sessionId.isEmpty() || m_visitorToken.isEmpty())
        return;
    const std::optional<QUrl> found = ChatAPI::visitorSocketUrl(m_client, m_sessionId, m_visitorToken);
    if (!found)
        return;
    const QUrl url = *found;
    m_webSocket.reset();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A larger frame or message ends the socket and counts as a receive failure.
    ChatAPI::limitVisitorSocket(*socket, m_client, this, [this, socket] { receiveFailed(socket); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { handleWs(text); });
    // Binary frames carry nothing for the conversation; the next frame is still read.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { receiveFailed(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { receiveFailed(socket); });
    m_webSocket.reset(socket);
    qCDebug(lcRealtime) << "socket opening for session" << m_sessionId;
    // The handshake is work on this thread: it waits until the screen has
    // drawn the merge just made.
    callAfterUpdates(socket, [socket, url] { socket->open(url); });
    setStatus(Status::Realtime);
}

void Conversation::receiveFailed(QWebSocket* socket) {
    // The socket stays held but dead: no reconnect, polling goes on.
    QObject::disconnect(socket, nullptr, this, nullptr);
    qCDebug(lcRealtime) << "socket failed:" << socket->error() << "close code" << socket->closeCode();
    setStatus(Status::Polling);
}

void Conversation::handleWs(const QString& text) {
    namespace Frame = ChatAPI::SocketFrame;
    Frame::Parsed frame = Frame::parse(text);
    qCDebug(lcRealtime) << "event" << frame.event;
    if (const QString answer = ChatAPI::answerTo(frame.action); !answer.isEmpty()) {
        if (m_webSocket)
            m_webSocket->sendTextMessage(answer);
    } else if (std::holds_alternative<Frame::SessionClosed>(frame.action)) {
        onClosed();
    } else if (auto* message = std::get_if<Frame::NewMessage>(&frame.action)) {
        m_socketMessages.append(std::move(message->message));
        // A flood must not reload and scroll the table once per frame.
        if (!m_socketMergeQueued) {
            m_socketMergeQueued = true;
            QMetaObject::invokeMethod(this, &Conversation::mergeSocketMessages, Qt::QueuedConnection);
        }
    } else if (std::holds_alternative<Frame::Pull>(frame.action)) {
        pullInBackground(Trigger::Frame);
    }
}

void Conversation::mergeSocketMessages() {
    m_socketMergeQueued = false;
    // Empty when the conversation moved on to another session meanwhile.
    if (!m_socketMessages.isEmpty())
        merge(std::exchange(m_socketMessages, {}), false, Origin::Single);
}

void Conversation::onClosed() {
    m_closed = true;
    setInput(false);
    setStatus(Status::Ended);
    stopRealtime();
}
