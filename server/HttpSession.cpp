/*
 * Carries one TLS connection from handshake to close: read a head, judge it, read the body, hand
 * the request on as a value, write the answer, and start again while keep-alive lasts. Each step
 * is an asynchronous operation whose handler owns the session through shared_from_this(), so the
 * session must be held by a shared_ptr before run(). refuse() answers a bad request and closes,
 * while finish() ends the connection once and takes it out of the connection table. A WebSocket
 * upgrade leaves this path: stream and table entry pass to a SocketSession, and m_handedOver keeps
 * this object off them from then on.
 */
#include "WireSessions.h"

#include <QJsonObject>

namespace seatserver {
namespace {

// Borrows the bytes: the array must outlive the view.
beast::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Copies the text, so the result stays valid after the parser is gone.
QByteArray bytesOf(beast::string_view text) {
    return {text.data(), qsizetype(text.size())};
}

// A status not listed here goes out as "Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A field value may hold visible characters, spaces and tabs; a control
// character (a bare CR, a NUL) would mean one thing here and another to a
// proxy in front.
bool isCleanValue(beast::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 text would be negative and pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// RFC 6455: the key is 16 random bytes in base64.
bool isSocketKey(beast::string_view key) {
    // 16 bytes make 24 characters: five groups of three bytes give 20, the last byte gives two
    // more and "==". 24 characters can also spell 17 or 18 bytes, so the decoded size is checked
    // as well.
    if (key.size() != 24)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(bytesOf(key), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

// The request as the owner takes it: a value, with nothing of the wire's.
HttpRequest valueOf(const Request& request, const QHostAddress& peer) {
    HttpRequest value;
    value.method = bytesOf(request.method_string());
    value.setTarget(bytesOf(request.target()));
    // A header sent twice gives two entries, in the order the parser holds them.
    for (const auto& field : request)
        value.headers.append({bytesOf(field.name_string()), bytesOf(field.value())});
    value.body = QByteArray(request.body().data(), qsizetype(request.body().size()));
    value.peer = peer;
    return value;
}

HttpAnswer detailAnswer(int status, const QString& detail) {
    return {status,
            {{"Content-Type", "application/json; charset=utf-8"}},
            jsonBytes({{QStringLiteral("detail"), detail}}),
            false};
}

} // namespace

Response makeResponse(const HttpAnswer& answer, bool keepAlive, bool headRequest) {
    Response response;
    response.version(11);
    response.result(unsigned(answer.status));
    response.reason(reasonPhrase(answer.status));
    // insert() adds a field beside others of the same name, so a header listed twice is sent
    // twice.
    for (const auto& [name, value] : answer.headers)
        response.insert(view(name), view(value));
    if (answer.cutShort) {
        // Promises more than it holds.
        response.body() = answer.body.toStdString();
        // A body of 10 bytes is announced as 1009; the connection then closes, and the client sees
        // a broken transfer instead of a complete answer.
        response.content_length(std::uint64_t(answer.body.size()) + 999);
    } else if (headRequest) {
        // HEAD gets the length the body would have, but no body.
        response.content_length(std::uint64_t(answer.body.size()));
    } else {
        response.body() = answer.body.toStdString();
        response.prepare_payload();
    }
    response.keep_alive(keepAlive && !answer.cutShort);
    return response;
}

HttpSession::HttpSession(tcp::socket socket, net::ssl::context& tls, WireContext& context, tcp::endpoint peer)
    : m_stream(beast::tcp_stream(std::move(socket)), tls)
    , m_context(context)
    , m_peer(std::move(peer))
    , m_peerAddress(QString::fromStdString(m_peer.address().to_string()))
    // A head and a little: a body goes on into the parser's own string as it comes.
    , m_buffer(std::size_t(context.limits.maxHeadBytes) + 4096)
    , m_deadline(m_stream.get_executor())
    , m_hold(m_stream.get_executor()) {}

// The id is the key for every later call on the table, so it is set before the first step is
// dispatched.
void HttpSession::run(std::uint64_t id) {
    m_id = id;
    net::dispatch(executor(), [self = shared_from_this()] {
        beast::get_lowest_layer(self->m_stream).expires_after(self->m_context.limits.handshakeTimeout);
        self->m_stream.async_handshake(net::ssl::stream_base::server, [self](beast::error_code ec) {
            // An eviction may have ended the session while this handler was waiting to run, hence
            // the check of m_done here and in the handlers below.
            if (ec || self->m_done)
                return self->finish();
            self->m_context.table.setState(self->m_id, ConnectionTable::State::Idle);
            self->awaitRequest();
        });
    });
}

// Closing the socket makes the pending operation fail; its handler then finds m_done set. After a
// handover the stream has been moved away and must not be touched.
void HttpSession::evict() {
    if (m_done || m_handedOver)
        return;
    beast::get_lowest_layer(m_stream).close();
    finish();
}

// Between requests the connection may wait for the idle time-out; a request
// must then arrive whole within the head time-out from its first byte.
void HttpSession::awaitRequest() {
    if (m_buffer.size() > 0)
        return readHead(); // sent ahead of our answer
    m_context.table.setState(m_id, ConnectionTable::State::Idle);
    beast::get_lowest_layer(m_stream).expires_after(m_context.limits.idleTimeout);
    m_stream.async_read_some(m_buffer.prepare(4096),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                 if (ec || self->m_done)
                                     return self->finish();
                                 self->m_buffer.commit(n);
                                 self->readHead();
                             });
}

// Limits a whole read, however many pieces it comes in. The stream's own time-out would close the
// socket; cancel() only ends the read, so that a 408 can still be written.
void HttpSession::startDeadline(std::chrono::milliseconds timeout) {
    beast::get_lowest_layer(m_stream).expires_never();
    m_reading = true;
    m_timedOut = false;
    m_deadline.expires_after(timeout);
    m_deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
        // A wait that has already expired can no longer be cancelled; m_reading tells its handler
        // that the read ended first.
        if (ec || !self->m_reading || self->m_handedOver || self->m_done)
            return;
        self->m_timedOut = true;
        beast::get_lowest_layer(self->m_stream).cancel();
    });
}

void HttpSession::readHead() {
    m_context.table.setState(m_id, ConnectionTable::State::Busy);
    m_headRequest = false; // each request's own, never its predecessor's
    // A parser takes one message only, so each request gets a new one.
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(m_context.limits.maxHeadBytes));
    m_parser->body_limit(boost::none); // judged from Content-Length below, before any body is read
    startDeadline(m_context.limits.headTimeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                self->m_reading = false;
                                self->m_deadline.cancel();
                                self->onHead(ec);
                            });
}

