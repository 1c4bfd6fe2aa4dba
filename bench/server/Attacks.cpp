// Attack benchmark of seat8426-server on loopback: the server runs as its own
// process and meets, one at a time, a big request body, a big WebSocket frame,
// a client that sends junk and never reads, pings from peers that never read,
// one greedy session's 4,110 sockets, 3,000 idle TLS connections, 2,000
// slowloris heads, 2,000 TLS handshakes then closes, 3,000 half-open
// connections and 2,000 session starts, then the store's load: sends back to
// back from one connection and from 128 on 16 addresses, and one and 48
// connections re-reading a 1,000-message history of 4,000-character texts.
// The attackers come from 127.0.0.2 (and up to 127.0.0.17), the visitors
// from 127.0.0.1. For each it prints the server's peak RSS, a
// normal visitor's poll latency p99 while the attack runs (beside a baseline
// without one), how long a fresh visitor waits for its first answer during
// the attack, and whether the listener still accepts afterwards, against the
// goals.
//
//   bench_attacks [--seconds 8] [--server PATH] [--only TEXT]
//
// Every loop is bounded in count and time; all traffic stays on 127.0.0.1.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <common/Measure.h>
#include <common/Wait.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr double rssGoalMiB = 300;
constexpr double p99GoalMs = 100;
constexpr double freshGoalMs = 1000;

// The attackers' own loopback address, and the 16 of the attacks from many.
const QHostAddress attacker(QStringLiteral("127.0.0.2"));
QHostAddress attackerNumber(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + n % 16));
}

// The history the re-reading attacks read: 1,000 texts of 4,000 characters
// (12 KB of UTF-8 each), some 12 MiB of JSON a listing.
constexpr int historyMessages = 1000;
constexpr int historyCharacters = 4000;

// A normal visitor polling its messages back to back, on a thread of its own
// so that the attackers' work does not delay its clock.
class Visitor : public QObject {
public:
    // Has to run on the visitor's thread, because a QNetworkAccessManager belongs to the thread
    // that creates it. A new manager for each attack also means that no connection to the previous
    // server process is reused.
    void start(QString url, QByteArray token, QSslConfiguration tls) {
        m_url = std::move(url);
        m_token = std::move(token);
        m_tls = std::move(tls);
        m_network = std::make_unique<QNetworkAccessManager>();
        m_running = true;
        poll();
    }
    // Called on the visitor's thread too, so m_running needs no lock. A request under way still
    // finishes, but poll then returns without sending another. The samples are moved out, which
    // leaves the list empty for the next attack.
    std::vector<double> stop() {
        m_running = false;
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_latency, {});
    }

private:
    // Keeps one request under way at a time: each answer schedules the next poll. Slow answers
    // therefore also lower the number of samples.
    void poll() {
        if (!m_running)
            return;
        QNetworkRequest request{QUrl(m_url)};
        request.setSslConfiguration(m_tls);
        request.setRawHeader("X-Visitor-Token", m_token);
        request.setTransferTimeout(5000);
        // Captured by value in the handler below, so each request carries its own start time.
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = m_network->get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, clock] {
            reply->deleteLater();
            // Without an HTTP answer the attribute is invalid and converts to 0. Such a failure
            // can come back within a millisecond, and recording its real duration would make a
            // dead server look fast.
            const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
            {
                QMutexLocker lock(&m_mutex);
                m_latency.push_back(ok ? double(clock.nsecsElapsed()) / 1e6
                                       : 5000.0); // a failure counts as the time-out
            }
            // The short pause goes through the event loop, so a connection that is refused at once
            // does not turn into a busy loop.
            QTimer::singleShot(20, this, [this] { poll(); });
        });
    }

    QString m_url;
    QByteArray m_token;
    QSslConfiguration m_tls;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_running = false;
    QMutex m_mutex;
    std::vector<double> m_latency;
};

