/*
 * Builds the whole server in one data directory, runs it, and gives the owner's thread a direct
 * way into it. start opens the store and the two worker connections, then builds the parts that
 * use them, and listens last; a failure up to that point returns its text and discards what was
 * built. Wire events are posted to inbox and run on the owner's thread, through the router or the
 * sockets, while the public calls reach the same store, conversations and faults without a network
 * request. Teardown runs the other way: the threads stop before the objects they post to.
 */
#include "Server.h"

#include "AgentRoutes.h"
#include "Committer.h"
#include "Conversations.h"
#include "DemoAgent.h"
#include "DevCertificates.h"
#include "FaultHooks.h"
#include "ListingReader.h"
#include "Normalize.h"
#include "Router.h"
#include "Seats.h"
#include "Store.h"
#include "Tokens.h"
#include "VisitorSockets.h"
#include "Wire.h"
#include "WriteGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace seatserver {
namespace {

// Start-up and setSeat both add seats through here, so both store a normalised code and a name.
// The code as given is kept for the error text.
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
        // Either write bit is enough to refuse: mode 0775 fails on the group's, while 0755 passes.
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

// The owner's side of the boundary: values from the wire's threads are posted
// to the thread that called start(), where the routes, the sockets' state and
// the store live; answers and frames go back through the wire's handles.
struct Server::Private : WireOwner {
    // Members are destroyed from the bottom up, so a part may refer to those declared above it:
    // the router keeps a reference to these limits, and the workers post to inbox.
    Config config;
    QString caCertPath;
    QString agentTokenPath;
    WriteGate writeGate; // the store's and the committer's connections take turns
    Store store;         // the owner's connection: reads, and the writes other than sends
    std::unique_ptr<Conversations> conversations;
    std::unique_ptr<VisitorSockets> sockets;
    std::unique_ptr<Router> router;
    std::unique_ptr<DemoAgent> demoAgent;
    FaultHooks faults;
    QObject inbox; // on the owner's thread: what the wire and the committer post runs here
    std::unique_ptr<Committer> committer;  // stops before `inbox`, which it posts to, goes
    std::unique_ptr<ListingReader> reader; // likewise
    std::unique_ptr<Wire> wire;
    quint16 port = 0;
    Server* q = nullptr;

    // Queued even when the caller is on the owner's thread, so work runs in the order posted and
    // never inside the caller. Work still waiting when inbox is destroyed is discarded, which
    // keeps the captured this from being used late.
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(&inbox, std::move(work), Qt::QueuedConnection);
    }
    // Called from the wire's threads, so it only moves the values into the posted work; the reply
    // is created and the router entered on the owner's thread.
    void request(HttpRequest request, std::function<void(HttpAnswer)> answer,
                 std::shared_ptr<const std::atomic<bool>> open) override {
        post([this, request = std::move(request), answer = std::move(answer),
              open = std::move(open)]() mutable {
            router->handle(std::move(request),
                           std::make_shared<HttpReply>(std::move(answer), std::move(open)));
        });
    }
    void upgrade(HttpRequest request, std::shared_ptr<WsLink> link) override {
        post([this, request = std::move(request), link = std::move(link)] {
            // A refused upgrade still gets a full HTTP answer, 403 with a JSON detail, and the
            // sockets never hear of it.
            if (!router->acceptsUpgrade(request))
                return link->refuse(
                    {403,
                     {{"Content-Type", "application/json; charset=utf-8"}},
                     jsonBytes({{QStringLiteral("detail"), QStringLiteral("实时连接被拒绝")}}),
                     false});
            link->accept();
            sockets->adopt(link, request.target);
        });
    }
    void message(std::uint64_t socket, QByteArray payload, bool text) override {
        post(
            [this, socket, payload = std::move(payload), text] { sockets->received(socket, payload, text); });
    }
    void closed(std::uint64_t socket) override {
        post([this, socket] { sockets->gone(socket); });
    }
    void observe(const HttpRequest& request) const {
        if (q)
            Q_EMIT q->requestReceived({request.method, request.target, request.headers, request.body});
    }
};

