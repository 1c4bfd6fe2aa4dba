#pragma once

#include "Limits.h"
#include "RateLimit.h"
#include "Records.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <chrono>
#include <memory>

namespace seatserver {

class Store;
class WsConnection;

// The visitors' WebSockets, grouped by session: token check on open, "hello",
// message fan-out, pings with a pong deadline, and "session_closed".
class VisitorSockets : public QObject {
    Q_OBJECT
public:
    VisitorSockets(Store& store, const Limits& limits, std::chrono::milliseconds pingInterval,
                   std::chrono::milliseconds pongTimeout, QObject* parent = nullptr);
    ~VisitorSockets() override;

    void adopt(std::unique_ptr<WsConnection> socket);

    void announce(const MessageRecord& message);
    void announceClosed(const QString& sessionId);

    int sendText(const QString& sessionId, const QString& text);
    int sendBinary(const QString& sessionId, const QByteArray& data);
    int drop(const QString& sessionId);
    int close(const QString& sessionId, int code, const QString& reason);

    int count(const QString& sessionId) const;
    int count() const;

Q_SIGNALS:
    void opened(const QString& sessionId);
    void closed(const QString& sessionId);
    void textReceived(const QString& sessionId, const QString& text);

private:
    // The pong deadline is measured on the monotonic clock: a wall clock set
    // back or forward must neither keep a silent socket nor close a live one.
    using Clock = std::chrono::steady_clock;
    struct Entry {
        QString sessionId;
        Clock::time_point lastHeard;
    };
    // Answers an unrecognised frame with `detail`, or closes a socket that
    // sends them faster than the allowance.
    void answerJunk(WsConnection* socket, const QString& detail);
    QList<WsConnection*> socketsOf(const QString& sessionId) const;
    void onText(WsConnection* socket, const QString& text);
    void onBinary(WsConnection* socket);
    void onGone(WsConnection* socket);
    void pingAll();
    void enqueue(const QList<WsConnection*>& sockets, const QString& text, const QByteArray& binary = {});
    void flush(int budget);

    // Frames leave in order but in slices, each from a timer of its own, so
    // the event loop reads waiting requests between two slices and a fan-out
    // to every socket never holds them back for long.
    struct Outgoing {
        QPointer<WsConnection> socket;
        QString text;
        QByteArray binary;
    };
    QQueue<Outgoing> m_outbox;
    QTimer m_flushTimer;

    Store& m_store;
    std::chrono::milliseconds m_tokenLifetime;
    RateLimit m_junk; // unrecognised frames answered, per socket
    QHash<WsConnection*, Entry> m_entries;
    QMultiHash<QString, WsConnection*> m_bySession;
    QTimer m_pingTimer;
    std::chrono::milliseconds m_pongTimeout;
};

QString eventText(const QString& event, const QJsonObject& data = {});

} // namespace seatserver