class Bench {
public:
    Bench(QString serverExe, int seconds, QString only)
        : m_serverExe(std::move(serverExe))
        , m_seconds(seconds)
        , m_only(std::move(only)) {
        m_visitorThread.start();
        m_visitor.moveToThread(&m_visitorThread);
    }
    // The thread must have ended before the members are destroyed, since destroying a running
    // QThread aborts the program. After wait, m_visitor can be destroyed from this thread.
    ~Bench() {
        stopServer();
        m_visitorThread.quit();
        m_visitorThread.wait();
    }
    int run();

private:
    struct Attack {
        const char* name;
        std::function<void()> begin; // opens the attack's connections; they stay until `end`
        QStringList serverArguments = {};
        std::function<bool()> prepare = {}; // before the visitor polls; false: could not
        bool sends = false;                 // counts the attackers' acknowledged sends
    };
    // A visitor session the attackers use.
    struct Session {
        QString id;
        QString token;
    };
    bool startServer(const QStringList& arguments);
    void stopServer();
    bool startSession();
    std::unique_ptr<QSslSocket> connectTls(bool waitEncrypted = true, const QHostAddress& from = attacker);
    std::unique_ptr<QSslSocket> upgrade();
    QByteArray upgradeRequest(const QString& sessionId, const QString& token) const;
    bool accepting(double* elapsedMs = nullptr);
    // Opens `total` attacker connections, at most `concurrent` under way at
    // once; `open` starts one and calls `done` when it has done its part.
    void pump(int total, int concurrent, std::function<void(std::function<void()> done)> open);
    void runAttack(const Attack& attack);
    void bigBody();
    void bigFrame();
    void unreadFlood(const QByteArray& frame);
    void idleConnections(int count);
    void slowloris(int count);
    void greedySession(int count);
    void handshakesThenClose(int count);
    void halfOpen(int count);
    void sessionStarts(int count);
    QList<Session> startSessions(int count, const QString& devicePrefix);
    // A connection from `from` that keeps `depth` copies of `request` under
    // way: each answer read in full sends the next. `answered` gets each status.
    void requestLoop(const QHostAddress& from, const QByteArray& request, int depth,
                     std::function<void(int status)> answered);
    static QByteArray sendRequest(const Session& session, const QString& text);
    static QByteArray listRequest(const Session& session);
    void sendersFrom(int connections, int addresses);
    bool fillHistory();
    void rereaders(int connections);
    qint64 storedOf(const QList<Session>& sessions);
    // Fills the connection table from 16 addresses, `perAddress` each; every
    // connection writes `data` once its TLS is up, and holds.
    void fillTable(int perAddress, const QByteArray& data);
    // 16 addresses of `perAddress` WebSockets, each holding all but a byte of a 64 KiB message.
    void socketsHolding(int perAddress);
    void row(const QString& figure, const QString& value, const QString& goal, bool met);

    QString m_serverExe;
    int m_seconds;
    QString m_only; // runs only the attacks whose name contains it
    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
    QSslConfiguration m_tls;
    QString m_sessionId;
    QString m_token;
    std::vector<std::unique_ptr<QSslSocket>> m_attackers;
    std::vector<std::unique_ptr<QTcpSocket>> m_halfOpen;
    std::vector<std::shared_ptr<std::function<void()>>> m_pumps;
    QList<Session> m_attackSessions; // of the store attacks
    qint64 m_acknowledged = 0;       // their sends answered 200
    Visitor m_visitor;
    QThread m_visitorThread;
    bool m_allMet = true;
};

bool Bench::startServer(const QStringList& arguments) {
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString seats = m_dir.filePath(QStringLiteral("seats.json"));
    QFile file(seats);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write(R"([{"code":"bench","name":"压测坐席"}])");
    file.close();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(m_serverExe, QStringList({QStringLiteral("--data"), data, QStringLiteral("--listen"),
                                             QStringLiteral("127.0.0.1:%1").arg(m_port),
                                             QStringLiteral("--seats"), seats}) +
                                    arguments);
    if (!m_server.waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    while (!out.contains("listening") && wait.elapsed() < 20000 && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        out += m_server.readAllStandardOutput();
    }
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setCaCertificates(QSslCertificate::fromPath(data + QStringLiteral("/certs/ca.pem")));
    return out.contains("listening");
}

// Asks the process to end and kills it if it has not done so within 10 s. The last wait collects a
// killed process. The destructor can call this again, which the first check turns into nothing.
void Bench::stopServer() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

// Sets m_sessionId and m_token for the polling visitor, for accepting and for upgrade. If the
// request fails or times out, the answer parses to an empty object, the id is empty and the result
// is false.
bool Bench::startSession() {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions").arg(m_port)));
    request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("slug"), QStringLiteral("8426lun")},
                                  {QStringLiteral("name"), QStringLiteral("访客")},
                                  {QStringLiteral("agent_code"), QStringLiteral("bench")},
                                  {QStringLiteral("device_fp"), QStringLiteral("BENCHFP")},
                                  {QStringLiteral("force_new"), false},
                                  {QStringLiteral("from_host"), QStringLiteral("bench")}})
            .toJson(QJsonDocument::Compact);
    // Declared after the manager and so destroyed before it. The other way round, the manager
    // would delete the reply as its child and the pointer would delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    bench::runUntil([&] { return reply->isFinished(); }, 10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    m_sessionId = answer.value(QStringLiteral("session_id")).toString();
    m_token = answer.value(QStringLiteral("visitor_token")).toString();
    return !m_sessionId.isEmpty();
}

