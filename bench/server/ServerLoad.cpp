// Load benchmark of seat8426-server on loopback: N visitor sessions, each with
// an open WebSocket and a poll every few seconds, while the agent broadcasts a
// message to every session each second. Prints requests/s, latency
// percentiles, fan-out delay and the server's memory, against the goals.
//
//   bench_server_load [--sessions 1000] [--seconds 30] [--poll-ms 3000] [--lanes 8] [--server PATH]
//
// The visitors' sockets live on a thread of their own, so that the broadcast's
// burst of a thousand frames does not hold up the poll answers whose latency
// the main thread times. (Visitors split over several load processes measured
// worse on two cores than one process.)
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <common/Measure.h>
#include <common/Wait.h>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// What the main thread keeps per visitor: the id and token come from the session start, lastId and
// polling from the polls. Handlers hold references and pointers to these elements, so the vector
// that stores them must keep its size once polling begins.
struct Visitor {
    QString id;
    QString token;
    // Id of the newest message seen so far. It stays empty until a poll returns items, and while
    // it is empty the poll leaves out the after parameter.
    QString lastId;
    bool polling = false;
};

// Every visitor's socket, opened and read on the thread the herd lives on.
// Counters are read by the main thread only after stop().
class SocketHerd : public QObject {
public:
    // Atomic because openSessions() watches this count from the main thread while the herd's
    // thread raises it.
    std::atomic<int> opened{0};
    // Set from the main thread and read for each message frame on the herd's thread, hence atomic.
    // Frames that arrive while it is false are not counted.
    std::atomic<bool> measuring{false};
    qint64 frames = 0;
    std::vector<double> fanoutDelay;

    // Opens one socket per (session id, token), in waves of 50.
    void open(std::vector<std::pair<QString, QString>> sessions, const QString& hostPort,
              const QSslConfiguration& tls) {
        // m_pending keeps the full list for the whole run. The number of sockets already created
        // is the index of the next session to open, so no separate position is stored.
        m_pending = std::move(sessions);
        m_hostPort = hostPort;
        m_tls = tls;
        openWave();
    }
    // Must run on the herd's thread, where the sockets were created and their events are handled.
    // abort() drops each connection at once rather than waiting for a closing handshake.
    void stop() {
        for (auto& socket : m_sockets)
            socket->abort();
        m_sockets.clear();
    }

private:
    // Opens sockets from the current count up to 50 more, or to the end of the list. With 120
    // sessions the waves end at 50, 100 and 120.
    void openWave() {
        const size_t end = std::min(m_pending.size(), m_sockets.size() + 50);
        for (size_t i = m_sockets.size(); i < end; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            socket->setSslConfiguration(m_tls);
            QWebSocket* raw = socket.get();
            connect(raw, &QWebSocket::connected, this, [this] {
                // The next wave starts only when each socket created so far has connected, so at
                // most 50 handshakes are in progress at a time. If one never connects, no later
                // wave opens and openSessions() runs into its time limit.
                if (++opened == int(m_sockets.size()) && m_sockets.size() < m_pending.size())
                    openWave();
            });
            connect(raw, &QWebSocket::textMessageReceived, this,
                    [this, raw](const QString& text) { frame(*raw, text); });
            // The token is percent-encoded so that characters such as & or + cannot break the
            // query. The three values go through a single arg() call, because chained calls could
            // take a percent sign in the encoded token for a placeholder.
            const auto& [id, token] = m_pending[i];
            raw->open(QUrl(QStringLiteral("wss://%1/v1/ws/visitor?session_id=%2&visitor_token=%3")
                               .arg(m_hostPort, id, QString::fromLatin1(QUrl::toPercentEncoding(token)))));
            // The vector may move its pointers as it grows, but the sockets stay where they are on
            // the heap, so the raw pointer held by the handlers remains valid.
            m_sockets.push_back(std::move(socket));
        }
    }
    // Runs on the herd's thread for each text frame. Text that is not a JSON object yields an
    // empty event name and is ignored.
    void frame(QWebSocket& socket, const QString& text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString event = frame.value(QStringLiteral("event")).toString();
        // Pings are answered whether or not the run is measuring, since the sockets are also open
        // during set-up and warm-up.
        if (event == QStringLiteral("ping")) {
            socket.sendTextMessage(QStringLiteral("pong"));
        } else if (event == QStringLiteral("message") && measuring) {
            ++frames;
            const QString body =
                frame[QStringLiteral("data")][QStringLiteral("message")][QStringLiteral("text")].toString();
            // The broadcast carries its send time, so any process can measure the delay.
            if (body.startsWith(QStringLiteral("通知 ")))
                fanoutDelay.push_back(double(QDateTime::currentMSecsSinceEpoch() - body.mid(3).toLongLong()));
        }
    }

