/*
 * Runs one HTTP/1.x connection as a state machine: process() moves bytes from the socket through
 * m_buffer, parseHead() checks a head and fixes the body length, and dispatch() passes the
 * finished request on with a reply object. In the Handling state nothing is read; respond() brings
 * the state back to Head, or to Closing when the connection is not kept alive. setState() ties
 * each state to its timer and reports idleness. A refusal ends the connection, as the start of the
 * next request may then be unknown. An accepted WebSocket upgrade hands the socket over and ends
 * this object.
 */
#include "HttpConnection.h"

#include <QSslSocket>

namespace seatserver {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 101:
        return "Switching Protocols";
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

// Bytes from 0x80 up fail too: as signed chars they are negative and caught by the first test, as
// unsigned ones by the second.
bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c <= ' ' || c >= 127 || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    return true;
}

bool hasToken(const QByteArray& list, QByteArrayView token) {
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString decodedSegment(QByteArrayView encoded) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toByteArray()));
}

} // namespace

HttpConnection::HttpConnection(QSslSocket* socket, const Limits& limits, Handlers handlers)
    : m_socket(socket)
    , m_limits(limits)
    , m_handlers(std::move(handlers)) {
    socket->setParent(this);
    // Unread bytes stay in the kernel, which slows the sender down.
    socket->setReadBufferSize(limits.maxHeadBytes + limits.maxBodyBytes);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QSslSocket::readyRead, this, &HttpConnection::process);
    connect(socket, &QSslSocket::disconnected, this, [this] {
        m_timer.stop();
        m_state = State::Closing;
        deleteLater();
    });
    setState(State::Head);
    // Data may have arrived before readyRead was connected, so the first read does not wait for
    // the signal.
    process();
}

// Starting the timer again replaces its running deadline. Head has two: idleTimeout while no byte
// of a request is there, headTimeout once some are.
void HttpConnection::setState(State state) {
    m_state = state;
    const bool waiting = state == State::Head && m_buffer.isEmpty();
    m_handlers.idle(m_socket, waiting);
    switch (state) {
    case State::Head:
        m_timer.start(waiting ? m_limits.idleTimeout : m_limits.headTimeout);
        break;
    case State::Body:
        m_timer.start(m_limits.bodyTimeout);
        break;
    case State::Handling:
        m_timer.stop();
        break;
    case State::Closing:
        m_timer.start(m_limits.closeGrace);
        break;
    }
}

void HttpConnection::onTimeout() {
    switch (m_state) {
    case State::Head:
        if (m_buffer.isEmpty())
            return closeAfterWrite(); // idle between requests
        return refuse(408, QStringLiteral("请求头未在 %1 毫秒内收完").arg(m_limits.headTimeout.count()));
    case State::Body:
        return refuse(408, QStringLiteral("请求体未在 %1 毫秒内收完").arg(m_limits.bodyTimeout.count()));
    case State::Handling:
        return;
    case State::Closing:
        m_socket->abort();
        return;
    }
}

void HttpConnection::process() {
    if (m_state == State::Closing) {
        // Reads what the peer still sends after a refusal, so that closing does
        // not reset the connection before our answer is read.
        const QByteArray dropped = m_socket->read(std::min(m_drain, m_socket->bytesAvailable()));
        m_drain -= dropped.size();
        if (m_drain <= 0 && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->disconnectFromHost();
        return;
    }
    while (m_state == State::Head || m_state == State::Body) {
        if (m_state == State::Head) {
            const bool wasEmpty = m_buffer.isEmpty();
            // Four bytes above the limit leave room for the blank line after a head of full size:
            // with a limit of 100 the buffer holds at most 104 bytes, and the blank line may start
            // at 100.
            const qsizetype room = m_limits.maxHeadBytes + 4 - m_buffer.size();
            if (room > 0)
                m_buffer += m_socket->read(room);
            while (m_buffer.startsWith("\r\n")) // blank lines between requests
                m_buffer.remove(0, 2);
            if (m_buffer.isEmpty())
                return;
            if (wasEmpty)
                setState(State::Head); // the head time-out runs from its first byte
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0 || end > m_limits.maxHeadBytes) {
                if (m_buffer.size() > m_limits.maxHeadBytes)
                    refuse(431, QStringLiteral("请求头过大，上限为 %1 字节").arg(m_limits.maxHeadBytes));
                return;
            }
            const QByteArray head = m_buffer.left(end + 2); // every line with its CRLF
            m_buffer.remove(0, end + 4);
            parseHead(head);
            continue;
        }
        // Takes just what the body lacks, first from m_buffer, then from the socket. With a length
        // of 10 and 4 bytes buffered, up to 6 are read; with 15 buffered, 5 stay as the start of
        // the next request. A length of 0 goes straight to dispatch().
        const qsizetype missing = m_bodyLength - m_request.body.size();
        if (missing > 0) {
            QByteArray more = m_buffer.left(missing);
            m_buffer.remove(0, more.size());
            if (more.size() < missing)
                more += m_socket->read(missing - more.size());
            m_request.body += more;
        }
        if (m_request.body.size() < m_bodyLength)
            return;
        dispatch();
    }
}