std::unique_ptr<QSslSocket> Bench::connectTls(bool waitEncrypted, const QHostAddress& from) {
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(m_tls);
    socket->bind(from);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    if (waitEncrypted)
        bench::runUntil(
            [&] { return socket->isEncrypted() || socket->state() == QAbstractSocket::UnconnectedState; },
            5000);
    return socket;
}

// The upgrade is plain text for a raw TLS socket, so the attacks can send frames that a regular
// WebSocket client would not produce. The token is percent-encoded because it travels in the query
// string.
QByteArray Bench::upgradeRequest(const QString& sessionId, const QString& token) const {
    return "GET /v1/ws/visitor?session_id=" + sessionId.toUtf8() +
           "&visitor_token=" + QUrl::toPercentEncoding(token) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Blocks until the blank line after the answer's headers, the closing of the socket, or 5 s. The
// status is not examined, and whatever was read along with the headers is dropped.
std::unique_ptr<QSslSocket> Bench::upgrade() {
    auto socket = connectTls();
    socket->write(upgradeRequest(m_sessionId, m_token));
    QByteArray head;
    bench::runUntil([&] { return (head += socket->readAll()).contains("\r\n\r\n") || !socket->isOpen(); },
                    5000);
    return socket;
}

// Builds a final WebSocket frame as a client sends it, with the mask bit set. For opcode 1 and
// "junk" the bytes are 0x81, 0x84, four zeros and the text, 10 in total. A non-zero declared
// replaces the payload's size in the header, so a frame can announce more than it carries.
QByteArray maskedFrame(quint8 opcode, const QByteArray& payload, quint64 declared = 0) {
    QByteArray out(1, char(0x80 | opcode));
    const quint64 length = declared ? declared : quint64(payload.size());
    if (length < 126) {
        out += char(0x80 | length);
    } else {
        // The code 127 says that a 64-bit big-endian length follows in bytes 2 to 9, hence the
        // resize to 10. For the big frame that length is 629,145,600.
        out += char(0x80 | 127);
        out.resize(10);
        qToBigEndian<quint64>(length, out.data() + 2);
    }
    out += QByteArray(4, '\0'); // a zero mask: the payload goes as it is
    return out + payload;
}

// `done`, called the first time the result is, and never again.
std::function<void()> onlyOnce(std::function<void()> done) {
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    return [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
}

// A fresh visitor (a new connection, so a new TLS handshake) asks for its messages.
bool Bench::accepting(double* elapsedMs) {
    QElapsedTimer clock;
    clock.start();
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(
        QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions/%2/messages").arg(m_port).arg(m_sessionId)));
    request.setSslConfiguration(m_tls);
    request.setRawHeader("X-Visitor-Token", m_token.toUtf8());
    // Shorter than the 15 s wait below, so a request that hangs ends by itself first.
    request.setTransferTimeout(10000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bench::runUntil([&] { return reply->isFinished(); }, 15000, 1);
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    // A failure is reported as the full 15 s, which misses the goal for a fresh visitor however
    // quickly the request failed.
    if (elapsedMs)
        *elapsedMs = ok ? double(clock.nsecsElapsed()) / 1e6 : 15000.0;
    return ok;
}

// Returns once the first batch is started; the rest follow while the caller runs the event loop.
// With 2,000 in total and 100 at once, 100 start here and each finished one makes room for
// another.
void Bench::pump(int total, int concurrent, std::function<void(std::function<void()> done)> open) {
    struct State {
        int started = 0;
        int running = 0;
    };
    // The counters are shared with the callbacks, which are still called after this function has
    // returned.
    auto state = std::make_shared<State>();
    auto next = std::make_shared<std::function<void()>>();
    *next = [=] {
        while (state->running < concurrent && state->started < total) {
            // Both counters go up before open is called, so the slot is already counted if the
            // connection finishes immediately.
            ++state->started;
            ++state->running;
            open([state, weak = std::weak_ptr<std::function<void()>>(next)] {
                --state->running;
                // The refill runs from the event loop and not inside done, so new sockets are not
                // opened from within the signal handler of the one that just finished.
                if (const auto again = weak.lock())
                    QTimer::singleShot(0, [again] { (*again)(); });
            });
        }
    };
    m_pumps.push_back(next);
    (*next)();
}

// One session of the attacker's own opens socket after socket and keeps them.
void Bench::greedySession(int count) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions").arg(m_port)));
    request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(
        request,
        R"({"slug":"8426lun","name":"x","agent_code":"bench","device_fp":"GREEDY","force_new":false,)"
        R"("from_host":"bench"})"));
    bench::runUntil([&] { return reply->isFinished(); }, 10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QByteArray upgradeText = upgradeRequest(answer.value(QStringLiteral("session_id")).toString(),
                                                  answer.value(QStringLiteral("visitor_token")).toString());
    pump(count, 100, [this, upgradeText](std::function<void()> done) {
        auto socket = connectTls(false);
        QSslSocket* raw = socket.get();
        const auto finish = onlyOnce(std::move(done));
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, upgradeText] { raw->write(upgradeText); });
        QObject::connect(raw, &QSslSocket::readyRead, raw, [raw, finish] {
            raw->readAll();
            finish();
        });
        QObject::connect(raw, &QSslSocket::disconnected, raw, finish);
        m_attackers.push_back(std::move(socket));
    });
}

void Bench::handshakesThenClose(int count) {
    // These sockets are not kept in m_attackers. Each closes as soon as it is encrypted and
    // deletes itself when disconnected, so the load is the handshakes and not the number of open
    // connections.
    pump(count, 100, [this](std::function<void()> done) {
        auto socket = connectTls(false);
        QSslSocket* raw = socket.get();
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw] { raw->disconnectFromHost(); });
        // deleteLater is needed because the handler runs inside a signal of the very socket it
        // disposes of.
        QObject::connect(raw, &QSslSocket::disconnected, raw, [raw, done] {
            raw->deleteLater();
            done();
        });
        (void)socket.release(); // deleted once closed
    });
}

