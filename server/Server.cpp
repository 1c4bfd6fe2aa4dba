#include "Server.h"

#include "AgentRoutes.h"
#include "Conversations.h"
#include "DemoAgent.h"
#include "DevCertificates.h"
#include "FaultHooks.h"
#include "HttpFront.h"
#include "Listener.h"
#include "LogPrivacy.h"
#include "Normalize.h"
#include "Seats.h"
#include "SessionRoutes.h"
#include "Store.h"
#include "Tokens.h"
#include "VisitorSockets.h"
#include "WsConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

namespace seatserver {
namespace {

enum class Kind {
    StartSession,
    ListMessages,
    SendMessage,
    Agent,
    SocketWithoutUpgrade,
    NotFound,
    WrongMethod
};

struct Matched {
    Kind kind = Kind::NotFound;
    std::optional<Route> route;
    QString sessionId;
    QStringList rest; // below /v1/agent/
};

Matched match(const HttpRequest& request) {
    const QStringList& s = request.segments;
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    if (s.size() >= 2 && s[0] == QStringLiteral("v1") && s[1] == QStringLiteral("agent"))
        return {Kind::Agent, Route::Agent, {}, s.mid(2)};
    const bool sessions = s.size() >= 3 && s[0] == QStringLiteral("v1") &&
                          s[1] == QStringLiteral("visitor") && s[2] == QStringLiteral("sessions");
    if (sessions && s.size() == 3)
        return post ? Matched{Kind::StartSession, Route::StartSession, {}, {}}
                    : Matched{Kind::WrongMethod, {}, {}, {}};
    if (sessions && s.size() == 5 && s[4] == QStringLiteral("messages")) {
        if (get)
            return {Kind::ListMessages, Route::ListMessages, s[3], {}};
        if (post)
            return {Kind::SendMessage, Route::SendMessage, s[3], {}};
        return {Kind::WrongMethod, {}, {}, {}};
    }
    if (s == QStringList{QStringLiteral("v1"), QStringLiteral("ws"), QStringLiteral("visitor")})
        return {Kind::SocketWithoutUpgrade, {}, {}, {}};
    return {Kind::NotFound, {}, {}, {}};
}

std::expected<QSslConfiguration, QString> tlsFrom(const QString& certPath, const QString& keyPath) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty())
        return std::unexpected(QStringLiteral("no PEM certificate in %1").arg(certPath));
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::unexpected(
            QStringLiteral("cannot read the key %1: %2").arg(keyPath, keyFile.errorString()));
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return std::unexpected(QStringLiteral("no EC or RSA private key in %1").arg(keyPath));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCiphers(aeadCiphers());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    // With no client certificates to check, the system's CA list is only cost:
    // every connection's TLS context would load it.
    tls.setCaCertificates({});
    return tls;
}

std::expected<void, QString> applySeat(Store& store, SeatConfig seat) {
    const QString given = seat.code;
    seat.code = normalizeSeatCode(seat.code);
    if (seat.code.isEmpty())
        return std::unexpected(QStringLiteral("the seat code \"%1\" is empty once normalised").arg(given));
    if (seat.name.isEmpty())
        seat.name = seat.code;
    return store.upsertSeat(seat);
}

// A new directory is made private; an existing one keeps its mode (it is the
// owner's), but one that others can write to is refused: they could replace
// the database, the certificates or the agent token.
std::expected<void, QString> prepareDataDir(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir())
            return std::unexpected(QStringLiteral("the data directory %1 is not a directory").arg(path));
        if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
            return std::unexpected(
                QStringLiteral("the data directory %1 can be written by others; make it private (chmod 700)")
                    .arg(path));
        return {};
    }
    if (!QDir().mkpath(path))
        return std::unexpected(QStringLiteral("cannot create the data directory %1").arg(path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {};
}

QString textError(Fault fault) {
    return Conversations::faultText(fault);
}

template <typename T>
std::expected<T, QString> withText(std::expected<T, Fault> result) {
    if (!result)
        return std::unexpected(textError(result.error()));
    return std::move(*result);
}

} // namespace