std::expected<std::unique_ptr<Server>, QString> Server::start(Config config) {
    if (config.dataDir.isEmpty())
        return std::unexpected(QStringLiteral("no data directory given"));
    const QDir dataDir(config.dataDir);
    if (auto prepared = prepareDataDir(dataDir.path()); !prepared)
        return std::unexpected(prepared.error());
    if (config.certPath.isEmpty() != config.keyPath.isEmpty())
        return std::unexpected(QStringLiteral("give both a certificate and its key, or neither"));

    auto d = std::make_unique<Private>();
    // Without a given certificate the development one is used, and its paths are written back to
    // config, which the listen call reads below. caCertPath is set only here, so it stays empty
    // otherwise.
    if (config.certPath.isEmpty()) {
        auto certs = ensureDevCertificates(dataDir.filePath(QStringLiteral("certs")));
        if (!certs)
            return std::unexpected(certs.error());
        config.certPath = certs->serverCertPath;
        config.keyPath = certs->serverKeyPath;
        d->caCertPath = certs->caCertPath;
    }
    d->agentTokenPath = dataDir.filePath(QStringLiteral("agent-token"));
    const auto agentToken = ensureAgentToken(d->agentTokenPath);
    if (!agentToken)
        return std::unexpected(agentToken.error());

    const QString database = dataDir.filePath(QStringLiteral("seat8426.db"));
    // Set before the store opens; the committer gets the same gate below, so the two connections
    // that write take turns on one object.
    d->store.setWriteGate(&d->writeGate);
    if (auto opened = d->store.open(database, config.limits.storeBusyTimeout); !opened)
        return std::unexpected(opened.error());
    QList<SeatConfig> seats;
    if (!config.seatsFile.isEmpty()) {
        auto loaded = loadSeatsFile(config.seatsFile);
        if (!loaded)
            return std::unexpected(loaded.error());
        seats = *loaded;
    }
    // Seats are applied in the order file, demo, config, and a later one replaces an earlier one
    // of the same normalised code: a "night" in config.seats overrides the demo's.
    if (config.demo)
        seats += demoSeats();
    seats += config.seats;
    for (const SeatConfig& seat : seats)
        if (auto added = applySeat(d->store, seat); !added)
            return std::unexpected(added.error());

    // Copied only after the certificate paths are filled in, and before the parts below are built:
    // the router keeps a reference to the limits in this copy, while the local config ends with
    // this function.
    d->config = config;
    // With a ping interval of 20 seconds the pong timeout is 40, so it spans two pings.
    const auto pongTimeout = config.pingInterval * 2;
    d->committer = std::make_unique<Committer>(d->config.limits, d->inbox);
    if (auto opened = d->committer->open(database, config.limits.storeBusyTimeout, d->writeGate); !opened)
        return std::unexpected(opened.error());
    d->reader = std::make_unique<ListingReader>(d->config.limits, d->inbox);
    if (auto opened = d->reader->open(database, config.limits.storeBusyTimeout); !opened)
        return std::unexpected(opened.error());
    d->conversations =
        std::make_unique<Conversations>(d->store, d->config.limits, d->committer.get(), d->reader.get());
    d->sockets =
        std::make_unique<VisitorSockets>(d->store, d->config.limits, config.pingInterval, pongTimeout);
    // The Private object stays at one address when its unique_ptr moves into the Server, so the
    // observer can hold this pointer.
    Private* p = d.get();
    d->router = std::make_unique<Router>(*d->conversations, d->config, *agentToken, d->faults, &d->inbox,
                                         [p](const HttpRequest& request) { p->observe(request); });
    if (config.demo)
        d->demoAgent =
            std::make_unique<DemoAgent>(*d->conversations, QStringLiteral("demo"), config.demoReplyDelay);

    // Listening comes last, since requests can arrive from then on. They wait in inbox until the
    // owner's event loop runs, by which time the constructor below has made the signal
    // connections.
    d->wire = std::make_unique<Wire>(d->config.limits, *d);
    const auto listening = d->wire->listen(config.address, config.port, config.certPath, config.keyPath);
    if (!listening)
        return std::unexpected(listening.error());
    d->port = *listening;

    std::unique_ptr<Server> server(new Server(std::move(d)));
    // Where the agent command finds this server.
    QSaveFile endpoint(dataDir.filePath(QStringLiteral("server.json")));
    // The server runs even if this file cannot be written. QSaveFile replaces the old file only at
    // commit, so a reader sees no half-written one.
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
    // All these objects live on one thread, so slots run directly and in the order connected: the
    // sockets announce a message or a closing before this object's own signal reaches the owner.
    connect(conversations, &Conversations::messageCreated, sockets, &VisitorSockets::announce);
    connect(conversations, &Conversations::sessionClosed, sockets, &VisitorSockets::announceClosed);
    connect(conversations, &Conversations::messageCreated, this, &Server::messageCreated);
    connect(conversations, &Conversations::sessionOpened, this, &Server::sessionOpened);
    connect(conversations, &Conversations::sessionClosed, this, &Server::sessionClosed);
    connect(sockets, &VisitorSockets::opened, this, &Server::socketOpened);
    connect(sockets, &VisitorSockets::closed, this, &Server::socketClosed);
    connect(sockets, &VisitorSockets::textReceived, this, &Server::textFrameReceived);
}