void HttpSession::refuseParse(beast::error_code ec) {
    if (ec == http::error::header_limit)
        return refuse(431, QStringLiteral("请求头过大，上限为 %1 字节").arg(m_context.limits.maxHeadBytes));
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length)
        return refuse(400, QStringLiteral("Content-Length 格式错误或重复且不一致"));
    if (ec == http::error::bad_method || ec == http::error::bad_target || ec == http::error::bad_version)
        return refuse(400, QStringLiteral("请求行格式错误"));
    return refuse(400, QStringLiteral("请求格式错误：%1").arg(QString::fromStdString(ec.message())));
}

void HttpSession::onHead(beast::error_code ec) {
    if (m_done)
        return;
    // Must come before the test for operation_aborted: a time-out cancels the read and shows up as
    // that same error, which would otherwise close without an answer.
    if (m_timedOut)
        return refuse(408,
                      QStringLiteral("请求头未在 %1 毫秒内收完").arg(m_context.limits.headTimeout.count()));
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::ssl::error::stream_truncated || ec == net::error::operation_aborted)
        return finish();
    if (ec == http::error::partial_message)
        return finish(); // the peer left halfway through a head
    if (ec)
        return refuseParse(ec);
    const Request& request = m_parser->get();
    m_keepAlive = request.keep_alive();
    m_headRequest = request.method() == http::verb::head;
    // One Host, and HTTP/1.1 must name it.
    const std::size_t hosts = request.count(http::field::host);
    // An HTTP/1.0 request (version 10) may leave Host out; two Hosts are refused in either
    // version.
    if (hosts > 1 || (hosts == 0 && request.version() >= 11))
        return refuse(400, QStringLiteral("请求必须有且只有一个 Host 头"));
    for (const auto& field : request)
        if (!isCleanValue(field.value()))
            return refuse(400, QStringLiteral("请求头的值含有控制字符"));
    // With chunked bodies refused here, a request without Content-Length has no body, which is
    // what the 0 below relies on.
    if (request.count(http::field::transfer_encoding) > 0)
        return refuse(411, QStringLiteral("不支持分块传输，请给出 Content-Length"));
    if (websocket::is_upgrade(request))
        return upgrade();
    const std::uint64_t length = m_parser->content_length().value_or(0);
    const auto limit = std::uint64_t(m_context.limits.maxBodyBytes);
    if (length > limit) {
        // The buffer may already hold part of the body. With 5000 bytes announced and 1200
        // buffered, 3800 are still to come; they are drained if maxDrainBytes allows that many,
        // else none are. The min() keeps the unsigned subtraction from wrapping when more than the
        // body is buffered.
        const std::uint64_t buffered = std::min<std::uint64_t>(length, m_buffer.size());
        const std::uint64_t rest = length - buffered;
        return refuse(413, QStringLiteral("请求体过大，上限为 %1 字节").arg(m_context.limits.maxBodyBytes),
                      rest <= std::uint64_t(m_context.limits.maxDrainBytes) ? rest : 0);
    }
    if (m_parser->is_done())
        return dispatch();
    // Such a client holds its body back until it is told to go on. The size was judged above, so a
    // body that is too large gets its 413 instead.
    if (beast::iequals(request[http::field::expect], "100-continue")) {
        auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        beast::get_lowest_layer(m_stream).expires_after(m_context.limits.bodyTimeout);
        return http::async_write(m_stream, *proceed,
                                 [self = shared_from_this(), proceed](beast::error_code failed, std::size_t) {
                                     if (failed || self->m_done)
                                         return self->finish();
                                     self->readBody();
                                 });
    }
    readBody();
}