// TCP connections that never begin their TLS handshake.
void Bench::halfOpen(int count) {
    // A plain QTcpSocket sends nothing of its own after connecting. The TCP connection alone
    // completes the opening, and keeping the socket in m_halfOpen holds it open.
    pump(count, 200, [this](std::function<void()> done) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(attacker);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), done);
        QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), done);
        m_halfOpen.push_back(std::move(socket));
    });
}

// Session starts from one address: 50 connections, each sending its share back to back.
void Bench::sessionStarts(int count) {
    const int connections = 50;
    for (int c = 0; c < connections; ++c) {
        auto socket = connectTls(false);
        QSslSocket* raw = socket.get();
        // 2,000 starts over 50 connections make 40 each. The division drops a remainder, so count
        // should be a multiple of 50.
        const int share = count / connections;
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, share, c] {
            QByteArray requests;
            for (int i = 0; i < share; ++i) {
                // The number differs for each request as long as a share stays below 1,000:
                // connection 3 with request 7 sends S3007. Repeated values would not stand for
                // separate devices.
                const QByteArray body =
                    R"({"slug":"8426lun","name":"x","agent_code":"bench","device_fp":"S)" +
                    QByteArray::number(c * 1000 + i) + R"(","force_new":false,"from_host":"bench"})";
                // The requests are joined and written in one go, without waiting for answers in
                // between. The length is computed for each body because the number in it varies in
                // width.
                requests += "POST /v1/visitor/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body;
            }
            raw->write(requests);
        });
        // The answers are read and dropped, so they do not pile up in this process.
        QObject::connect(raw, &QSslSocket::readyRead, raw, [raw] { raw->readAll(); });
        m_attackers.push_back(std::move(socket));
    }
}

QList<Bench::Session> Bench::startSessions(int count, const QString& devicePrefix) {
    QNetworkAccessManager network;
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions").arg(m_port)));
        request.setSslConfiguration(m_tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QByteArray body =
            QJsonDocument(
                QJsonObject{{QStringLiteral("slug"), QStringLiteral("8426lun")},
                            {QStringLiteral("name"), QStringLiteral("x")},
                            {QStringLiteral("agent_code"), QStringLiteral("bench")},
                            {QStringLiteral("device_fp"), QString(devicePrefix + QString::number(i))},
                            {QStringLiteral("force_new"), false},
                            {QStringLiteral("from_host"), QStringLiteral("bench")}})
                .toJson(QJsonDocument::Compact);
        replies.push_back(std::unique_ptr<QNetworkReply>(network.post(request, body)));
    }
    bench::runUntil(
        [&] {
            return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->isFinished(); });
        },
        30000);
    QList<Session> sessions;
    for (const auto& reply : replies) {
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QString id = answer.value(QStringLiteral("session_id")).toString();
        if (!id.isEmpty())
            sessions.append({id, answer.value(QStringLiteral("visitor_token")).toString()});
    }
    return sessions;
}