struct Server::Private {
    Config config;
    QString caCertPath;
    QString agentTokenPath;
    Store store;
    std::unique_ptr<Conversations> conversations;
    std::unique_ptr<VisitorSockets> sockets;
    std::unique_ptr<SessionRoutes> visitorRoutes;
    std::unique_ptr<AgentRoutes> agentRoutes;
    std::unique_ptr<DemoAgent> demoAgent;
    std::unique_ptr<HttpFront> front;
    FaultHooks faults;
    quint16 port = 0;
    Server* q = nullptr;

    void onRequest(HttpRequest request, const ReplyPtr& reply);
    bool acceptUpgrade(const HttpRequest& request) const;
    void handle(const Matched& matched, const HttpRequest& request, const ReplyPtr& reply, int attempt = 0);
    void observe(const HttpRequest& request) const {
        Q_EMIT q->requestReceived({request.method, request.target, request.headers, request.body});
    }
};

void Server::Private::onRequest(HttpRequest request, const ReplyPtr& reply) {
    observe(request);
    const Matched matched = match(request);
    const auto fault = matched.route ? faults.take(*matched.route) : std::nullopt;
    if (!fault)
        return handle(matched, request, reply);
    auto act = [this, matched, request = std::move(request), reply, fault = *fault] {
        if (fault.dropConnection)
            reply->drop();
        else if (fault.status == 0)
            handle(matched, request, reply);
        else
            reply->send(fault.status, fault.body, fault.headers);
    };
    if (fault->delay.count() > 0)
        QTimer::singleShot(fault->delay, q, std::move(act));
    else
        act();
}

void Server::Private::handle(const Matched& matched, const HttpRequest& request, const ReplyPtr& replyPtr,
                             int attempt) {
    HttpReply& reply = *replyPtr;
    // A locked store: the request runs again from a timer, so the loop keeps serving meanwhile.
    // The reply holds this retry, so the retry holds the reply only weakly.
    reply.setRetry([this, matched, request, weak = std::weak_ptr<HttpReply>(replyPtr), attempt] {
        const ReplyPtr again = weak.lock();
        if (!again || attempt >= config.limits.busyRetries)
            return false;
        QTimer::singleShot(config.limits.busyRetryDelay, q, [this, matched, request, again, attempt] {
            if (again->connected())
                handle(matched, request, again, attempt + 1);
        });
        return true;
    });
    switch (matched.kind) {
    case Kind::StartSession:
        return visitorRoutes->start(request, reply);
    case Kind::ListMessages:
        return visitorRoutes->list(matched.sessionId, request, reply);
    case Kind::SendMessage:
        return visitorRoutes->send(matched.sessionId, request, reply);
    case Kind::Agent:
        return agentRoutes->handle(matched.rest, request, replyPtr);
    case Kind::SocketWithoutUpgrade:
        return replyDetail(reply, 426, QStringLiteral("此地址只接受 WebSocket 连接"));
    case Kind::WrongMethod:
        return replyDetail(reply, 405, QStringLiteral("不支持的请求方法"));
    case Kind::NotFound:
        return replyDetail(reply, 404, QStringLiteral("接口不存在"));
    }
}

bool Server::Private::acceptUpgrade(const HttpRequest& request) const {
    observe(request);
    return !faults.refuseUpgrades &&
           request.segments ==
               QStringList{QStringLiteral("v1"), QStringLiteral("ws"), QStringLiteral("visitor")};
}

