/*
 * Runs one WebSocket connection from its upgrade request to the closed socket. WsLink is the
 * handle the owner gets, and its calls are posted to the session's executor. There the phase moves
 * from Upgrading through Accepting to Open, then to Closing and Gone, and calls that no longer fit
 * the phase do nothing. Frames go out one at a time from a queue; after each message handed to the
 * owner, reading rests until resume(). finish() ends the session, once.
 */
#include "WireSessions.h"

namespace seatserver {
namespace {

// A close reason fits in 123 bytes; cut at a character boundary, never inside one.
std::string closeReasonText(const QByteArray& reason) {
    // reason[size] is the first byte left out. If a three-byte character fills bytes 122 to 124,
    // size steps from 123 back to 122 and the whole character is dropped.
    qsizetype size = std::min<qsizetype>(reason.size(), 123);
    if (size < reason.size())
        while (size > 0 && (static_cast<unsigned char>(reason[size]) & 0xc0) == 0x80)
            --size;
    return reason.left(size).toStdString();
}

constexpr qsizetype closeFrameBytes = 2 + 2 + 123; // head, code and the longest reason

} // namespace

// The link holds the session weakly, so an owner that keeps its link does not keep the connection
// alive.
WsLink::WsLink(std::weak_ptr<SocketSession> session, std::uint64_t id)
    : m_session(std::move(session))
    , m_id(id) {}

namespace {

// Posts instead of calling, so the caller never touches the session's state itself. The captured
// pointer keeps the session alive until the work has run; for a session already destroyed the call
// is dropped.
template <typename Work>
void onStrand(const std::weak_ptr<SocketSession>& weak, Work work) {
    if (const auto session = weak.lock())
        net::post(session->executor(), [session, work = std::move(work)]() mutable { work(*session); });
}

} // namespace

void WsLink::accept() {
    onStrand(m_session, [](SocketSession& s) { s.accept(); });
}

void WsLink::refuse(HttpAnswer answer) {
    onStrand(m_session, [answer = std::move(answer)](SocketSession& s) { s.refuse(answer); });
}

void WsLink::send(QByteArray payload, bool text) {
    onStrand(m_session, [payload = std::move(payload), text](SocketSession& s) mutable {
        s.send(std::move(payload), text);
    });
}

void WsLink::close(int code, QByteArray reason) {
    onStrand(m_session, [code, reason = std::move(reason)](SocketSession& s) { s.close(code, reason); });
}

void WsLink::abort() {
    onStrand(m_session, [](SocketSession& s) { s.abort(); });
}

void WsLink::resume() {
    onStrand(m_session, [](SocketSession& s) { s.resume(); });
}

SocketSession::SocketSession(TlsStream stream, Request upgrade, WireContext& context, std::uint64_t id)
    : m_ws(std::move(stream))
    , m_upgrade(std::move(upgrade))
    , m_context(context)
    , m_id(id)
    , m_cut(m_ws.get_executor())
    , m_hold(m_ws.get_executor()) {}

// The timer never expires by itself. Its pending handler owns the session while no read or write
// does, and cancelling the timer lets go.
void SocketSession::hold() {
    m_hold.expires_at(net::steady_timer::time_point::max());
    m_hold.async_wait([self = shared_from_this()](beast::error_code) {});
}

void SocketSession::start(HttpRequest request) {
    // The owner gets only a weak link, so without this hold the session could be destroyed before
    // the owner answers.
    hold();
    m_context.owner.upgrade(std::move(request), std::make_shared<WsLink>(weak_from_this(), m_id));
}

void SocketSession::accept() {
    // Only the first answer to the upgrade counts, and none does after the session has ended.
    if (m_phase != Phase::Upgrading)
        return;
    m_hold.cancel();
    m_phase = Phase::Accepting;
    const Limits& limits = m_context.limits;
    // The WebSocket keeps its own time: the TCP stream's expiry is off.
    beast::get_lowest_layer(m_ws).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = limits.closeGrace;         // the 101 answer, and the closing handshake
    timeouts.idle_timeout = websocket::stream_base::none(); // the owner's pings judge silence
    timeouts.keep_alive_pings = false;
    m_ws.set_option(timeouts);
    m_ws.read_message_max(std::uint64_t(limits.maxMessageBytes));
    // Each message leaves as one frame.
    m_ws.auto_fragment(false);
    // Beast echoes every close code it accepts; the guard answers those past 4999 with 1002.
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close)
            m_ws.next_layer().closeRead(m_ws.reason().code);
    });
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "seat8426-server"); }));
    m_ws.async_accept(m_upgrade, [self = shared_from_this()](beast::error_code ec) {
        if (ec || self->m_phase == Phase::Gone)
            return self->finish();
        // Set even when close() came during the handshake: the phase is then Closing, and the
        // close frame can go out only from now on.
        self->m_accepted = true;
        if (self->m_phase == Phase::Accepting) {
            self->m_phase = Phase::Open;
            self->watch();
        }
        self->read();
        // Frames sent during the upgrade were only queued, as writeNext() does nothing before
        // m_accepted.
        self->writeNext();
    });
}

void SocketSession::refuse(const HttpAnswer& answer) {
    if (m_phase != Phase::Upgrading)
        return;
    m_hold.cancel();
    m_phase = Phase::Closing;
    // Kept in a member because async_write only refers to the response.
    m_refusal = std::make_shared<Response>(makeResponse(answer, false, false));
    // One deadline covers both the write of the refusal and the TLS shutdown after it.
    beast::get_lowest_layer(m_ws).expires_after(m_context.limits.closeGrace);
    http::async_write(m_ws.next_layer(), *m_refusal,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec)
                              return self->finish();
                          self->m_ws.next_layer().next_layer().async_shutdown(
                              [self](beast::error_code) { self->finish(); });
                      });
}

