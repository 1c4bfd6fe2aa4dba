#pragma once

#include "Config.h"
#include "Limits.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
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
    QHostAddress peer;

    QByteArray header(const QByteArray& name) const;
    std::optional<QString> queryValue(const QString& name) const; // the first item of that name
    bool isWebSocketUpgrade() const;
};

class HttpConnection;
class Listener;
class WsConnection;

// The answer channel of one request. It may be used later (delayed answers);
// once the client has gone it does nothing.
class HttpReply {
public:
    explicit HttpReply(HttpConnection* connection);
    bool connected() const;
    // Adds Content-Length, and Content-Type application/json unless `headers` names one.
    void send(int status, const QByteArray& body, const HeaderPairs& headers = {});
    void sendJson(int status, const QJsonObject& body);
    void drop(); // a truncated answer, then the connection closes
    // The store stayed locked: the request is tried again when the owner set
    // a retry that still has attempts left, else answered 503 with Retry-After.
    void busy(int retryAfterSeconds);
    void setRetry(std::function<bool()> retry) { m_retry = std::move(retry); }

private:
    QPointer<HttpConnection> m_connection;
    std::function<bool()> m_retry;
    bool m_sent = false;
};
using ReplyPtr = std::shared_ptr<HttpReply>;

// HTTPS and WebSocket upgrades on one port, on our own listener and request
// reader, which hold every connection to the limits.
class HttpFront : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(HttpRequest, ReplyPtr)>;
    using UpgradeFilter = std::function<bool(const HttpRequest&)>;

    HttpFront(RequestHandler onRequest, UpgradeFilter acceptUpgrade, const Limits& limits,
              QObject* parent = nullptr);
    ~HttpFront() override;

    // The port listened on, or 0.
    quint16 listen(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);
    int connectionCount() const { return int(m_open.size()); }
    int connectionCap() const { return m_cap; }

Q_SIGNALS:
    void newWebSocket(seatserver::WsConnection* socket); // the receiver takes it

private:
    struct Tracked {
        bool idle = true; // in its handshake or waiting for a request: closed first when full
        qint64 since = 0;
    };
    void track(QSslSocket* socket);
    void setIdle(QSslSocket* socket, bool idle);
    bool makeRoom();
    bool upgrade(const HttpRequest& request, QSslSocket* socket, const QByteArray& buffered);

    RequestHandler m_onRequest;
    UpgradeFilter m_acceptUpgrade;
    const Limits& m_limits;
    Listener* m_listener = nullptr;
    QHash<QSslSocket*, Tracked> m_open;
    int m_cap = 0;
};

QByteArray jsonBytes(const QJsonObject& object);
// The body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> jsonObjectOf(const QByteArray& body);
// False when a text in `value` (keys too) holds a lone surrogate: JSON can
// spell one ("\ud800"), but it is no Unicode text and cannot be stored as sent.
bool isValidUnicode(const QJsonValue& value);

// Splits an encoded query at "&" and each item at its first "="; names and
// values are percent-decoded and "+" stays a plus sign.
QueryItems parseQuery(QStringView encodedQuery);
std::optional<QString> firstValue(const QueryItems& items, const QString& name);

} // namespace seatserver