std::expected<std::unique_ptr<Server>, QString> Server::start(Config config) {
    keepTokensOutOfLogs();
    if (config.dataDir.isEmpty())
        return std::unexpected(QStringLiteral("no data directory given"));
    const QDir dataDir(config.dataDir);
    if (auto prepared = prepareDataDir(dataDir.path()); !prepared)
        return std::unexpected(prepared.error());
    if (config.certPath.isEmpty() != config.keyPath.isEmpty())
        return std::unexpected(QStringLiteral("give both a certificate and its key, or neither"));

    auto d = std::make_unique<Private>();
    if (config.certPath.isEmpty()) {
        auto certs = ensureDevCertificates(dataDir.filePath(QStringLiteral("certs")));
        if (!certs)
            return std::unexpected(certs.error());
        config.certPath = certs->serverCertPath;
        config.keyPath = certs->serverKeyPath;
        d->caCertPath = certs->caCertPath;
    }
    const auto tls = tlsFrom(config.certPath, config.keyPath);
    if (!tls)
        return std::unexpected(tls.error());

    d->agentTokenPath = dataDir.filePath(QStringLiteral("agent-token"));
    const auto agentToken = ensureAgentToken(d->agentTokenPath);
    if (!agentToken)
        return std::unexpected(agentToken.error());

    if (auto opened =
            d->store.open(dataDir.filePath(QStringLiteral("seat8426.db")), config.limits.storeBusyTimeout);
        !opened)
        return std::unexpected(opened.error());
    QList<SeatConfig> seats;
    if (!config.seatsFile.isEmpty()) {
        auto loaded = loadSeatsFile(config.seatsFile);
        if (!loaded)
            return std::unexpected(loaded.error());
        seats = *loaded;
    }
    if (config.demo)
        seats += demoSeats();
    seats += config.seats;
    for (const SeatConfig& seat : seats)
        if (auto added = applySeat(d->store, seat); !added)
            return std::unexpected(added.error());

    d->config = config;
    const auto pongTimeout = config.pingInterval * 2;
    d->conversations = std::make_unique<Conversations>(d->store, d->config.limits);
    d->sockets =
        std::make_unique<VisitorSockets>(d->store, d->config.limits, config.pingInterval, pongTimeout);
    d->visitorRoutes = std::make_unique<SessionRoutes>(*d->conversations, d->config);
    d->agentRoutes = std::make_unique<AgentRoutes>(*d->conversations, *agentToken);
    if (config.demo)
        d->demoAgent =
            std::make_unique<DemoAgent>(*d->conversations, QStringLiteral("demo"), config.demoReplyDelay);

    Private* p = d.get();
    d->front = std::make_unique<HttpFront>(
        [p](HttpRequest request, const ReplyPtr& reply) { p->onRequest(std::move(request), reply); },
        [p](const HttpRequest& request) { return p->acceptUpgrade(request); }, d->config.limits);
    d->port = d->front->listen(config.address, config.port, *tls);
    if (d->port == 0)
        return std::unexpected(
            QStringLiteral("cannot listen on %1 port %2").arg(config.address.toString()).arg(config.port));

    std::unique_ptr<Server> server(new Server(std::move(d)));
    // Where the agent command finds this server.
    QSaveFile endpoint(dataDir.filePath(QStringLiteral("server.json")));
    if (endpoint.open(QIODevice::WriteOnly)) {
        endpoint.write(jsonBytes({{QStringLiteral("host_port"), server->hostPort()},
                                  {QStringLiteral("ca_file"), server->caCertPath()}}));
        endpoint.commit();
    }
    return server;
}

Server::Server(std::unique_ptr<Private> dd)
    : d(std::move(dd)) {
    d->q = this;
    Conversations* conversations = d->conversations.get();
    VisitorSockets* sockets = d->sockets.get();
    connect(conversations, &Conversations::messageCreated, sockets, &VisitorSockets::announce);
    connect(conversations, &Conversations::sessionClosed, sockets, &VisitorSockets::announceClosed);
    connect(conversations, &Conversations::messageCreated, this, &Server::messageCreated);
    connect(conversations, &Conversations::sessionOpened, this, &Server::sessionOpened);
    connect(conversations, &Conversations::sessionClosed, this, &Server::sessionClosed);
    connect(sockets, &VisitorSockets::opened, this, &Server::socketOpened);
    connect(sockets, &VisitorSockets::closed, this, &Server::socketClosed);
    connect(sockets, &VisitorSockets::textReceived, this, &Server::textFrameReceived);
    connect(d->front.get(), &HttpFront::newWebSocket, sockets,
            [sockets](WsConnection* socket) { sockets->adopt(std::unique_ptr<WsConnection>(socket)); });
}

Server::~Server() {
    // Stop taking connections before the parts they would reach go away.
    d->front.reset();
    d->demoAgent.reset();
    d->sockets.reset();
}

quint16 Server::port() const {
    return d->port;
}

QString Server::hostPort() const {
    const QHostAddress& address = d->config.address;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return host + u':' + QString::number(d->port);
}

QString Server::caCertPath() const {
    return d->caCertPath;
}

QString Server::dataDir() const {
    return d->config.dataDir;
}

QString Server::agentTokenPath() const {
    return d->agentTokenPath;
}

const Config& Server::config() const {
    return d->config;
}

