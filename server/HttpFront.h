#pragma once

#include "Config.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

namespace seatserver {

using QueryItems = QList<QPair<QString, std::optional<QString>>>;

// A request copied out of Qt's parser, with its path and query decoded the way
// clients encode them: each path segment and query value percent-decoded on its
// own, "+" kept as a plus sign.
struct HttpRequest {
    QByteArray method;
    QString target; // path and query as sent
    QStringList segments;
    QueryItems query; // in order; a value is absent without "="
    HeaderPairs headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    std::optional<QString> queryValue(const QString& name) const; // the first item of that name
    bool isWebSocketUpgrade() const;
};

// The answer channel of one request. It may be used later (delayed answers);
// once the client has gone it does nothing.
class HttpReply {
public:
    HttpReply(QHttpServerResponder&& responder, QTcpSocket* socket);
    bool connected() const;
    // Adds Content-Length, and Content-Type application/json unless `headers` names one.
    void send(int status, const QByteArray& body, const HeaderPairs& headers = {});
    void sendJson(int status, const QJsonObject& body);
    void drop(); // a truncated answer, then the connection closes

private:
    QHttpServerResponder m_responder;
    QPointer<QTcpSocket> m_socket;
    bool m_sent = false;
};
using ReplyPtr = std::shared_ptr<HttpReply>;

// HTTPS (and WebSocket upgrades) on Qt's HTTP server, with our own routing.
class HttpFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(HttpRequest, ReplyPtr)>;
    using UpgradeFilter = std::function<bool(const HttpRequest&)>;

    HttpFront(RequestHandler onRequest, UpgradeFilter acceptUpgrade, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    RequestHandler m_onRequest;
    UpgradeFilter m_acceptUpgrade;
};

QByteArray jsonBytes(const QJsonObject& object);
// The body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> jsonObjectOf(const QByteArray& body);

// Splits an encoded query at "&" and each item at its first "="; names and
// values are percent-decoded and "+" stays a plus sign.
QueryItems parseQuery(QStringView encodedQuery);
std::optional<QString> firstValue(const QueryItems& items, const QString& name);

} // namespace seatserver
