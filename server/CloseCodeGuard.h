#pragma once

// The TLS stream under a WebSocket, with one duty of its own: refusing close
// codes from 5000 up. Beast takes every code from 3000 up as valid and echoes
// it, but none is defined past 4999; a peer that sends one breaks the protocol
// and is answered with 1002, as for any other code that is not allowed.
//
// The socket tells the guard of each close it reads from the control
// callback, which Beast calls after reading the close and before writing its
// echo. The echo is a frame of its own, four bytes that carry the peer's code;
// the guard writes 1002 in its place.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <optional>
#include <utility>

namespace seatserver {

// A close frame as the server sends it (unmasked, no reason): 0x88, the
// payload length 2, the code in network order.
using CloseFrame = std::array<std::uint8_t, 4>;
constexpr CloseFrame closeFrame(std::uint16_t code) {
    return {0x88, 0x02, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xff)};
}

// Codes past the last range the protocol defines (4000-4999, private use).
constexpr bool isUndefinedCloseCode(std::uint16_t code) {
    return code >= 5000;
}

class CloseCodeGuard {
public:
    using next_layer_type = boost::asio::ssl::stream<boost::beast::tcp_stream>;
    using executor_type = next_layer_type::executor_type;

    explicit CloseCodeGuard(next_layer_type stream)
        : m_next(std::move(stream)) {}

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_next; }
    const next_layer_type& next_layer() const noexcept { return m_next; }

    // A close frame carrying `code` has been read; its echo is next.
    void closeRead(std::uint16_t code) {
        if (isUndefinedCloseCode(code))
            m_refusedEcho = closeFrame(code);
    }

    // Beast's operations pass completion handlers; nothing is returned.
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        m_next.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (m_refusedEcho && boost::asio::buffer_size(buffers) == m_refusal.size()) {
            CloseFrame frame{};
            boost::asio::buffer_copy(boost::asio::buffer(frame), buffers);
            if (frame == *m_refusedEcho) {
                m_refusedEcho.reset();
                // Same length: what the caller counts as written stays true.
                return m_next.async_write_some(boost::asio::buffer(m_refusal),
                                               std::forward<Handler>(handler));
            }
        }
        m_next.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    next_layer_type m_next;
    std::optional<CloseFrame> m_refusedEcho;
    const CloseFrame m_refusal = closeFrame(1002); // protocol error; written from here, so it lives here
};

// Beast ends a WebSocket through the stream under it: the TLS stream's own.
template <class Handler>
void async_teardown(boost::beast::role_type role, CloseCodeGuard& stream, Handler&& handler) {
    boost::beast::async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

} // namespace seatserver
