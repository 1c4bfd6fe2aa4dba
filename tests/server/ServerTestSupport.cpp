/*
 * Runs a real server inside the test and talks to it over HTTPS and WebSocket as a visitor would.
 * Harness builds the configuration and owns the server; Client sends one request at a time and
 * blocks for its answer; Socket records what the server pushes to one session. A test usually
 * starts a session through Client and hands the id and token from that answer to list(), send() or
 * a Socket. Waiting goes through QSignalSpy, which keeps the event loop running meanwhile.
 */
#include "ServerTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <QUrl>
#include <TestCertificates.h>

namespace servertest {

QSslConfiguration trustingRunCa() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(testing::runCertificates().caCertPath));
    return tls;
}

Harness::Harness(std::function<void(seatserver::Config&)> tweak)
    : m_dir(std::make_unique<QTemporaryDir>()) {
    config.dataDir = m_dir->path();
    config.certPath = testing::runCertificates().serverCertPath;
    config.keyPath = testing::runCertificates().serverKeyPath;
    config.seats = {
        {QStringLiteral("k9"), QStringLiteral("客服小李"), false, {}},
        {QStringLiteral("off"), QStringLiteral("值班"), true, QStringLiteral("现在下班了，请留言。")}};
    config.pingInterval = std::chrono::seconds(30);
    // Runs after the defaults are set, so a test can replace any of them, and before the start, so
    // the server sees the result.
    if (tweak)
        tweak(config);
    restart();
}

void Harness::restart() {
    // The old server goes first, so that two never work on the same data directory. References
    // taken from server() before this are dangling afterwards. The public config is read again, so
    // changes made to it since the last start take effect.
    m_server.reset();
    auto started = seatserver::Server::start(config);
    if (!started)
        qFatal("server did not start: %s", qPrintable(started.error()));
    m_server = std::move(*started);
}

// Copies the address as text and keeps no hold on the server. If a restart brings it up at another
// address, a new Client is needed.
Client::Client(seatserver::Server& server)
    : m_hostPort(server.hostPort()) {}

Client::Client(QString hostPort)
    : m_hostPort(std::move(hostPort)) {}

QString Client::origin() const {
    return QStringLiteral("https://") + m_hostPort;
}

Answer Client::request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers) {
    // Strict mode does not repair a malformed URL, so callers encode ids and other values with
    // segment() first.
    QNetworkRequest request(QUrl(origin() + pathAndQuery, QUrl::StrictMode));
    request.setSslConfiguration(trustingRunCa());
    request.setTransferTimeout(20000);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished would not signal again, so that is checked before the
    // wait. After a timeout the method only warns and goes on; without a response the status is 0.
    if (!reply->isFinished() && !finished.wait(20000))
        qWarning("request %s %s timed out", method.constData(), qPrintable(pathAndQuery));
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // A body that is no JSON object leaves json empty; the raw bytes stay in body.
    answer.json = QJsonDocument::fromJson(answer.body).object();
    answer.error = reply->error();
    // Names are stored in lower case because Answer::header() looks them up that way. When a name
    // comes twice, the later value replaces the earlier one.
    for (const auto& [name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    return answer;
}

QByteArray Client::startBody(const QString& seat, const QString& deviceFp, bool forceNew) {
    return QJsonDocument(QJsonObject{{QStringLiteral("slug"), QStringLiteral("8426lun")},
                                     {QStringLiteral("name"), QStringLiteral("App访客")},
                                     {QStringLiteral("agent_code"), seat},
                                     {QStringLiteral("device_fp"), deviceFp},
                                     {QStringLiteral("force_new"), forceNew},
                                     {QStringLiteral("from_host"), QStringLiteral("seat8426-ios")}})
        .toJson(QJsonDocument::Compact);
}

Answer Client::startSession(const QString& seat, const QString& deviceFp, bool forceNew) {
    return request("POST", QStringLiteral("/v1/visitor/sessions"), startBody(seat, deviceFp, forceNew));
}

// Gives an empty value if the token file cannot be opened. The prefix is 7 bytes long, which tests
// rely on when they cut it off to get the bare token.
QByteArray bearer(seatserver::Server& server) {
    QFile file(server.agentTokenPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return "Bearer " + file.readAll().trimmed();
}

// Does not check the status: a refused start shows as an empty id and token, since missing JSON
// entries read as empty strings.
Visitor startVisitor(Client& client, const QString& device) {
    const Answer start = client.startSession(QStringLiteral("k9"), device);
    return {start.sessionId(), start.token()};
}

// Encodes separators too, so "a/b" becomes "a%2Fb" and stays one path segment or one query value.
QString segment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

Answer Client::list(const QString& sessionId, const QString& token, const QString& after) {
    QString path = QStringLiteral("/v1/visitor/sessions/%1/messages").arg(segment(sessionId));
    if (!after.isEmpty())
        path += QStringLiteral("?after=") + segment(after);
    return request("GET", path, {}, {{"X-Visitor-Token", token.toUtf8()}});
}

Answer Client::send(const QString& sessionId, const QString& token, const QString& text,
                    const QString& clientMsgId) {
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("text"), text},
                                                      {QStringLiteral("msg_type"), QStringLiteral("text")},
                                                      {QStringLiteral("client_msg_id"), clientMsgId}})
                                .toJson(QJsonDocument::Compact);
    return request("POST", QStringLiteral("/v1/visitor/sessions/%1/messages").arg(segment(sessionId)), body,
                   {{"X-Visitor-Token", token.toUtf8()}});
}