QByteArray Bench::sendRequest(const Session& session, const QString& text) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact);
    return "POST /v1/visitor/sessions/" + session.id.toUtf8() +
           "/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Visitor-Token: " +
           session.token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

QByteArray Bench::listRequest(const Session& session) {
    return "GET /v1/visitor/sessions/" + session.id.toUtf8() +
           "/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Visitor-Token: " + session.token.toUtf8() + "\r\n\r\n";
}

void Bench::requestLoop(const QHostAddress& from, const QByteArray& request, int depth,
                        std::function<void(int status)> answered) {
    auto socket = connectTls(false, from);
    QSslSocket* raw = socket.get();
    QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, request, depth] {
        for (int i = 0; i < depth; ++i)
            raw->write(request);
    });
    // Answers are counted by their status lines: the JSON bodies hold none.
    auto tail = std::make_shared<QByteArray>();
    QObject::connect(raw, &QSslSocket::readyRead, raw, [raw, request, tail, answered] {
        const QByteArray buffer = *tail + raw->readAll();
        static constexpr QByteArrayView marker("HTTP/1.1 ");
        qsizetype next = 0;
        for (qsizetype at = buffer.indexOf(marker, next); at >= 0 && at + 12 <= buffer.size();
             at = buffer.indexOf(marker, next)) {
            if (answered)
                answered(buffer.mid(at + 9, 3).toInt());
            if (raw->state() == QAbstractSocket::ConnectedState)
                raw->write(request);
            next = at + 12;
        }
        *tail = buffer.mid(std::max(next, buffer.size() - 11));
    });
    m_attackers.push_back(std::move(socket));
}

// Sessions of their own, each sending back to back on its own connection.
void Bench::sendersFrom(int connections, int addresses) {
    m_attackSessions = startSessions(connections, QStringLiteral("SEND%1_").arg(m_port));
    for (int i = 0; i < m_attackSessions.size(); ++i)
        requestLoop(attackerNumber(i % addresses),
                    sendRequest(m_attackSessions.at(i), QStringLiteral("压测消息 %1").arg(i)), 1,
                    [this](int status) { m_acknowledged += status == 200 ? 1 : 0; });
}

// One session's history of long texts, sent before the attack.
bool Bench::fillHistory() {
    m_attackSessions = startSessions(1, QStringLiteral("HISTORY%1_").arg(m_port));
    if (m_attackSessions.isEmpty())
        return false;
    int answered = 0;
    int stored = 0;
    const QByteArray request =
        sendRequest(m_attackSessions.first(), QString(historyCharacters, QChar(0x5b57)));
    const QHostAddress local(QHostAddress::LocalHost);
    // Eight at a time until a thousand are stored; the loop's extra sends are few.
    requestLoop(local, request, 8, [&](int status) {
        ++answered;
        stored += status == 200 ? 1 : 0;
        if (stored >= historyMessages)
            m_attackers.front()->abort();
    });
    bench::runUntil([&] { return stored >= historyMessages; }, 120000);
    m_attackers.clear();
    return stored >= historyMessages;
}

void Bench::rereaders(int connections) {
    const QByteArray request = listRequest(m_attackSessions.first());
    for (int i = 0; i < connections; ++i)
        requestLoop(attackerNumber(i), request, 1, {});
}

void Bench::fillTable(int perAddress, const QByteArray& data) {
    auto opened = std::make_shared<int>(0);
    pump(16 * perAddress, 100, [this, data, opened](std::function<void()> done) {
        auto socket = connectTls(false, attackerNumber((*opened)++));
        QSslSocket* raw = socket.get();
        const auto finish = onlyOnce(std::move(done));
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, data, finish] {
            if (!data.isEmpty())
                raw->write(data);
            finish();
        });
        QObject::connect(raw, &QSslSocket::readyRead, raw, [raw] { raw->readAll(); });
        QObject::connect(raw, &QSslSocket::disconnected, raw, finish);
        m_attackers.push_back(std::move(socket));
    });
}

