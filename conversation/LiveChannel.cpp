// The WebSocket beside a 3-second poll.
#include "LiveChannel.h"

#include "AfterUpdates.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>
#include <service/Client.h>
#include <service/Log.h>
#include <service/SocketFrame.h>
#include <service/VisitorSocket.h>
#include <utility>

LiveChannel::LiveChannel(ChatAPI::Client& client, std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_pollInterval(pollInterval) {}

LiveChannel::~LiveChannel() {
    stop();
}

void LiveChannel::start(const QString& sessionId, const QString& visitorToken) {
    openSocket(sessionId, visitorToken);
    delete m_pollTimer;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_pollInterval);
    QObject::connect(m_pollTimer, &QTimer::timeout, this, &LiveChannel::tick);
    m_pollTimer->start();
    if (m_mode == Mode::Off)
        m_mode = Mode::Polling; // no socket for this session: the poll alone, as after a failure
}

void LiveChannel::stop() {
    delete m_pollTimer;
    m_pollTimer = nullptr;
    m_webSocket.reset();
    m_mode = Mode::Off;
}

void LiveChannel::SocketDeleter::operator()(QWebSocket* socket) const {
    // Our own cancellation is no receive failure: nothing of the socket may
    // reach the conversation any more. It may be inside one of its own
    // signals, so it goes from the event loop; the application keeps it
    // until then.
    socket->disconnect();
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->setParent(QCoreApplication::instance());
    socket->deleteLater();
}

void LiveChannel::openSocket(const QString& sessionId, const QString& visitorToken) {
    if (sessionId.isEmpty() || visitorToken.isEmpty())
        return;
    const std::optional<QUrl> found = ChatAPI::visitorSocketUrl(m_client, sessionId, visitorToken);
    if (!found)
        return;
    const QUrl& url = *found;
    m_webSocket.reset();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A larger frame or message ends the socket and counts as a receive failure.
    ChatAPI::limitVisitorSocket(*socket, m_client, this, [this, socket] { receiveFailed(socket); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &LiveChannel::receive);
    // Binary frames carry nothing for the conversation; the next frame is still read.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { receiveFailed(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { receiveFailed(socket); });
    m_webSocket.reset(socket);
    qCDebug(lcRealtime) << "socket opening for session" << sessionId;
    // The handshake is work on this thread: it waits until the screen has
    // drawn the merge just made.
    callAfterUpdates(socket, [socket, url] { socket->open(url); });
    setMode(Mode::Realtime);
}

void LiveChannel::receiveFailed(QWebSocket* socket) {
    // The socket stays held but dead: no reconnect, polling goes on.
    QObject::disconnect(socket, nullptr, this, nullptr);
    qCDebug(lcRealtime) << "socket failed:" << socket->error() << "close code" << socket->closeCode();
    setMode(Mode::Polling);
}

void LiveChannel::receive(const QString& text) {
    namespace Frame = ChatAPI::SocketFrame;
    Frame::Parsed frame = Frame::parse(text);
    qCDebug(lcRealtime) << "event" << frame.event;
    if (const QString answer = ChatAPI::answerTo(frame.action); !answer.isEmpty()) {
        if (m_webSocket)
            m_webSocket->sendTextMessage(answer);
    } else if (std::holds_alternative<Frame::SessionClosed>(frame.action)) {
        Q_EMIT sessionClosed();
    } else if (auto* message = std::get_if<Frame::NewMessage>(&frame.action)) {
        Q_EMIT messageArrived(message->message);
    } else if (std::holds_alternative<Frame::Pull>(frame.action)) {
        Q_EMIT pullAsked();
    }
}

void LiveChannel::setMode(Mode mode) {
    m_mode = mode;
    Q_EMIT modeChanged(m_mode);
}