Socket::Socket(seatserver::Server& server, const QString& sessionId, const QString& token) {
    socket.setSslConfiguration(trustingRunCa());
    // Connected before open(), so that no frame can arrive unrecorded.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                     [this](const QString& text) { frames.append(text); });
    const QUrl url(QStringLiteral("wss://%1/v1/ws/visitor?session_id=%2&visitor_token=%3")
                       .arg(server.hostPort(), segment(sessionId), segment(token)));
    socket.open(url);
}

Socket::~Socket() {
    // Drops the connection without a closing handshake, while the list the handler writes to still
    // exists.
    socket.abort();
}

bool Socket::waitConnected() {
    if (socket.state() == QAbstractSocket::ConnectedState)
        return true;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    return connected.wait(10000);
}

bool Socket::waitClosed() {
    // Also true for a socket that never got a connection.
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    return disconnected.wait(10000);
}

std::optional<QJsonObject> Socket::waitEvent(const QString& event, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        // m_seen lives on between calls, and frames passed over are not looked at again. With
        // hello, message, message recorded, the first wait for "message" returns the second frame
        // and the next wait returns the third; a wait for "hello" after that finds nothing old.
        for (; m_seen < frames.size(); ++m_seen) {
            const QJsonObject object = QJsonDocument::fromJson(frames.at(m_seen).toUtf8()).object();
            if (object.value(QStringLiteral("event")).toString() == event) {
                ++m_seen;
                return object;
            }
        }
        // Checked only after the frames have been gone through, so one that arrived during the
        // last wait still counts.
        if (clock.elapsed() > timeoutMs)
            return std::nullopt;
        QSignalSpy next(&socket, &QWebSocket::textMessageReceived);
        if (m_seen == frames.size())
            next.wait(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
    }
}

QStringList Socket::events() const {
    QStringList names;
    // A frame that is not a JSON object adds an empty name, which keeps the positions equal to
    // those in frames. The place reached by waitEvent() does not move.
    for (const QString& frame : frames)
        names.append(
            QJsonDocument::fromJson(frame.toUtf8()).object().value(QStringLiteral("event")).toString());
    return names;
}

QStringList idsOf(const QJsonObject& answer, const char* key) {
    QStringList ids;
    // A missing key gives an empty list. An entry without a text id adds an empty string, so the
    // size is still the number of entries.
    for (const QJsonValue& item : answer.value(QLatin1String(key)).toArray())
        ids.append(item.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace servertest
