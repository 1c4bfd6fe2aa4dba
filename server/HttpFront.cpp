#include "HttpFront.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QUrl>

namespace seatserver {
namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

QString decoded(QStringView encoded) {
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

HttpRequest copyOf(const QHttpServerRequest& request) {
    HttpRequest out;
    out.method = methodName(request.method());
    const QUrl url = request.url();
    const QString path = url.path(QUrl::FullyEncoded);
    const QString query = url.query(QUrl::FullyEncoded);
    out.target = query.isEmpty() && !url.hasQuery() ? path : path + u'?' + query;
    for (QStringView segment : QStringView(path).split(u'/', Qt::SkipEmptyParts))
        out.segments.append(decoded(segment));
    out.query = parseQuery(query);
    out.headers = request.headers();
    out.body = request.body();
    return out;
}

} // namespace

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

std::optional<QString> firstValue(const QueryItems& items, const QString& name) {
    for (const auto& [key, value] : items)
        if (key == name)
            return value ? value : QString();
    return std::nullopt;
}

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

HttpReply::HttpReply(QHttpServerResponder&& responder, QTcpSocket* socket)
    : m_responder(std::move(responder))
    , m_socket(socket) {}

bool HttpReply::connected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpReply::send(int status, const QByteArray& body, const HeaderPairs& headers) {
    if (m_sent || !connected())
        return;
    m_sent = true;
    m_responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    bool typed = false;
    for (const auto& [key, value] : headers) {
        if (key.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        typed = typed || key.compare("content-type", Qt::CaseInsensitive) == 0;
        m_responder.writeHeader(key, value);
    }
    if (!typed)
        m_responder.writeHeader("Content-Type", "application/json; charset=utf-8");
    m_responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    m_responder.writeBody(body);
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
    m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    m_socket->disconnectFromHost();
}

HttpFront::HttpFront(RequestHandler onRequest, UpgradeFilter acceptUpgrade, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_onRequest(std::move(onRequest))
    , m_acceptUpgrade(std::move(acceptUpgrade)) {}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    HttpRequest copy = copyOf(request);
    // Qt hands the connection to its WebSocket server only when this returns true
    // and nothing has been written.
    if (copy.isWebSocketUpgrade())
        return m_acceptUpgrade(copy);
    m_onRequest(std::move(copy), std::make_shared<HttpReply>(makeResponder(request, socket), socket));
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Only refused upgrades get here; Qt closes the connection afterwards.
    HttpReply reply(makeResponder(request, socket), socket);
    reply.sendJson(403, {{QStringLiteral("detail"), QStringLiteral("实时连接被拒绝")}});
}

} // namespace seatserver