void HttpSession::readBody() {
    // readHead() lifted the limit for the head; it is back before any of the body is parsed.
    m_parser->body_limit(std::uint64_t(m_context.limits.maxBodyBytes));
    // Started once for the whole body: the pieces that follow do not extend it.
    startDeadline(m_context.limits.bodyTimeout);
    readBodySome();
}

// A piece at a time, so that the table knows what every body holds so far.
void HttpSession::readBodySome() {
    http::async_read_some(
        m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (self->m_done)
                return;
            const bool whole = !ec && self->m_parser->is_done();
            // Goes back to 0 once the body is whole or its read has failed.
            self->m_context.table.hold(self->m_id, whole || ec ? 0 : self->m_parser->get().body().size());
            if (!ec && !whole)
                return self->readBodySome();
            self->m_reading = false;
            self->m_deadline.cancel();
            self->onBody(ec);
        });
}

void HttpSession::onBody(beast::error_code ec) {
    if (m_done)
        return;
    if (m_timedOut)
        return refuse(408,
                      QStringLiteral("请求体未在 %1 毫秒内收完").arg(m_context.limits.bodyTimeout.count()));
    if (ec == http::error::partial_message || ec == net::error::eof ||
        ec == net::ssl::error::stream_truncated || ec == net::error::operation_aborted)
        return finish();
    if (ec)
        return refuseParse(ec);
    dispatch();
}

void HttpSession::upgrade() {
    const Request& request = m_parser->get();
    if (!isSocketKey(request[http::field::sec_websocket_key]))
        return refuse(400, QStringLiteral("Sec-WebSocket-Key 必须是 16 字节的 base64"));
    // A client sends frames only once the upgrade is answered.
    if (m_buffer.size() > 0)
        return refuse(400, QStringLiteral("握手应答之前不能发送数据"));
    // Copied first, because release() below moves the message out of the parser.
    HttpRequest value = valueOf(request, m_peerAddress);
    m_handedOver = true;
    m_deadline.cancel();
    auto socket = std::make_shared<SocketSession>(std::move(m_stream), m_parser->release(), m_context, m_id);
    m_context.table.setState(m_id, ConnectionTable::State::Socket);
    // The weak pointer keeps the table from holding the socket session alive, and the post makes
    // the eviction run on that session's own executor.
    m_context.table.setCloser(m_id, [weak = std::weak_ptr<SocketSession>(socket)] {
        if (const auto held = weak.lock())
            net::post(held->executor(), [held] { held->evict(); });
    });
    socket->start(std::move(value));
}