Server::~Server() {
    // The pool stops and its threads are joined before the parts they reach go
    // away; what they posted and this thread did not run yet goes with `inbox`.
    d->wire.reset();
    d->committer.reset();
    d->reader.reset();
    // Built on the conversations, so it goes while they still exist.
    d->demoAgent.reset();
    d->sockets.reset();
}

quint16 Server::port() const {
    return d->port;
}

QString Server::hostPort() const {
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 8443
    // becomes [::1]:8443.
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
    // Two failures are told apart: an error from the store passes on as it is, and a false result
    // is reported as an unknown seat.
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

// A failing store reads as an empty list here and in the two lists below, so an empty result does
// not prove that nothing is stored.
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

// The store, the committer and the reader each have a connection of their own, so the switch has
// to reach all three.
void Server::failStore(bool failing) {
    d->store.setFailing(failing);
    d->committer->setFailing(failing);
    d->reader->setFailing(failing);
}

void Server::holdSends(bool held) {
    d->committer->hold(held);
}

int Server::queuedSends() const {
    return d->committer->queued();
}

int Server::sendCommits() const {
    return d->committer->commits();
}

// Goes straight to the conversations, past the router, so no fault queued for a route applies; the
// messageCreated connection made in the constructor carries the message to the sockets.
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
    // FaultAnswer is filled by position, with headers before body; the last value is the
    // connection drop.
    failNext(route, count, FaultAnswer{status, headers, body, delay, false});
}

// Status 0 makes the router handle the request normally once the delay has passed.
void Server::delayNext(Route route, int count, std::chrono::milliseconds delay) {
    failNext(route, count, FaultAnswer{0, {}, {}, delay, false});
}

// The router checks the drop flag before the status, so the 0 here does not lead to normal
// handling.
void Server::dropNext(Route route, int count) {
    failNext(route, count, FaultAnswer{0, {}, {}, {}, true});
}

// Unlike the faults above, this one is taken in the visitor routes when they are about to answer,
// so the work is already done.
void Server::loseNextAnswers(Route route, int count) {
    d->faults.loseAnswers(route, count);
}

void Server::clearFaults() {
    d->faults.clear();
}

// Read at each upgrade request, so sockets already open stay open.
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