void Bench::socketsHolding(int perAddress) {
    const int total = 16 * perAddress;
    m_attackSessions =
        startSessions((total + 7) / 8, QStringLiteral("HOLD%1_").arg(m_port)); // 8 sockets each
    if (m_attackSessions.isEmpty())
        return;
    const QByteArray unfinished = maskedFrame(1, QByteArray(65535, ' '), 65536);
    auto opened = std::make_shared<int>(0);
    pump(total, 100, [this, unfinished, opened](std::function<void()> done) {
        const int n = (*opened)++;
        const Session& session = m_attackSessions.at((n / 8) % m_attackSessions.size());
        const QByteArray upgradeText = upgradeRequest(session.id, session.token);
        auto socket = connectTls(false, attackerNumber(n));
        QSslSocket* raw = socket.get();
        const auto finish = onlyOnce(std::move(done));
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, upgradeText] { raw->write(upgradeText); });
        QObject::connect(raw, &QSslSocket::readyRead, raw, [raw, unfinished, finish] {
            if (raw->readAll().contains(" 101 ")) {
                raw->write(unfinished);
                finish();
            }
        });
        QObject::connect(raw, &QSslSocket::disconnected, raw, finish);
        m_attackers.push_back(std::move(socket));
    });
}

// Visitor messages the sessions hold, as listed.
qint64 Bench::storedOf(const QList<Session>& sessions) {
    qint64 stored = 0;
    QNetworkAccessManager network;
    for (const Session& session : sessions) {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions/%2/messages")
                                         .arg(m_port)
                                         .arg(session.id)));
        request.setSslConfiguration(m_tls);
        request.setRawHeader("X-Visitor-Token", session.token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        bench::runUntil([&] { return reply->isFinished(); }, 30000);
        stored += QJsonDocument::fromJson(reply->readAll())
                      .object()
                      .value(QStringLiteral("items"))
                      .toArray()
                      .size();
    }
    return stored;
}

// Several uploads of a 256 MB body, pushed as fast as the server takes them.
void Bench::bigBody() {
    for (int i = 0; i < 4; ++i) {
        auto socket = connectTls(false);
        QSslSocket* raw = socket.get();
        // The announced length, 268,435,456, is 256 × 1024 × 1024 bytes. The headers go out first,
        // and writing them sets off the refill below.
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw] {
            raw->write("POST /v1/visitor/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/json\r\nContent-Length: 268435456\r\n\r\n");
        });
        // Each time bytes leave the socket, another 256 KiB is added if less than 1 MiB is queued.
        // The upload thus follows the pace of the server, and the queue in this process stays
        // small.
        QObject::connect(raw, &QSslSocket::encryptedBytesWritten, raw, [raw](qint64) {
            if (raw->encryptedBytesToWrite() + raw->bytesToWrite() < 1024 * 1024)
                raw->write(QByteArray(256 * 1024, 'x'));
        });
        QObject::connect(raw, &QSslSocket::readyRead, raw, [raw] { raw->readAll(); });
        m_attackers.push_back(std::move(socket));
    }
}

// WebSockets that announce a 600 MB frame and stream it.
void Bench::bigFrame() {
    for (int i = 0; i < 4; ++i) {
        auto socket = upgrade();
        QSslSocket* raw = socket.get();
        // The header announces 600 MiB but only 64 KiB follow at once. The chunks written later
        // need no header of their own: they continue the same frame, and its zero mask leaves them
        // unchanged.
        raw->write(maskedFrame(2, QByteArray(64 * 1024, 'x'), 600ull * 1024 * 1024));
        QObject::connect(raw, &QSslSocket::encryptedBytesWritten, raw, [raw](qint64) {
            if (raw->encryptedBytesToWrite() + raw->bytesToWrite() < 1024 * 1024)
                raw->write(QByteArray(256 * 1024, 'x'));
        });
        m_attackers.push_back(std::move(socket));
    }
}

// WebSockets that send `frame` as fast as they can and never read what comes
// back: unrecognised text answered with errors, or pings answered with pongs.
void Bench::unreadFlood(const QByteArray& frame) {
    // A thousand frames go out in one write, which keeps the cost per frame low on this side. The
    // junk frames of 10 bytes make a burst of 10,000 bytes, the pings of 131 bytes one of 131,000.
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += frame;
    for (int i = 0; i < 4; ++i) {
        auto socket = upgrade();
        QSslSocket* raw = socket.get();
        // Once 1 KiB is waiting unread, Qt stops taking data from the connection. The answers then
        // back up towards the server, which has to hold or limit them.
        raw->setReadBufferSize(1024);
        raw->write(burst);
        QObject::connect(raw, &QSslSocket::encryptedBytesWritten, raw, [raw, burst](qint64) {
            if (raw->encryptedBytesToWrite() + raw->bytesToWrite() < 256 * 1024)
                raw->write(burst);
        });
        m_attackers.push_back(std::move(socket));
    }
}

void Bench::idleConnections(int count) {
    // Opens the connections all at once, without pump. Handshakes advance only in the wait that
    // follows, which ends when each socket is encrypted or has failed, or after 30 s.
    for (int i = 0; i < count; ++i)
        m_attackers.push_back(connectTls(false));
    bench::runUntil(
        [&] {
            return std::all_of(m_attackers.begin(), m_attackers.end(), [](const auto& s) {
                return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState;
            });
        },
        30000);
}