void HttpSession::dispatch() {
    HttpRequest value = valueOf(m_parser->get(), m_peerAddress);
    // Frees the parser's copy of the body while the owner works; what the answer needs from the
    // head is in m_keepAlive and m_headRequest.
    m_parser.reset();
    // The owner may keep the sink for long, so it holds the session weakly, and the answer is
    // posted back to the connection's executor.
    auto sink = [weak = weak_from_this()](HttpAnswer answer) {
        if (const auto self = weak.lock())
            net::post(self->executor(), [self, answer = std::move(answer)] { self->answer(answer); });
    };
    hold();
    m_context.owner.request(std::move(value), std::move(sink), m_open);
}

// While the owner works, no read or write is pending to keep the session alive. This wait never
// expires by itself; its handler's reference does that job until answer() or finish() cancels it.
void HttpSession::hold() {
    m_hold.expires_at(net::steady_timer::time_point::max());
    m_hold.async_wait([self = shared_from_this()](beast::error_code) {});
}

void HttpSession::answer(const HttpAnswer& answer) {
    m_hold.cancel();
    if (m_done)
        return;
    const bool close = !m_keepAlive || answer.cutShort;
    write(std::make_shared<Response>(makeResponse(answer, m_keepAlive, m_headRequest)), close);
}

void HttpSession::write(std::shared_ptr<Response> response, bool close) {
    // async_write() only refers to the response, so the member keeps it alive until the handler
    // runs.
    m_response = std::move(response);
    // A peer that takes no byte of its answer for this long is gone.
    beast::get_lowest_layer(m_stream).expires_after(m_context.limits.idleTimeout);
    http::async_write(m_stream, *m_response,
                      [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                          self->m_response.reset();
                          if (ec || self->m_done)
                              return self->finish();
                          if (close)
                              return self->drainThenClose();
                          self->awaitRequest();
                      });
}

void HttpSession::refuse(int status, const QString& detail, std::uint64_t drain) {
    m_keepAlive = false;
    m_drain = drain;
    // Leftover bytes belong to the refused request and must not be read as a new one.
    m_buffer.consume(m_buffer.size());
    write(std::make_shared<Response>(makeResponse(detailAnswer(status, detail), false, m_headRequest)), true);
}

// Reads what the peer still sends after a refusal (up to what it announced),
// so that closing does not reset the connection before our answer is read.
void HttpSession::drainThenClose() {
    beast::get_lowest_layer(m_stream).expires_after(m_context.limits.closeGrace);
    if (m_drain == 0)
        return shutdown();
    m_buffer.consume(m_buffer.size());
    // No more than is still to be drained, and no more than the buffer can hold: prepare() throws
    // beyond its maximum.
    const std::size_t room = std::size_t(std::min<std::uint64_t>(m_drain, m_buffer.max_size()));
    m_stream.async_read_some(m_buffer.prepare(room),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                 if (ec || self->m_done)
                                     return self->finish();
                                 self->m_drain -= std::min<std::uint64_t>(n, self->m_drain);
                                 self->m_buffer.consume(self->m_buffer.size());
                                 if (self->m_drain == 0)
                                     return self->shutdown();
                                 self->drainThenClose();
                             });
}

void HttpSession::shutdown() {
    beast::get_lowest_layer(m_stream).expires_after(m_context.limits.closeGrace);
    // Finishes whether or not the peer completes the TLS closure; the grace time bounds the wait.
    m_stream.async_shutdown([self = shared_from_this()](beast::error_code) { self->finish(); });
}

// Several handlers may report the same end; the first one does the work. Clearing m_open tells a
// reply still held by the owner that the client has gone, and cancelling the timers releases the
// references their handlers hold.
void HttpSession::finish() {
    if (m_done || m_handedOver)
        return;
    m_done = true;
    m_open->store(false);
    m_deadline.cancel();
    m_hold.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(m_stream).socket().close(ignored);
    m_context.table.remove(m_id);
}

} // namespace seatserver