std::expected<void, QString> Server::setSeat(const SeatConfig& seat) {
    return applySeat(d->store, seat);
}

std::expected<void, QString> Server::setOffDuty(const QString& seatCode, bool offDuty) {
    const auto changed = d->store.setOffDuty(normalizeSeatCode(seatCode), offDuty);
    if (!changed)
        return std::unexpected(changed.error());
    if (!*changed)
        return std::unexpected(textError(Fault::UnknownSeat));
    return {};
}

// The in-process view reads "none" when the store cannot answer.
std::optional<SeatConfig> Server::seat(const QString& seatCode) const {
    return d->store.seat(normalizeSeatCode(seatCode)).value_or(std::nullopt);
}

QList<SeatConfig> Server::seats() const {
    return d->store.seats().value_or(QList<SeatConfig>());
}

std::optional<SessionInfo> Server::session(const QString& sessionId) const {
    return d->store.session(sessionId).value_or(std::nullopt);
}

std::optional<SessionInfo> Server::openSession(const QString& deviceFp, const QString& seatCode) const {
    return d->store.openSession(deviceFp, normalizeSeatCode(seatCode)).value_or(std::nullopt);
}

std::optional<SessionInfo> Server::latestSession(const QString& deviceFp, const QString& seatCode) const {
    return d->store.latestSession(deviceFp, normalizeSeatCode(seatCode)).value_or(std::nullopt);
}

QList<SessionInfo> Server::sessions(bool openOnly) const {
    return d->store.sessions(openOnly).value_or(QList<SessionInfo>());
}

QList<MessageRecord> Server::messages(const QString& sessionId, const QString& afterId) const {
    return d->store.messages(sessionId, afterId).value_or(QList<MessageRecord>());
}

void Server::failStore(bool failing) {
    d->store.setFailing(failing);
}

std::expected<MessageRecord, QString> Server::agentSay(const QString& sessionId, const QString& text) {
    return withText(d->conversations->agentPost(sessionId, text));
}

std::expected<MessageRecord, QString> Server::agentAttach(const QString& sessionId, const QString& fileName,
                                                          const QString& fileUrl, const QString& text) {
    return withText(d->conversations->agentPost(sessionId, text, fileName, fileUrl));
}

std::expected<MessageRecord, QString> Server::systemSay(const QString& sessionId, const QString& text) {
    return withText(d->conversations->systemPost(sessionId, text));
}

std::expected<void, QString> Server::closeSession(const QString& sessionId) {
    const auto closed = d->conversations->close(sessionId);
    if (!closed)
        return std::unexpected(textError(closed.error()));
    return {};
}

void Server::failNext(Route route, int count, const FaultAnswer& answer) {
    d->faults.failNext(route, count, answer);
}

void Server::failNext(Route route, int count, int status, const QByteArray& body, const HeaderPairs& headers,
                      std::chrono::milliseconds delay) {
    failNext(route, count, FaultAnswer{status, headers, body, delay, false});
}

void Server::delayNext(Route route, int count, std::chrono::milliseconds delay) {
    failNext(route, count, FaultAnswer{0, {}, {}, delay, false});
}

void Server::dropNext(Route route, int count) {
    failNext(route, count, FaultAnswer{0, {}, {}, {}, true});
}

void Server::clearFaults() {
    d->faults.clear();
}

void Server::refuseUpgrades(bool refuse) {
    d->faults.refuseUpgrades = refuse;
}

int Server::dropSockets(const QString& sessionId) {
    return d->sockets->drop(sessionId);
}

int Server::closeSockets(const QString& sessionId, int closeCode, const QString& reason) {
    return d->sockets->close(sessionId, closeCode, reason);
}

int Server::pushText(const QString& sessionId, const QString& text) {
    return d->sockets->sendText(sessionId, text);
}

int Server::pushBinary(const QString& sessionId, const QByteArray& data) {
    return d->sockets->sendBinary(sessionId, data);
}

int Server::pushEvent(const QString& sessionId, const QString& event, const QJsonObject& data) {
    return d->sockets->sendText(sessionId, eventText(event, data));
}

int Server::openSocketCount(const QString& sessionId) const {
    return d->sockets->count(sessionId);
}

int Server::openSocketCount() const {
    return d->sockets->count();
}

} // namespace seatserver