// Heads that never end: a header line, then a byte a second.
void Bench::slowloris(int count) {
    for (int i = 0; i < count; ++i) {
        auto socket = connectTls(false);
        QSslSocket* raw = socket.get();
        // The header line is left open and no blank line follows, so the request stays incomplete
        // for as long as bytes keep dripping in.
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw] {
            raw->write("GET /v1/visitor/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ");
        });
        // The timer is a child of the socket and is destroyed with it, so it cannot fire for a
        // socket that is gone. Until the handshake is complete its ticks do nothing.
        auto* drip = new QTimer(raw);
        QObject::connect(drip, &QTimer::timeout, raw, [raw] {
            if (raw->isEncrypted())
                raw->write("a");
        });
        drip->start(1000);
        m_attackers.push_back(std::move(socket));
    }
}

void Bench::row(const QString& figure, const QString& value, const QString& goal, bool met) {
    // One missed goal is remembered for the rest of the run and decides the exit code.
    m_allMet = m_allMet && met;
    std::printf("| %-52s | %10s | %10s | %-4s |\n", qPrintable(figure), qPrintable(value), qPrintable(goal),
                met ? "yes" : "no");
    if (qEnvironmentVariableIsSet("SEAT8426_BENCH_LINES"))
        std::printf("BENCH|server attack: %s|%s|%s|%s\n", qPrintable(figure), qPrintable(value),
                    qPrintable(goal), met ? "yes" : "no");
    // Shows finished rows while the next attack is still running, even when the output goes to a
    // pipe or file.
    std::fflush(stdout);
}

void Bench::runAttack(const Attack& attack) {
    m_acknowledged = 0;
    m_attackSessions.clear();
    if (!startServer(attack.serverArguments) || !startSession() || (attack.prepare && !attack.prepare())) {
        row(QStringLiteral("%1: server started").arg(QLatin1String(attack.name)), QStringLiteral("no"),
            QStringLiteral("yes"), false);
        stopServer();
        return;
    }
    const qint64 pid = m_server.processId();
    std::fprintf(stderr, "bench: attack \"%s\"…\n", attack.name);
    const QString url =
        QStringLiteral("https://127.0.0.1:%1/v1/visitor/sessions/%2/messages").arg(m_port).arg(m_sessionId);
    QMetaObject::invokeMethod(
        &m_visitor, [this, url, token = m_token.toUtf8(), tls = m_tls] { m_visitor.start(url, token, tls); });
    attack.begin();
    QElapsedTimer clock;
    clock.start();
    qint64 peakKiB = 0;
    while (clock.elapsed() < qint64(m_seconds) * 1000) {
        peakKiB = std::max(peakKiB, bench::procStatusKiB(pid, "VmRSS:"));
        bench::runFor(50);
    }
    peakKiB = std::max(peakKiB, bench::procStatusKiB(pid, "VmHWM:"));
    // While the attack still runs, a fresh visitor comes.
    double freshMs = 0;
    accepting(&freshMs);
    std::vector<double> latency;
    QMetaObject::invokeMethod(
        &m_visitor, [this, &latency] { latency = m_visitor.stop(); }, Qt::BlockingQueuedConnection);
    // The attack ends; the listener must take new visitors again.
    const qint64 acknowledged = m_acknowledged;
    m_pumps.clear();
    m_attackers.clear();
    m_halfOpen.clear();
    const bool stillAccepting = accepting();
    const qint64 stored = attack.sends ? storedOf(m_attackSessions) : 0;
    const double p99 = bench::percentile(latency, 0.99);
    const QString name = QLatin1String(attack.name);
    row(name + QStringLiteral(": server peak RSS (MiB)"), QString::number(double(peakKiB) / 1024.0, 'f', 1),
        QStringLiteral("< %1").arg(rssGoalMiB), double(peakKiB) / 1024.0 < rssGoalMiB);
    row(name + QStringLiteral(": visitor poll p99 (ms, %1 polls)").arg(latency.size()),
        QString::number(p99, 'f', 1), QStringLiteral("< %1").arg(p99GoalMs),
        !latency.empty() && p99 < p99GoalMs);
    row(name + QStringLiteral(": a fresh visitor's first answer (ms)"), QString::number(freshMs, 'f', 1),
        QStringLiteral("< %1").arg(freshGoalMs), freshMs < freshGoalMs);
    row(name + QStringLiteral(": still accepting afterwards"),
        stillAccepting ? QStringLiteral("yes") : QStringLiteral("no"), QStringLiteral("yes"), stillAccepting);
    if (attack.sends)
        row(name + QStringLiteral(": sends answered 200, all stored"),
            QStringLiteral("%1/%2").arg(stored).arg(acknowledged), QStringLiteral("all"),
            acknowledged > 0 && stored >= acknowledged);
    stopServer();
}

