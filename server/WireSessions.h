#pragma once

// The wire's connections on Boost.Beast: one HTTP session per TLS connection,
// which hands its stream to a socket session when a WebSocket upgrade is
// accepted. Each runs on a strand of its own in the I/O pool. Only the wire's
// own files include this header.

#include "CloseCodeGuard.h"
#include "ConnectionTable.h"
#include "Limits.h"
#include "Wire.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>

namespace seatserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using TlsStream = net::ssl::stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What every connection of one wire shares.
struct WireContext {
    const Limits& limits;
    ConnectionTable& table;
    WireOwner& owner;
};

// One TLS connection while it speaks HTTP: the handshake, then requests one at
// a time (pipelined ones wait in the buffer), each handed to the owner as a
// value and answered in order, under the size limits and time-outs.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, net::ssl::context& tls, WireContext& context, tcp::endpoint peer);
    void run(std::uint64_t id);
    void evict(); // the connection's place was given away: it ends at once
    net::any_io_executor executor() { return m_stream.get_executor(); }

private:
    void awaitRequest();
    void readHead();
    void onHead(beast::error_code ec);
    void readBody();
    void readBodySome();
    void onBody(beast::error_code ec);
    void upgrade();
    void dispatch();
    void hold();
    void answer(const HttpAnswer& answer);
    void write(std::shared_ptr<Response> response, bool close);
    void refuse(int status, const QString& detail, std::uint64_t drain = 0);
    void refuseParse(beast::error_code ec);
    void startDeadline(std::chrono::milliseconds timeout);
    void drainThenClose();
    void shutdown();
    void finish();

    TlsStream m_stream;
    WireContext& m_context;
    tcp::endpoint m_peer;
    QHostAddress m_peerAddress;
    std::uint64_t m_id = 0;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    net::steady_timer m_deadline;
    // Waits while the owner holds the request: what keeps this session alive
    // meanwhile, and goes with the pool when it stops.
    net::steady_timer m_hold;
    bool m_reading = false;  // a read under the head or body time-out
    bool m_timedOut = false; // that time-out fired
    bool m_keepAlive = true;
    bool m_headRequest = false;
    bool m_handedOver = false; // the stream is a socket session's now
    bool m_done = false;
    std::uint64_t m_drain = 0; // bytes still read and dropped before closing
    std::shared_ptr<std::atomic<bool>> m_open = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Response> m_response; // being written
};

// One WebSocket. Frames the owner sends wait in a queue of this socket's own,
// bounded by Limits::maxUnsentBytes; a message read goes to the owner, and the
// next is read once the owner has taken it.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(TlsStream stream, Request upgrade, WireContext& context, std::uint64_t id);
    void start(HttpRequest request); // hands the upgrade request and a link to the owner
    net::any_io_executor executor() { return m_ws.get_executor(); }

    void accept();
    void refuse(const HttpAnswer& answer);
    void send(QByteArray payload, bool text);
    void close(int code, const QByteArray& reason, bool dropQueued = false);
    void abort();
    void resume();
    void evict();

private:
    enum class Phase { Upgrading, Accepting, Open, Closing, Gone };
    struct Frame {
        QByteArray payload;
        bool text = true;
    };
    void hold();
    void watch();
    void read();
    void readSome();
    void writeNext();
    void closeWhenFlushed();
    void finish();

    websocket::stream<CloseCodeGuard> m_ws;
    Request m_upgrade;
    WireContext& m_context;
    std::uint64_t m_id;
    beast::flat_buffer m_in;
    std::deque<Frame> m_out;
    qsizetype m_unsent = 0; // queued and being written, close frame included
    Phase m_phase = Phase::Upgrading;
    bool m_accepted = false; // the upgrade is answered: frames may go
    bool m_writing = false;
    bool m_reading = false;
    bool m_ownerHolds = false; // a message is with the owner
    bool m_closeStarted = false;
    bool m_abort = false;
    bool m_closingSeen = false; // the stream was found closing on its own
    websocket::close_reason m_closeReason;
    net::steady_timer m_cut;  // ends a close that the peer does not take in time; watches until then
    net::steady_timer m_hold; // keeps this session alive while the owner has the upgrade or a message
    std::shared_ptr<Response> m_refusal;
};

// Answers that the wire itself gives (refusals before any route is reached).
Response makeResponse(const HttpAnswer& answer, bool keepAlive, bool headRequest);

} // namespace seatserver
