/*
 * Runs the server as a child process in a temporary directory and speaks to its agent API over
 * HTTPS. start() must succeed before the other calls: it writes the seat list, launches the
 * process, then reads back the address, CA certificate and token that the server leaves in its
 * data directory. Those feed call(), through which the session and message methods go, turning a
 * failed request into an empty or false result.
 */
#include "LocalService.h"

#include "Desktop.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <csignal>
#include <sys/types.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// A file that is absent or unreadable reads as empty, so start() can poll for one the server has
// yet to write.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

LocalService::~LocalService() {
    stop(server_);
}

bool LocalService::start(const QString& serverBinary, const QList<SeatConfig>& seats) {
    if (!dir_.isValid())
        return false;
    QJsonArray seatList;
    for (const SeatConfig& seat : seats)
        seatList.append(QJsonObject{{QStringLiteral("code"), seat.code},
                                    {QStringLiteral("name"), seat.name},
                                    {QStringLiteral("off_duty"), seat.offDuty}});
    const QString seatsPath = dir_.filePath(QStringLiteral("seats.json"));
    QFile seatsFile(seatsPath);
    if (!seatsFile.open(QIODevice::WriteOnly) || seatsFile.write(QJsonDocument(seatList).toJson()) < 0)
        return false;
    // Closing flushes the buffered JSON, so the server finds the whole list when it starts.
    seatsFile.close();

    const QString data = dir_.filePath(QStringLiteral("server"));
    server_.setProgram(serverBinary);
    // Port 0 lets the system pick a free port, which is why the real one has to be read back from
    // server.json.
    server_.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                          data, QStringLiteral("--seats"), seatsPath});
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(5000))
        return false;
    // server.json names the port once the server listens.
    const QString endpointPath = data + QStringLiteral("/server.json");
    QJsonObject endpoint;
    // The wait also ends when the process has exited, so a server that fails early does not cost
    // the full 15 seconds. A half-written file parses to an empty object and is read again on the
    // next round.
    const bool listening = waitUntil(
        [&] {
            endpoint = QJsonDocument::fromJson(readFile(endpointPath)).object();
            return !endpoint.value(QStringLiteral("host_port")).toString().isEmpty() ||
                   server_.state() == QProcess::NotRunning;
        },
        15s);
    // The wait holds for an exited server too, so the state decides which of the two happened.
    if (!listening || server_.state() == QProcess::NotRunning)
        return false;
    hostPort_ = endpoint.value(QStringLiteral("host_port")).toString();
    caFile_ = endpoint.value(QStringLiteral("ca_file")).toString();
    agentToken_ = readFile(data + QStringLiteral("/agent-token")).trimmed();
    tls_ = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities, so the server's certificate is checked against this
    // run's CA file.
    tls_.setCaCertificates(QSslCertificate::fromPath(caFile_));
    // One authenticated request shows that address, certificate and token work together before a
    // test relies on them.
    return !agentToken_.isEmpty() && call("GET", QStringLiteral("/v1/agent/seats")).has_value();
}

bool LocalService::pause() {
    // processId() is 0 when nothing runs, and kill(0, ...) would signal the test's own process
    // group; the state check prevents that. A frozen process still counts as Running, so resume()
    // passes the same check.
    return server_.state() == QProcess::Running &&
           ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP) == 0;
}

bool LocalService::resume() {
    return server_.state() == QProcess::Running &&
           ::kill(static_cast<pid_t>(server_.processId()), SIGCONT) == 0;
}

// Gives nothing on a timeout, a network error or an HTTP error status. A reply that is not a JSON
// object still counts as success and comes back as an empty object.
std::optional<QJsonObject> LocalService::call(const QByteArray& method, const QString& path,
                                              const QJsonObject& body) {
    QNetworkRequest request(QUrl(QStringLiteral("https://") + hostPort_ + path));
    request.setSslConfiguration(tls_);
    request.setRawHeader("Authorization", "Bearer " + agentToken_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(10000);
    const QByteArray payload =
        method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(network_.sendCustomRequest(request, method, payload));
    if (!waitUntil([&] { return reply->isFinished(); }, 10s) || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// An empty array can mean no sessions or a failed request; callers that poll just ask again.
QJsonArray LocalService::sessions(const QString& seat) {
    const auto answer = call("GET", QStringLiteral("/v1/agent/sessions?seat=") + seat);
    return answer ? answer->value(QStringLiteral("items")).toArray() : QJsonArray();
}

QJsonArray LocalService::messages(const QString& sessionId) {
    const auto answer = call("GET", QStringLiteral("/v1/agent/sessions/%1/messages").arg(sessionId));
    return answer ? answer->value(QStringLiteral("items")).toArray() : QJsonArray();
}

bool LocalService::say(const QString& sessionId, const QString& text) {
    return call("POST", QStringLiteral("/v1/agent/sessions/%1/messages").arg(sessionId),
                {{QStringLiteral("text"), text}})
        .has_value();
}

bool LocalService::close(const QString& sessionId) {
    return call("POST", QStringLiteral("/v1/agent/sessions/%1/close").arg(sessionId)).has_value();
}

QStringList LocalService::texts(const QString& sessionId, const QString& role) {
    QStringList found;
    for (const QJsonValue& item : messages(sessionId))
        if (item[QStringLiteral("role")].toString() == role)
            found.append(item[QStringLiteral("text")].toString());
    return found;
}

} // namespace e2e