    std::vector<std::pair<QString, QString>> m_pending;
    QString m_hostPort;
    QSslConfiguration m_tls;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
};

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid) {
    // The process name in this file stands in parentheses and may itself contain spaces or
    // parentheses, so splitting starts after the last one. Index 0 is then the state, field 3 of
    // the file, which puts user time (field 14) at index 11 and system time (field 15) at index
    // 12.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // An unreadable file counts as zero seconds, for instance when the process has already gone.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Both times are in clock ticks; dividing by the ticks per second gives seconds.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

// Listening on port 0 makes the system pick an unused port. The probe closes when the function
// returns, which leaves the port for the server to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Raises the soft limit on open files to the hard limit, which needs no privileges. A child
// process inherits the limit, so calling this before the server starts covers both ends of the
// thousand connections.
void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class Load : public QObject {
public:
    Load(int sessions, int seconds, int pollMs, int lanes, QString serverExe)
        : m_sessionCount(sessions)
        , m_laneCount(lanes)
        , m_seconds(seconds)
        , m_pollMs(pollMs)
        , m_serverExe(std::move(serverExe)) {
        m_herdThread.setObjectName(QStringLiteral("sockets"));
        m_herdThread.start();
        // The herd has no sockets yet at this point. They are created later inside open(), which
        // runs on this thread, so they belong to it from the start.
        m_herd.moveToThread(&m_herdThread);
    }
    // The sockets must be gone before the thread's event loop ends, since they are closed by a
    // call queued to that loop. Waiting for the thread then lets the members be destroyed with
    // nothing still running on it.
    ~Load() override {
        stopSockets();
        m_herdThread.quit();
        m_herdThread.wait();
    }

    int run();

private:
    bool startServer();
    bool openSessions();
    std::vector<std::unique_ptr<QTimer>> startPolling();
    void measure();
    void poll(Visitor& visitor);
    void broadcast();
    QNetworkRequest request(const QString& path, int lane) const;
    // Spreads visitors over the pools by remainder: with 8 lanes, visitors 1 and 9 share lane 1.
    // openSessions() must have filled m_lanes first, or the remainder would divide by zero.
    QNetworkAccessManager& lane(int index) { return *m_lanes[size_t(index) % m_lanes.size()]; }
    void report();
    void setMeasuring(bool on) {
        m_measuring = on;
        m_herd.measuring = on;
    }
    // Closes every socket and takes the herd's counts.
    void stopSockets() {
        // The blocking call returns only after stop() has finished on the herd's thread, so the
        // plain counters below can be read without a lock. Calling this from the herd's own thread
        // would deadlock.
        if (m_herdThread.isRunning())
            QMetaObject::invokeMethod(
                &m_herd, [this] { m_herd.stop(); }, Qt::BlockingQueuedConnection);
        // Taking the counts also resets them, so the second call, from the destructor, adds
        // nothing twice.
        m_frames += std::exchange(m_herd.frames, 0);
        m_fanoutDelay.insert(m_fanoutDelay.end(), m_herd.fanoutDelay.begin(), m_herd.fanoutDelay.end());
        m_herd.fanoutDelay.clear();
    }

    int m_sessionCount;
    int m_laneCount;
    int m_seconds;
    int m_pollMs;
    QString m_serverExe;
    // Declared before the server process, so it is destroyed after it: the directory is removed
    // only once the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_hostPort;
    QByteArray m_agentToken;
    QSslConfiguration m_tls;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_lanes;
    std::vector<Visitor> m_visitors;
    // Main-thread twin of the herd's atomic flag; setMeasuring() keeps the two in step.
    bool m_measuring = false;
    std::vector<double> m_pollLatency;
    std::vector<double> m_fanoutDelay;
    qint64 m_requests = 0;
    qint64 m_failures = 0;
    qint64 m_frames = 0;
    QElapsedTimer m_clock;
    // Cleared when the measured window opens, so its size in report() is the number of broadcasts
    // sent within the window.
    QHash<QString, qint64> m_broadcastSentAt; // text -> ms on m_clock
    double m_elapsedSeconds = 0;
    double m_serverCpu = 0;
    SocketHerd m_herd;
    QThread m_herdThread;
};

QNetworkRequest Load::request(const QString& path, int) const {
    QNetworkRequest request(QUrl(QStringLiteral("https://%1%2").arg(m_hostPort, path)));
    request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled request ends with an error after 60 s. Its finished handler still runs, which lets
    // the visitor poll again.
    request.setTransferTimeout(60000);
    return request;
}

bool Load::startServer() {
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString seats = m_dir.filePath(QStringLiteral("seats.json"));
    QFile file(seats);
    file.open(QIODevice::WriteOnly);
    file.write(R"([{"code":"load","name":"压测坐席"}])");
    file.close();
    m_hostPort = QStringLiteral("127.0.0.1:%1").arg(freePort());
    // The server's errors go straight to the benchmark's own stderr, while its standard output
    // stays readable here for the start-up message.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A thousand visitors from one address: lift the limit on session starts.
    m_server.start(m_serverExe, {QStringLiteral("--data"), data, QStringLiteral("--listen"), m_hostPort,
                                 QStringLiteral("--seats"), seats,
                                 QStringLiteral("--session-starts-per-minute"), QStringLiteral("0"),
                                 // Every visitor of this benchmark comes from 127.0.0.1.
                                 QStringLiteral("--connections-per-address"), QStringLiteral("0")});
    if (!m_server.waitForStarted(10000))
        return false;
    QElapsedTimer wait;
    wait.start();
    // The server creates its token and certificate while starting, so they are read only after it
    // reports that it listens. After 20 s the wait ends anyway, and opening the token file decides
    // whether the start succeeded.
    while (!m_server.readAllStandardOutput().contains("listening") && wait.elapsed() < 20000)
        m_server.waitForReadyRead(200);
    QFile token(data + QStringLiteral("/agent-token"));
    if (!token.open(QIODevice::ReadOnly))
        return false;
    m_agentToken = token.readAll().trimmed();
    m_tls = QSslConfiguration::defaultConfiguration();
    // The server's certificate is signed by a CA from its own fresh data directory, which the
    // system store does not know. Both the HTTPS requests and the sockets use this configuration.
    m_tls.setCaCertificates(QSslCertificate::fromPath(data + QStringLiteral("/certs/ca.pem")));
    return true;
}

bool Load::openSessions() {
    // Each lane is one connection pool (up to 6 connections) with a thread of
    // its own; a few keep the load generator from costing more than the server.
    for (int i = 0; i < m_laneCount; ++i)
        m_lanes.push_back(std::make_unique<QNetworkAccessManager>());
    // Sized once, before any request goes out, because the reply handlers write to their visitor
    // by index.
    m_visitors.resize(size_t(m_sessionCount));
    int pending = m_sessionCount;
    for (int i = 0; i < m_sessionCount; ++i) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("slug"), QStringLiteral("8426lun")},
                                      {QStringLiteral("name"), QStringLiteral("App访客")},
                                      {QStringLiteral("agent_code"), QStringLiteral("load")},
                                      {QStringLiteral("device_fp"), QStringLiteral("FP%1").arg(i)},
                                      {QStringLiteral("force_new"), false},
                                      {QStringLiteral("from_host"), QStringLiteral("bench")}})
                .toJson(QJsonDocument::Compact);
        QNetworkReply* reply = lane(i).post(request(QStringLiteral("/v1/visitor/sessions"), i), body);
        // The handler counts down on failure too. A failed or malformed answer leaves the id
        // empty, which the check after the wait reports as a session that did not start.
        connect(reply, &QNetworkReply::finished, this, [this, reply, i, &pending] {
            reply->deleteLater();
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            Visitor& v = m_visitors[size_t(i)];
            v.id = answer.value(QStringLiteral("session_id")).toString();
            v.token = answer.value(QStringLiteral("visitor_token")).toString();
            --pending;
        });
    }
    bench::runUntil([&] { return pending == 0; }, 120000, 100);
    const auto missing =
        std::count_if(m_visitors.begin(), m_visitors.end(), [](const Visitor& v) { return v.id.isEmpty(); });
    if (missing > 0) {
        std::fprintf(stderr, "bench: %d sessions did not start\n", int(missing));
        return false;
    }
    std::vector<std::pair<QString, QString>> sockets;
    for (const Visitor& v : m_visitors)
        sockets.emplace_back(v.id, v.token);
    // Queued to the herd's thread, so it returns at once and the wait below follows the atomic
    // count. The lambda reads the address and TLS settings there, and the main thread no longer
    // changes them after startServer().
    QMetaObject::invokeMethod(&m_herd, [this, sockets = std::move(sockets)]() mutable {
        m_herd.open(std::move(sockets), m_hostPort, m_tls);
    });
    bench::runUntil([&] { return m_herd.opened >= m_sessionCount; }, 120000, 100);
    if (m_herd.opened != m_sessionCount)
        std::fprintf(stderr, "bench: %d of %d sockets opened\n", m_herd.opened.load(), m_sessionCount);
    return m_herd.opened == m_sessionCount;
}