int Bench::run() {
    std::printf("\nseat8426-server under attack: %d s each, a visitor polling back to back\n\n", m_seconds);
    std::printf("| %-52s | %10s | %10s | %-4s |\n", "figure", "value", "goal", "met");
    const QStringList lifted{QStringLiteral("--sends-per-minute"), QStringLiteral("0"),
                             QStringLiteral("--session-starts-per-minute"), QStringLiteral("0")};
    const std::vector<Attack> attacks{
        {"baseline (no attack)", [] {}},
        {"big body (4 x 256 MB)", [this] { bigBody(); }},
        {"big frame (4 x 600 MB)", [this] { bigFrame(); }},
        {"unread junk (4 sockets)", [this] { unreadFlood(maskedFrame(1, "junk")); }},
        {"3,000 idle connections", [this] { idleConnections(3000); }},
        {"2,000 slowloris heads", [this] { slowloris(2000); }},
        {"ping flood, peers never read (4 sockets)",
         [this] { unreadFlood(maskedFrame(9, QByteArray(125, 'p'))); }},
        {"one greedy session (4,110 sockets)", [this] { greedySession(4110); }},
        {"2,000 TLS handshakes then closes", [this] { handshakesThenClose(2000); }},
        {"3,000 half-open connections", [this] { halfOpen(3000); }},
        {"2,000 session starts from one address", [this] { sessionStarts(2000); }},
        // The store's load. Sends without the rate limits, the worst the store may meet.
        {"one connection sending back to back", [this] { sendersFrom(1, 1); }, lifted, {}, true},
        {"128 connections sending, 16 addresses", [this] { sendersFrom(128, 16); }, lifted, {}, true},
        {"one connection re-reading 1,000 long texts", [this] { rereaders(1); }, lifted,
         [this] { return fillHistory(); }},
        {"48 connections re-reading 1,000 long texts, 16 addr.", [this] { rereaders(48); }, lifted,
         [this] { return fillHistory(); }},
        // The connection table full, 16 addresses x 256.
        {"table full (16 x 256): idle", [this] { fillTable(256, {}); }},
        {"table full (16 x 256): bodies a byte short of 64 KiB",
         [this] {
             fillTable(256, "POST /v1/visitor/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/json\r\nContent-Length: 65536\r\n\r\n" +
                                QByteArray(65535, 'x'));
         }},
        {"3,840 sockets (16 x 240), a byte short of a 64 KiB message", [this] { socketsHolding(240); },
         lifted},
    };
    for (const Attack& attack : attacks)
        if (QLatin1String(attack.name).contains(m_only, Qt::CaseInsensitive))
            runAttack(attack);
    return m_allMet ? 0 : 1;
}

// The attack needs some 3,000 descriptors here; the server raises its own limit.
bool raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // A process may raise its soft limit up to the hard one without special rights. The check that
    // follows therefore looks at the hard limit's value.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096) {
        std::fprintf(stderr,
                     "bench: the hard limit on open files is %llu; the connection attacks need 4096\n",
                     static_cast<unsigned long long>(limit.rlim_cur));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool enoughFiles = raiseFileLimit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Attack benchmark of seat8426-server on loopback."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Seconds per attack (8)."),
                                     QStringLiteral("S"), QStringLiteral("8"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The seat8426-server executable."), QStringLiteral("PATH"),
                                    QStringLiteral(SEAT8426_SERVER_EXE));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Runs only the attacks whose name contains TEXT."),
                                  QStringLiteral("TEXT"));
    parser.addOptions({seconds, server, only});
    parser.process(app);
    // A low limit does not stop the run. It is only added as a failed line to the machine-readable
    // output, and the attacks go ahead.
    if (!enoughFiles && qEnvironmentVariableIsSet("SEAT8426_BENCH_LINES"))
        std::printf("BENCH|server attack: open-file hard limit enough|no|yes|no\n");
    // The length is held between 1 and 60 seconds: 200 becomes 60, and text that is not a number
    // converts to 0 and becomes 1. The object is created after the application, whose event
    // handling its sockets and waits rely on.
    Bench bench(parser.value(server), std::clamp(parser.value(seconds).toInt(), 1, 60), parser.value(only));
    return bench.run();
}
