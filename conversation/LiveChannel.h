#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <service/Message.h>

class QTimer;
class QWebSocket;

namespace ChatAPI {
class Client;
}

// A conversation's live channel while its session is open: the visitor socket
// beside a repeating poll. It says what the socket brings and when the poll is
// due; the conversation decides what that means. Off until started; realtime
// while its socket opens or is open; polling once the socket failed (there is
// no reconnect: the poll goes on alone). It belongs to its conversation's thread.
class LiveChannel : public QObject {
    Q_OBJECT
public:
    enum class Mode { Off, Realtime, Polling };
    Q_ENUM(Mode)

    // The client outlives the channel.
    LiveChannel(ChatAPI::Client& client, std::chrono::milliseconds pollInterval, QObject* parent);
    ~LiveChannel() override;

    Mode mode() const { return m_mode; }
    // Takes effect at the next start().
    void setPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

    // `startRealtime`: opens the session's socket, when the session makes a
    // socket URL, and starts the poll. A channel already running starts anew.
    void start(const QString& sessionId, const QString& visitorToken);
    // Nothing of the socket or the poll reaches the conversation any more.
    void stop();
    // `handleWs`: one text frame of the socket.
    void receive(const QString& text);

Q_SIGNALS:
    // The socket is opening (realtime), or it failed (polling).
    void modeChanged(LiveChannel::Mode mode);
    // The poll is due.
    void tick();
    // The socket announced something new: the messages want a pull.
    void pullAsked();
    // The socket brought a message, whole.
    void messageArrived(const ChatAPI::Message& message);
    // The socket says the service ended the session.
    void sessionClosed();

private:
    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };
    using SocketPtr = std::unique_ptr<QWebSocket, SocketDeleter>;

    void openSocket(const QString& sessionId, const QString& visitorToken);
    void receiveFailed(QWebSocket* socket);
    void setMode(Mode mode);

    ChatAPI::Client& m_client;
    std::chrono::milliseconds m_pollInterval;
    Mode m_mode = Mode::Off;
    QTimer* m_pollTimer = nullptr;
    SocketPtr m_webSocket;
};
