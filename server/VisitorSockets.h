#pragma once

#include "Limits.h"
#include "RateLimit.h"
#include "Records.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

namespace seatserver {

class Store;
class WsLink;

// The visitors' WebSockets, grouped by session: token check on open, "hello",
// message fan-out, pings with a pong deadline, "session_closed", and the cap
// on sockets per session. It lives on the thread that owns the store; each
// socket is reached through its link, whose frames wait in that socket's own
// bounded queue on the wire.
class VisitorSockets : public QObject {
    Q_OBJECT
public:
    VisitorSockets(Store& store, const Limits& limits, std::chrono::milliseconds pingInterval,
                   std::chrono::milliseconds pongTimeout, QObject* parent = nullptr);

    // A socket whose upgrade was answered; `target` is the path and query of its request.
    void adopt(const std::shared_ptr<WsLink>& link, const QString& target);
    void received(std::uint64_t socket, const QByteArray& payload, bool text);
    void gone(std::uint64_t socket);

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
        std::shared_ptr<WsLink> link;
        std::uint64_t order = 0; // opening order, to find a session's oldest
    };
    // Answers an unrecognised frame with `detail`, or closes a socket that
    // sends them faster than the allowance.
    void answerJunk(WsLink& link, std::uint64_t socket, const QString& detail);
    void onText(WsLink& link, const QString& sessionId, std::uint64_t socket, const QString& text);
    void pingAll();
    int sendTo(const QString& sessionId, const QByteArray& payload, bool text);
    void keepSessionWithinCap(const QString& sessionId);

    Store& m_store;
    const Limits& m_limits;
    RateLimit m_junk; // unrecognised frames answered, per socket
    QHash<std::uint64_t, Entry> m_entries;
    QMultiHash<QString, std::uint64_t> m_bySession;
    std::uint64_t m_opened = 0;
    QTimer m_pingTimer;
    std::chrono::milliseconds m_pongTimeout;
};

QString eventText(const QString& event, const QJsonObject& data = {});

} // namespace seatserver