void Load::poll(Visitor& visitor) {
    if (visitor.polling) // the previous poll is still out: a client would skip too
        return;
    visitor.polling = true;
    QString path = QStringLiteral("/v1/visitor/sessions/%1/messages").arg(visitor.id);
    if (!visitor.lastId.isEmpty())
        path += QStringLiteral("?after=") + visitor.lastId;
    QNetworkRequest req = request(path, 0);
    req.setRawHeader("X-Visitor-Token", visitor.token.toLatin1());
    // Timing begins before the request enters the pool, so the latency includes any wait for a
    // free connection as well as the parsing of the answer.
    const qint64 started = m_clock.nsecsElapsed();
    const bool counted = m_measuring; // warm-up polls are not counted
    // Recovers the visitor's position from its address to choose a lane, so the argument must be
    // an element of m_visitors and not a copy.
    const int index = int(&visitor - m_visitors.data());
    QNetworkReply* reply = lane(index).get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, started, counted, &visitor] {
        reply->deleteLater();
        visitor.polling = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonArray items =
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("items")).toArray();
        if (!items.isEmpty())
            visitor.lastId = items.last()[QStringLiteral("id")].toString();
        // Only polls that both start and finish inside the window count. One still out when the
        // window closes is left out of the requests, the failures and the latencies.
        if (!counted || !m_measuring)
            return;
        ++m_requests;
        // A request that got no HTTP answer has no status; it reads as 0 and counts as failed.
        if (status != 200)
            ++m_failures;
        m_pollLatency.push_back(double(m_clock.nsecsElapsed() - started) / 1e6);
    });
}

