/*
 * Accepts TLS connections, gives each secured socket its own HttpConnection, and holds the shared
 * request pieces: query parsing, JSON helpers and the HttpReply through which a handler answers
 * now or later. m_open lists the open sockets with their idle state; HttpConnection updates it
 * through a callback, and makeRoom() uses it to drop the longest idle one when the cap is reached.
 * An accepted upgrade leaves through the newWebSocket signal, its socket still counted in m_open
 * until it is destroyed.
 */
#include "HttpFront.h"

#include "Clock.h"
#include "HttpConnection.h"
#include "Listener.h"
#include "WsConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <sys/resource.h>

namespace seatserver {
namespace {

QString decoded(QStringView encoded) {
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

} // namespace

// "a=1&b&c=&d=x=y" gives a with "1", b without a value, c with an empty one and d with "x=y";
// empty items, as in "&&", are skipped.
QueryItems parseQuery(QStringView encodedQuery) {
    QueryItems items;
    for (QStringView item : encodedQuery.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            items.append({decoded(item), std::nullopt});
        else
            items.append({decoded(item.left(equals)), decoded(item.mid(equals + 1))});
    }
    return items;
}

// Keeps "?x" apart from no x at all: the first gives an empty string, the second nothing.
std::optional<QString> firstValue(const QueryItems& items, const QString& name) {
    for (const auto& [key, value] : items)
        if (key == name)
            return value ? value : QString();
    return std::nullopt;
}

// A missing header and an empty one both give an empty result; of repeated headers the first
// counts.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<QString> HttpRequest::queryValue(const QString& name) const {
    return firstValue(query, name);
}

bool HttpRequest::isWebSocketUpgrade() const {
    return header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

QByteArray jsonBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isValidUnicode(const QJsonValue& value) {
    if (value.isString())
        return QStringView(value.toString()).isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& item) { return isValidUnicode(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!QStringView(it.key()).isValidUtf16() || !isValidUnicode(it.value()))
                return false;
    }
    return true;
}

void HttpReply::busy(int retryAfterSeconds) {
    // The retry is moved out before it is called, so each setRetry() is used at most once and the
    // call itself may set the next one. When it returns true, nothing is sent here.
    if (m_retry && std::exchange(m_retry, nullptr)())
        return;
    send(503, jsonBytes({{QStringLiteral("detail"), QStringLiteral("服务器繁忙，请稍后再试")}}),
         {{"Retry-After", QByteArray::number(retryAfterSeconds)}});
}

HttpReply::HttpReply(HttpConnection* connection)
    : m_connection(connection) {}

bool HttpReply::connected() const {
    return !m_connection.isNull();
}

void HttpReply::send(int status, const QByteArray& body, const HeaderPairs& headers) {
    if (m_sent || !connected())
        return;
    m_sent = true;
    HeaderPairs out;
    bool typed = false;
    for (const auto& [key, value] : headers) {
        // respond() writes Content-Length itself, from the real body size.
        if (key.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        typed = typed || key.compare("content-type", Qt::CaseInsensitive) == 0;
        out.append(qMakePair(key, value));
    }
    if (!typed)
        out.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    m_connection->respond(status, out, body);
}

void HttpReply::sendJson(int status, const QJsonObject& body) {
    send(status, jsonBytes(body));
}

void HttpReply::drop() {
    if (m_sent || !connected())
        return;
    m_sent = true;
    // A promised body cut short: clients see a transport error and, unlike a
    // connection closed before any byte, do not resend the request.
    m_connection->cutShort(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
}

HttpFront::HttpFront(RequestHandler onRequest, UpgradeFilter acceptUpgrade, const Limits& limits,
                     QObject* parent)
    : QObject(parent)
    , m_onRequest(std::move(onRequest))
    , m_acceptUpgrade(std::move(acceptUpgrade))
    , m_limits(limits) {}

HttpFront::~HttpFront() {
    // Connections go first, quietly: nothing of ours may hear from them later.
    const auto sockets = m_open.keys();
    m_open.clear();
    for (QSslSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    // Deleted here rather than by ~QObject(), because its callback uses members that would be gone
    // by then.
    delete m_listener;
}

quint16 HttpFront::listen(const QHostAddress& address, quint16 port, const QSslConfiguration& tls) {
    // Descriptors bound the connections too: running out of them is what stops accept().
    m_cap = m_limits.maxConnections;
    rlimit files{};
    // A soft limit of 1024 with 100 reserved caps connections at 924 or maxConnections, whichever
    // is lower. The floor is 16, and maxConnections must not be below it, as std::clamp() needs
    // ordered bounds.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_cap = int(std::clamp<qint64>(qint64(files.rlim_cur) - m_limits.reservedDescriptors, 16, m_cap));
    m_listener = new Listener(
        tls, m_limits, [this] { return makeRoom(); }, this);
    connect(m_listener, &Listener::handshaking, this, &HttpFront::track);
    connect(m_listener, &Listener::secured, this, [this](QSslSocket* socket) {
        socket->setParent(nullptr);
        HttpConnection::Handlers handlers{
            m_onRequest,
            [this](const HttpRequest& request, QSslSocket* s, const QByteArray& buffered) {
                return upgrade(request, s, buffered);
            },
            [this](QSslSocket* s, bool idle) { setIdle(s, idle); }};
        (new HttpConnection(socket, m_limits, std::move(handlers)))->setParent(this);
    });
    if (!m_listener->listen(address, port))
        return 0;
    return m_listener->serverPort();
}

void HttpFront::track(QSslSocket* socket) {
    m_open.insert(socket, {true, monotonicMs()});
    // The pointer serves only as a key here, since the socket is already being destroyed.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_open.remove(socket); });
}

void HttpFront::setIdle(QSslSocket* socket, bool idle) {
    const auto it = m_open.find(socket);
    // The time is renewed only when the flag flips, so repeated idle reports do not make a
    // connection look younger.
    if (it != m_open.end() && it->idle != idle)
        *it = {idle, monotonicMs()};
}

// With the cap reached and sockets idle since 50 and 100, the one from 50 is closed. Busy sockets
// are passed over; if none is idle, the result is false.
bool HttpFront::makeRoom() {
    if (m_open.size() < m_cap)
        return true;
    auto oldest = m_open.end();
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (it->idle && (oldest == m_open.end() || it->since < oldest->since))
            oldest = it;
    if (oldest == m_open.end())
        return false;
    QSslSocket* socket = oldest.key();
    // Erased now rather than when the socket is destroyed, so that the count is already right for
    // the next call.
    m_open.erase(oldest);
    socket->abort();
    return true;
}

bool HttpFront::upgrade(const HttpRequest& request, QSslSocket* socket, const QByteArray& buffered) {
    const QByteArray key = request.header("sec-websocket-key");
    if (!m_acceptUpgrade(request) || request.method != "GET" || key.isEmpty() ||
        request.header("sec-websocket-version") != "13")
        return false;
    setIdle(socket, false);
    // Written before WsConnection exists, so the handshake answer precedes anything that object
    // sends.
    socket->write(WsConnection::handshakeAnswer(key));
    Q_EMIT newWebSocket(new WsConnection(socket, request.target, buffered, m_limits));
    return true;
}

} // namespace seatserver
