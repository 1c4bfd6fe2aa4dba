#pragma once

#include "HttpMessage.h"
#include "Limits.h"

#include <QHostAddress>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

namespace seatserver {

class SocketSession;

// The owner's handle to one WebSocket, from its upgrade request on. Every
// call may come from any thread: it is handed to the socket's own strand.
// Once the socket has ended, calls do nothing.
class WsLink {
public:
    WsLink(std::weak_ptr<SocketSession> session, std::uint64_t id);
    std::uint64_t id() const { return m_id; }

    void accept();                  // answers the upgrade; frames sent before it wait for it
    void refuse(HttpAnswer answer); // answers the upgrade request with this, then closes
    void send(QByteArray payload, bool text);
    void close(int code, QByteArray reason); // after what was sent before
    void abort();                            // after what was sent before, without a close frame
    void resume();                           // the owner has taken the last message: read the next one

private:
    std::weak_ptr<SocketSession> m_session;
    std::uint64_t m_id;
};

// What the wire hands over. Each is called on an I/O thread and must pass
// its values on to the owner's thread without waiting.
class WireOwner {
public:
    virtual ~WireOwner() = default;
    // `answer` may be called once, from any thread; `open` reads false once
    // the connection has ended.
    virtual void request(HttpRequest request, std::function<void(HttpAnswer)> answer,
                         std::shared_ptr<const std::atomic<bool>> open) = 0;
    // A WebSocket upgrade request; the owner answers through the link.
    virtual void upgrade(HttpRequest request, std::shared_ptr<WsLink> link) = 0;
    // One message of a socket; its next one is read after `WsLink::resume()`.
    virtual void message(std::uint64_t socket, QByteArray payload, bool text) = 0;
    virtual void closed(std::uint64_t socket) = 0;
};

// HTTPS and WSS on one port, on Boost.Beast over an Asio pool of two threads
// that does every connection's I/O, TLS and parsing under the limits. The
// owner sees request values and socket events only.
class Wire {
public:
    Wire(const Limits& limits, WireOwner& owner);
    ~Wire(); // stops the pool and joins its threads; connections end without a word
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // Loads the certificate chain and key (PEM), listens and starts the pool.
    // Gives the port listened on.
    std::expected<quint16, QString> listen(const QHostAddress& address, quint16 port, const QString& certPath,
                                           const QString& keyPath);
    int connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace seatserver