void HttpConnection::parseHead(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    lines.removeLast(); // what follows the last line feed
    // Exactly one space may stand between the parts: two in a row yield a fourth, empty part and a
    // 400.
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() != 3 || !isToken(start[0]) || !start[1].startsWith('/') ||
        !(start[2] == "HTTP/1.1" || start[2] == "HTTP/1.0"))
        return refuse(400, QStringLiteral("请求行格式错误"));
    m_request = {};
    m_request.method = start[0];
    m_request.peer = m_socket->peerAddress();
    m_headRequest = m_request.method == "HEAD";
    const QByteArray& target = start[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r'))
            return refuse(400, QStringLiteral("请求头的行必须以 CRLF 结束"));
        line.chop(1);
        // An empty name fails on the colon's position; a space before the colon, or at the start
        // of the line as in a folded header, fails isToken().
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refuse(400, QStringLiteral("请求头格式错误：第 %1 行不是“名称: 值”").arg(i + 1));
        m_request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    m_request.target = QString::fromUtf8(target);
    // Splitting precedes decoding, so "/a%2Fb/c" gives "a/b" and "c". Empty segments are dropped,
    // which makes "//a/" equal to "/a".
    for (const QByteArray& segment : path.split('/'))
        if (!segment.isEmpty())
            m_request.segments.append(decodedSegment(segment));
    if (question >= 0)
        m_request.query = parseQuery(QString::fromUtf8(target.mid(question + 1)));

    const QByteArray connection = m_request.header("connection");
    m_keepAlive =
        start[2] == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    if (m_request.isWebSocketUpgrade()) {
        m_timer.stop();
        m_handlers.idle(m_socket, false);
        if (m_handlers.upgrade(m_request, m_socket, m_buffer)) {
            m_socket->disconnect(this);
            m_socket = nullptr;
            m_state = State::Handling; // for good: the socket is the WebSocket's now
            deleteLater();
            return;
        }
        return refuse(403, QStringLiteral("实时连接被拒绝"));
    }
    // Content-Length is the only body framing understood here; without this refusal the chunks
    // would be taken for the next request.
    if (!m_request.header("transfer-encoding").isEmpty())
        return refuse(411, QStringLiteral("不支持分块传输，请给出 Content-Length"));
    qsizetype length = 0;
    QByteArray declared;
    for (const auto& [name, value] : m_request.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        if (!declared.isNull() && value != declared)
            return refuse(400, QStringLiteral("Content-Length 重复且不一致"));
        declared = value;
    }
    if (!declared.isNull()) {
        // toLongLong() alone would accept a sign, as in "-1". It still catches numbers too large
        // for 64 bits, which also end in 400.
        bool ok = !declared.isEmpty() &&
                  std::all_of(declared.begin(), declared.end(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 value = ok ? declared.toLongLong(&ok) : 0;
        if (!ok)
            return refuse(400, QStringLiteral("Content-Length 格式错误"));
        if (value > m_limits.maxBodyBytes) {
            // With 5000 bytes declared and 1000 in m_buffer, 4000 are left to read and drop before
            // closing. Above maxDrainBytes nothing is drained, and the connection closes once the
            // answer is written.
            const qint64 toDrain = value - std::min<qint64>(value, m_buffer.size());
            return refuse(413, QStringLiteral("请求体过大，上限为 %1 字节").arg(m_limits.maxBodyBytes),
                          toDrain <= m_limits.maxDrainBytes ? qsizetype(toDrain) : 0);
        }
        length = qsizetype(value);
    }
    m_bodyLength = length;
    // Sent only after the length has passed, so a client that waits for it does not upload a body
    // refused with 413.
    if (length > 0 && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    setState(State::Body);
}

void HttpConnection::dispatch() {
    // Set before the handler runs, because it may answer at once; respond() can then put the state
    // back to Head, and the loop in process() goes on.
    setState(State::Handling);
    HttpRequest request = std::move(m_request);
    m_request = {};
    m_handlers.request(std::move(request), std::make_shared<HttpReply>(this));
}

void HttpConnection::respond(int status, const HeaderPairs& headers, const QByteArray& body) {
    if (!m_socket || m_state == State::Closing || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!m_keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer states the length the body would have but carries none; the client would take
    // a body for the start of the next answer.
    if (!m_headRequest)
        out += body;
    m_socket->write(out);
    if (!m_keepAlive)
        return closeAfterWrite();
    // Bytes whose readyRead passed during handling are not announced again, so the queued
    // process() call is what picks them up.
    setState(State::Head);
    // Requests sent ahead wait in the buffer; they are read on the next turn.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

void HttpConnection::cutShort(const QByteArray& partial) {
    if (!m_socket || m_state == State::Closing)
        return;
    m_socket->write(partial);
    closeAfterWrite();
}

// Handling stops the loop in process() even if respond() returns early because the peer has gone.
// Otherwise respond() closes, as m_keepAlive is false, and process() then drops what has already
// arrived, for which no further signal may come.
void HttpConnection::refuse(int status, const QString& detail, qsizetype drain) {
    m_keepAlive = false;
    m_state = State::Handling;
    m_drain = drain;
    respond(status, {{"Content-Type", "application/json; charset=utf-8"}},
            jsonBytes({{QStringLiteral("detail"), detail}}));
    if (drain > 0)
        process();
}

// disconnectFromHost() lets pending output go first. With bytes left to drain, process() makes
// that call later, or the closeGrace timer aborts the socket.
void HttpConnection::closeAfterWrite() {
    setState(State::Closing);
    if (m_drain <= 0)
        m_socket->disconnectFromHost();
}

} // namespace seatserver