void Load::broadcast() {
    // The wall clock is used here because the herd compares the text with its own reading of the
    // same clock; m_clock restarts when measuring begins.
    const QString text = QStringLiteral("通知 %1").arg(QDateTime::currentMSecsSinceEpoch());
    m_broadcastSentAt.insert(text, m_clock.elapsed());
    QNetworkRequest req = request(QStringLiteral("/v1/agent/broadcast"), 0);
    req.setRawHeader("Authorization", "Bearer " + m_agentToken);
    QNetworkReply* reply = lane(0).post(
        req, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

std::vector<std::unique_ptr<QTimer>> Load::startPolling() {
    // Each visitor polls on its own beat, spread evenly over the interval. The
    // timers are precise: Qt's default coarse timers may fire up to 5 % late and
    // are woken together, which bunches the visitors' polls into bursts that no
    // crowd of independent visitors makes (it tripled the median latency).
    std::vector<std::unique_ptr<QTimer>> timers;
    for (size_t i = 0; i < m_visitors.size(); ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(m_pollMs);
        timer->setTimerType(Qt::PreciseTimer);
        Visitor* v = &m_visitors[i];
        connect(timer.get(), &QTimer::timeout, this, [this, v] { poll(*v); });
        // With 1000 visitors and 3000 ms, visitor 500 first polls at 1500 ms and visitor 999 at
        // 2997 ms, just inside the warm-up. The repeating timer is also the context object, so
        // destroying it cancels a first poll that is still waiting.
        QTimer::singleShot(int(i * size_t(m_pollMs) / m_visitors.size()), Qt::PreciseTimer, timer.get(),
                           [t = timer.get(), this, v] {
                               poll(*v);
                               t->start();
                           });
        timers.push_back(std::move(timer));
    }
    return timers;
}

void Load::measure() {
    // The timers live as long as this local; polling stops when measure() returns.
    const auto timers = startPolling();
    QTimer agent;
    connect(&agent, &QTimer::timeout, this, &Load::broadcast);
    agent.start(1000);
    // A short warm-up, then the measured window.
    bench::runFor(3000);
    // No events are handled between here and the run below, so no counted poll can take its start
    // time from the clock before its restart.
    setMeasuring(true);
    const double cpuBefore = cpuSeconds(m_server.processId());
    m_clock.restart();
    m_broadcastSentAt.clear();
    bench::runFor(m_seconds * 1000);
    m_elapsedSeconds = double(m_clock.elapsed()) / 1000.0;
    // Stored as a share of one core: 15 CPU seconds over 30 s give 0.5, printed as 50. A server
    // busy on several cores can exceed 100.
    m_serverCpu = (cpuSeconds(m_server.processId()) - cpuBefore) / m_elapsedSeconds;
    setMeasuring(false);
    // Comes after measuring is switched off, and brings the herd's frame count and delays over for
    // report().
    stopSockets();
}

void Load::report() {
    // Finished polls, failed ones included, plus the broadcasts sent in the window.
    const double rps = double(m_requests + qint64(m_broadcastSentAt.size())) / m_elapsedSeconds;
    const double p50 = bench::percentile(m_pollLatency, 0.50);
    const double p99 = bench::percentile(m_pollLatency, 0.99);
    const double fanP99 = bench::percentile(m_fanoutDelay, 0.99);
    const qint64 rss = bench::procStatusKiB(m_server.processId(), "VmRSS:");
    const qint64 peak = bench::procStatusKiB(m_server.processId(), "VmHWM:");
    // Machine-readable lines for scripts/bench, printed after the table.
    QStringList lines;
    // Prints a table row at once and keeps the same figures as a line separated by bars for the
    // end of the report.
    auto row = [&lines](const char* figure, const QString& value, const QString& goal, const char* met) {
        std::printf("| %-34s | %14s | %10s | %-4s |\n", figure, qPrintable(value), qPrintable(goal), met);
        lines << QStringLiteral("BENCH|server load: %1|%2|%3|%4")
                     .arg(QString::fromUtf8(figure), value, goal, QString::fromUtf8(met));
    };
    std::printf(
        "\nseat8426-server load: %d sessions, %d s measured, poll every %d ms, 1 agent broadcast/s\n\n",
        m_sessionCount, m_seconds, m_pollMs);
    std::printf("| %-34s | %14s | %10s | %-4s |\n", "figure", "value", "goal", "met");
    std::printf("|%s|%s|%s|%s|\n", "------------------------------------", "----------------", "------------",
                "------");
    // The goal is the rate the polling alone should produce: 1000 sessions every 3000 ms make
    // about 333 per second.
    row("HTTP requests/s", QString::number(rps, 'f', 1),
        QStringLiteral("~%1").arg(m_sessionCount * 1000 / m_pollMs), "-");
    row("poll latency p50 (ms)", QString::number(p50, 'f', 2), QStringLiteral("-"), "-");
    row("poll latency p99 (ms)", QString::number(p99, 'f', 2), QStringLiteral("< 50"),
        p99 < 50 ? "yes" : "no");
    row("failed polls", QString::number(m_failures), QStringLiteral("0"), m_failures == 0 ? "yes" : "no");
    // With one broadcast a second, each session should receive about one message frame a second,
    // so the goal equals the session count.
    row("socket message frames/s", QString::number(double(m_frames) / m_elapsedSeconds, 'f', 1),
        QStringLiteral("~%1").arg(m_sessionCount), "-");
    row("broadcast fan-out delay p99 (ms)", QString::number(fanP99, 'f', 1), QStringLiteral("-"), "-");
    row("server CPU (% of one core)", QString::number(m_serverCpu * 100.0, 'f', 1), QStringLiteral("-"), "-");
    row("server RSS (MiB)", QString::number(double(rss) / 1024.0, 'f', 1), QStringLiteral("-"), "-");
    row("server peak RSS (MiB)", QString::number(double(peak) / 1024.0, 'f', 1), QStringLiteral("-"), "-");
    if (qEnvironmentVariableIsSet("SEAT8426_BENCH_LINES")) {
        std::printf("BENCH|server load: sessions|%d|-|-\nBENCH|server load: seconds measured|%d|-|-\n",
                    m_sessionCount, m_seconds);
        for (const QString& line : lines)
            std::printf("%s\n", qPrintable(line));
    }
    std::fflush(stdout);
}

int Load::run() {
    if (!startServer()) {
        std::fprintf(stderr, "bench: the server did not start (%s)\n", qPrintable(m_serverExe));
        return 1;
    }
    std::fprintf(stderr, "bench: server on %s; opening %d sessions and sockets…\n", qPrintable(m_hostPort),
                 m_sessionCount);
    if (!openSessions()) {
        std::fprintf(stderr, "bench: could not open every session and socket\n");
        m_server.terminate();
        return 1;
    }
    std::fprintf(stderr, "bench: measuring for %d s…\n", m_seconds);
    measure();
    // Must come before the server is stopped, because the memory figures are read from the live
    // process.
    report();
    m_server.terminate();
    m_server.waitForFinished(10000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Done first so that the sockets and the server process, both opened later, get the raised
    // limit.
    raiseFileLimit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Load benchmark of seat8426-server on loopback."));
    parser.addHelpOption();
    const QCommandLineOption sessions(QStringLiteral("sessions"), QStringLiteral("Visitor sessions (1000)."),
                                      QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Measured seconds (30)."),
                                     QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption poll(QStringLiteral("poll-ms"),
                                  QStringLiteral("Poll interval per visitor (3000)."), QStringLiteral("MS"),
                                  QStringLiteral("3000"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The seat8426-server executable."), QStringLiteral("PATH"),
                                    QStringLiteral(SEAT8426_SERVER_EXE));
    const QCommandLineOption lanes(QStringLiteral("lanes"),
                                   QStringLiteral("Connection pools the visitors share (8)."),
                                   QStringLiteral("N"), QStringLiteral("8"));
    parser.addOptions({sessions, seconds, poll, lanes, server});
    parser.process(app);
    // Text that is not a number converts to 0 and is lifted to the lower bound. These bounds also
    // keep later divisions by the poll interval, the visitor count and the lane count away from
    // zero.
    Load load(std::max(1, parser.value(sessions).toInt()), std::clamp(parser.value(seconds).toInt(), 1, 600),
              std::max(100, parser.value(poll).toInt()), std::max(1, parser.value(lanes).toInt()),
              parser.value(server));
    return load.run();
}