void SocketSession::send(QByteArray payload, bool text) {
    if (m_phase == Phase::Closing || m_phase == Phase::Gone)
        return;
    const qsizetype size = payload.size();
    // Room for a close frame is always set aside. With a limit of 1000 and 800 unsent, a payload
    // of 73 still fits (800 + 73 + 127), while one of 74 closes the session.
    if (m_unsent + size + closeFrameBytes > m_context.limits.maxUnsentBytes)
        return close(1008, "too much unsent data: the client does not read", true);
    m_unsent += size;
    m_out.push_back({std::move(payload), text});
    writeNext();
}

void SocketSession::writeNext() {
    // Beast allows one pending write at a time; the handler below calls back here for the next
    // frame.
    if (m_writing || !m_accepted || m_phase == Phase::Gone)
        return;
    if (m_out.empty())
        return closeWhenFlushed();
    m_writing = true;
    // The write only refers to the payload, so the frame leaves the queue in the handler and not
    // here.
    const Frame& frame = m_out.front();
    m_ws.text(frame.text);
    m_ws.async_write(net::buffer(frame.payload.constData(), std::size_t(frame.payload.size())),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->m_writing = false;
                         // finish() may have emptied the queue and zeroed m_unsent in the
                         // meantime.
                         if (!self->m_out.empty()) {
                             self->m_unsent -= self->m_out.front().payload.size();
                             self->m_out.pop_front();
                         }
                         if (ec)
                             return self->finish();
                         self->writeNext();
                     });
}

void SocketSession::close(int code, const QByteArray& reason, bool dropQueued) {
    if (m_phase == Phase::Closing || m_phase == Phase::Gone)
        return;
    // Before the handshake there is no WebSocket to carry a close frame, so the connection simply
    // ends.
    if (m_phase == Phase::Upgrading)
        return finish();
    m_phase = Phase::Closing;
    m_closeReason = websocket::close_reason(websocket::close_code(code), closeReasonText(reason));
    // The front frame stays if it is being written, since the write still uses its bytes.
    if (dropQueued)
        while (m_out.size() > (m_writing ? 1U : 0U)) {
            m_unsent -= m_out.back().payload.size();
            m_out.pop_back();
        }
    // A peer that takes nothing loses its connection when this runs out.
    m_cut.expires_after(m_context.limits.closeGrace);
    // Setting the expiry cancelled the wait left by watch(), whose handler then returns; the two
    // share this timer.
    m_cut.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->finish();
    });
    writeNext();
}

void SocketSession::abort() {
    if (m_phase == Phase::Closing || m_phase == Phase::Gone)
        return;
    // Set before close(), which may reach closeWhenFlushed() at once.
    m_abort = true;
    close(1000, {});
}

// Once the frames sent before a close are out, the close frame follows (or,
// for an abort, the connection simply ends).
void SocketSession::closeWhenFlushed() {
    if (m_phase != Phase::Closing || !m_accepted || m_writing || !m_out.empty() || m_closeStarted)
        return;
    m_closeStarted = true;
    if (m_abort)
        return finish();
    m_ws.async_close(m_closeReason, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

// The stream fails a peer that breaks the protocol by itself: it sends the
// close frame and then waits for the peer's, which a hostile peer never sends.
// What it waits for is bounded here: found closing twice in a row, it ends.
void SocketSession::watch() {
    m_cut.expires_after(m_context.limits.closeGrace);
    m_cut.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->m_phase != Phase::Open)
            return;
        // The first look that finds the stream closing only notes it, the second ends the session:
        // the peer gets between one and two grace periods.
        if (!self->m_ws.is_open() && std::exchange(self->m_closingSeen, true))
            return self->finish();
        self->watch();
    });
}

void SocketSession::read() {
    // While the owner has a message no further one is read, which slows down a peer that sends too
    // fast.
    if (m_reading || m_ownerHolds || m_phase == Phase::Gone)
        return;
    m_reading = true;
    readSome();
}

// A piece at a time, so that the table knows what an unfinished message holds.
void SocketSession::readSome() {
    m_ws.async_read_some(m_in, 0, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->m_reading = false;
            return self->finish();
        }
        if (!self->m_ws.is_message_done()) {
            self->m_context.table.hold(self->m_id, self->m_in.size());
            // An evict() during hold() would have closed the socket, so the phase is checked
            // again.
            if (self->m_phase != Phase::Gone)
                self->readSome();
            return;
        }
        self->m_reading = false;
        self->m_context.table.hold(self->m_id, 0);
        // Copies the bytes, so the buffer can be emptied for the next message.
        QByteArray payload(static_cast<const char*>(self->m_in.data().data()), qsizetype(self->m_in.size()));
        self->m_in.consume(self->m_in.size());
        if (self->m_phase != Phase::Open)
            return self->read(); // closing: the peer's close frame is what matters now
        self->m_ownerHolds = true;
        self->hold();
        self->m_context.owner.message(self->m_id, std::move(payload), self->m_ws.got_text());
    });
}

void SocketSession::resume() {
    m_hold.cancel();
    m_ownerHolds = false;
    read();
}

// Runs at once, not posted as the calls of WsLink are.
void SocketSession::evict() {
    finish();
}

void SocketSession::finish() {
    if (m_phase == Phase::Gone)
        return;
    // Set first: closing the socket fails the pending operations, and their handlers call finish()
    // again.
    m_phase = Phase::Gone;
    m_cut.cancel();
    m_hold.cancel();
    m_out.clear();
    m_unsent = 0;
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().close(ignored);
    m_context.table.remove(m_id);
    m_context.owner.closed(m_id);
}

} // namespace seatserver
