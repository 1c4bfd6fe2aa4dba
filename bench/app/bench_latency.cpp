// How long an agent's message takes to reach the visitor's eyes: from the
// agent's post (the agent API of a server process) to the painted frame that
// shows the bubble in the app, a process of its own. The floor is a bare
// WebSocket of the same session in this process: the same post, read without
// a window. Then the same path with the socket refused, through the 3-second
// poll, and the wake-ups of the app while its live conversation is idle,
// beside those of a bare window.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <common/ClientBench.h>
#include <common/FrameProcess.h>
#include <common/Measure.h>
#include <common/SeededServer.h>
#include <cstdio>
#include <service/Client.h>
#include <service/Messages.h>
#include <service/Session.h>
#include <vector>

namespace {

constexpr int seeded = 50; // a window full of history before the first measured message
constexpr int warmUp = 20; // not counted: the socket, fonts and caches settle
constexpr int socketRuns = 1000;
constexpr int pollRuns = 10;       // about 3 s each: a uniform phase of the interval, then the wait
constexpr int idleWindows = 3;     // each counts both processes over the same seconds
constexpr int idleWindowMs = 6000; // two polls: a window holds the same number each time
constexpr int roundTimeoutMs = 10000;
// A text cursor blinks for 10 s after the last input, as desktops have it;
// the window is idle after that.
constexpr qint64 blinkingMs = 10000;

const QString app = QStringLiteral(SEAT8426_APP_BIN);

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, checking after each of `signals`.
template <typename... Connect>
bool runUntil(const std::function<bool()>& done, int timeoutMs, Connect... connect) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    const QList<QMetaObject::Connection> connections{connect(&loop, check)...};
    loop.exec();
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    return done();
}

QString pc(const std::vector<double>& values) {
    return QStringLiteral("%1 / %2")
        .arg(bench::percentile(values, 0.5), 0, 'f', 2)
        .arg(bench::percentile(values, 0.99), 0, 'f', 2);
}

struct SocketFigures {
    std::vector<double> app, floor;
    std::vector<double> appWakeUps, appLoopWakeUps, floorWakeUps;
};

// The agent's side: posts through the agent API with the server's token,
// trusting what the visitor's client trusts.
class Agent {
public:
    Agent(QString hostPort, QByteArray token, QSslConfiguration tls)
        : m_hostPort(std::move(hostPort))
        , m_token(std::move(token))
        , m_tls(std::move(tls)) {}

    QNetworkReply* say(const QString& sessionId, const QString& text) {
        QNetworkRequest request(
            QUrl(QStringLiteral("https://%1/v1/agent/sessions/%2/messages").arg(m_hostPort, sessionId)));
        request.setSslConfiguration(m_tls);
        request.setRawHeader("Authorization", "Bearer " + m_token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return m_network.post(
            request,
            QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
    }

private:
    QNetworkAccessManager m_network;
    QString m_hostPort;
    QByteArray m_token;
    QSslConfiguration m_tls;
};

bool measureSocket(const QString& platform, SocketFigures& figures) {
    const auto data = bench::dataDirectory();
    const auto sessions = bench::seedHistories(data->path(), {{QStringLiteral("k1"), seeded}});
    if (!sessions)
        return false;
    QProcess server;
    const auto configuration =
        bench::startServerProcess(server, QStringLiteral(SEAT8426_SERVER_BIN), data->path());
    if (!configuration)
        return false;
    const auto client = bench::trustingClient(*configuration);
    if (!client)
        return false;
    const QString hostPort = configuration->serviceHost;
    const QString sessionId = sessions->value(QStringLiteral("k1"));
    // This device's session again: a token for the bare socket.
    const auto visitor = QCoro::waitFor(ChatAPI::startSession(*client, QStringLiteral("k1"), false));
    QFile tokenFile(data->filePath(QStringLiteral("agent-token")));
    if (!visitor || visitor->sessionId != sessionId || !tokenFile.open(QIODevice::ReadOnly))
        return false;
    Agent agent(hostPort, tokenFile.readAll().trimmed(), client->tls());

    QWebSocket floorSocket;
    floorSocket.setSslConfiguration(client->tls());
    QString expected;
    qint64 floorNs = 0;
    QObject::connect(&floorSocket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const qint64 now = bench::steadyNs();
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8())
                                        .object()
                                        .value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("message"))
                                        .toObject();
        if (!expected.isEmpty() && message.value(QStringLiteral("text")).toString() == expected)
            floorNs = now;
    });
    floorSocket.open(QUrl(QStringLiteral("wss://%1/v1/ws/visitor?session_id=%2&visitor_token=%3")
                              .arg(hostPort, sessionId, visitor->visitorToken)));
    const auto openSignal = [&](QEventLoop* loop, auto check) {
        return QObject::connect(&floorSocket, &QWebSocket::connected, loop, check);
    };
    if (!runUntil([&] { return floorSocket.state() == QAbstractSocket::ConnectedState; }, roundTimeoutMs,
                  openSignal))
        return false;

    const bench::RuntimeDir runtime;
    bench::FrameProcess visitorApp;
    QElapsedTimer appRunning;
    appRunning.start();
    visitorApp.start(app, bench::appArguments(hostPort, configuration->caFile.path, QStringLiteral("k1")),
                     bench::frameEnvironment(platform, runtime.path()));
    if (!visitorApp.waitFor(bench::lastRowOf(QStringLiteral("k1"), seeded)))
        return false;
    pause(1000); // the app's socket opens after the history

    for (int i = 0; i < warmUp + socketRuns; ++i) {
        expected = QStringLiteral("%1 · %2").arg(i).arg(bench::messageText(i));
        floorNs = 0;
        const int rows = seeded + i + 1;
        const qint64 startNs = bench::steadyNs();
        std::unique_ptr<QNetworkReply> reply(agent.say(sessionId, expected));
        const bool done = runUntil(
            [&] {
                return reply->isFinished() && floorNs != 0 &&
                       visitorApp.find(bench::lastRowOf(QStringLiteral("k1"), rows));
            },
            roundTimeoutMs,
            [&](QEventLoop* loop, auto check) {
                return QObject::connect(reply.get(), &QNetworkReply::finished, loop, check);
            },
            [&](QEventLoop* loop, auto check) {
                return QObject::connect(&floorSocket, &QWebSocket::textMessageReceived, loop, check);
            },
            [&](QEventLoop* loop, auto check) {
                return QObject::connect(&visitorApp.process(), &QProcess::readyReadStandardError, loop,
                                        check);
            });
        if (!done || reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "bench_latency: message %d did not arrive\n", i);
            return false;
        }
        if (i < warmUp)
            continue;
        figures.app.push_back(
            static_cast<double>(visitorApp.find(bench::lastRowOf(QStringLiteral("k1"), rows))->ns - startNs) /
            1e6);
        figures.floor.push_back(static_cast<double>(floorNs - startNs) / 1e6);
    }

    // Idle: the live conversation and a bare window, counted over the same seconds.
    const bench::RuntimeDir floorRuntime;
    bench::FrameProcess floorWindow;
    floorWindow.start(QStringLiteral(SEAT8426_FLOOR_BIN), {},
                      bench::frameEnvironment(platform, floorRuntime.path()));
    if (!floorWindow.waitFor([](const bench::Frame& f) { return f.seat == QStringLiteral("floor"); }))
        return false;
    pause(static_cast<int>(std::max<qint64>(1000, blinkingMs + 1000 - appRunning.elapsed())));
    for (int window = 0; window < idleWindows; ++window) {
        const qint64 appBefore = bench::wakeUpsOf(visitorApp.pid());
        const qint64 loopBefore = bench::wakeUpsOf(visitorApp.pid(), bench::Threads::Main);
        const qint64 floorBefore = bench::wakeUpsOf(floorWindow.pid());
        pause(idleWindowMs);
        const double seconds = idleWindowMs / 1000.0;
        figures.appWakeUps.push_back(static_cast<double>(bench::wakeUpsOf(visitorApp.pid()) - appBefore) /
                                     seconds);
        figures.appLoopWakeUps.push_back(
            static_cast<double>(bench::wakeUpsOf(visitorApp.pid(), bench::Threads::Main) - loopBefore) /
            seconds);
        figures.floorWakeUps.push_back(
            static_cast<double>(bench::wakeUpsOf(floorWindow.pid()) - floorBefore) / seconds);
    }
    floorSocket.close();
    visitorApp.stop();
    server.terminate();
    server.waitForFinished();
    return true;
}

struct PollFigures {
    std::vector<double> app, answer;
};

// With every socket refused, the message waits for the next poll. The server
// runs in this process here, which alone can refuse upgrades; the app is still
// a process of its own.
bool measurePoll(const QString& platform, PollFigures& figures) {
    const auto data = bench::dataDirectory();
    seatserver::Config config;
    config.dataDir = data->path();
    config.seats = {{QStringLiteral("k5"), QStringLiteral("客服k5"), false, {}}};
    auto server = seatserver::Server::start(config);
    if (!server)
        return false;
    (*server)->refuseUpgrades(true);
    const auto client = bench::trustingClient(
        {(*server)->hostPort(), {(*server)->caCertPath(), QStringLiteral("the poll's server")}});
    if (!client)
        return false;
    const auto session = QCoro::waitFor(ChatAPI::startSession(*client, QStringLiteral("k5"), false));
    if (!session)
        return false;
    for (int i = 0; i < seeded; ++i)
        (void)(*server)->agentSay(session->sessionId, bench::messageText(i));

    const bench::RuntimeDir runtime;
    bench::FrameProcess visitorApp;
    visitorApp.start(
        app, bench::appArguments((*server)->hostPort(), (*server)->caCertPath(), QStringLiteral("k5")),
        bench::frameEnvironment(platform, runtime.path()));
    if (!visitorApp.waitFor(bench::lastRowOf(QStringLiteral("k5"), seeded)))
        return false;
    for (int i = 0; i < pollRuns; ++i) {
        pause(static_cast<int>(QRandomGenerator::global()->bounded(3000)));
        const int rows = seeded + i + 1;
        const qint64 startNs = bench::steadyNs();
        (void)(*server)->agentSay(session->sessionId, bench::messageText(i));
        const auto frame = visitorApp.waitFor(bench::lastRowOf(QStringLiteral("k5"), rows), roundTimeoutMs);
        if (!frame)
            return false;
        figures.app.push_back(static_cast<double>(frame->ns - startNs) / 1e6);
        // What one poll's answer costs, as this process sees it.
        const qint64 askedNs = bench::steadyNs();
        if (!QCoro::waitFor(
                ChatAPI::listMessages(*client, session->sessionId, session->visitorToken, frame->id)))
            return false;
        figures.answer.push_back(static_cast<double>(bench::steadyNs() - askedNs) / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const QString platform = bench::measuredPlatform();
    const bench::HermeticHome home;
    QCoreApplication application(argc, argv);

    SocketFigures socket;
    if (!measureSocket(platform, socket)) {
        std::fprintf(stderr, "bench_latency: the socket run failed\n");
        return 1;
    }
    PollFigures poll;
    if (!measurePoll(platform, poll)) {
        std::fprintf(stderr, "bench_latency: the poll run failed\n");
        return 1;
    }

    const double p50 = bench::percentile(socket.app, 0.5);
    const double p99 = bench::percentile(socket.app, 0.99);
    // The poll's bound: its interval (a coarse timer may fire 5 % late), one
    // answer, and a frame.
    const double pollBound = 3000 * 1.05 + bench::percentile(poll.answer, 0.99) + 20;
    const double pollP99 = bench::percentile(poll.app, 0.99);
    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    std::printf("(platform %s; %d messages over the socket, %d through the poll)\n", qPrintable(platform),
                socketRuns, pollRuns);
    bench::row("message, socket: post to painted bubble (ms, p50 / p99)", pc(socket.app), "< 2 / < 5",
               p50 < 2 && p99 < 5 ? "yes" : "no");
    bench::row("message, socket: post to bare socket, floor (ms, p50 / p99)", pc(socket.floor), "-", "-");
    bench::row("message, poll: post to painted bubble (ms, p50 / p99)", pc(poll.app),
               qPrintable(QStringLiteral("p99 < %1").arg(pollBound, 0, 'f', 0)),
               pollP99 < pollBound ? "yes" : "no");
    // Reported beside the floor, without a goal: the idle cost that matters is
    // the CPU, which bench_engine holds to its goal.
    bench::row("idle live conversation: GUI loop wake-ups per second",
               bench::medianAndRange(socket.appLoopWakeUps, 2), "-", "-");
    bench::row("idle live conversation: all threads (wake-ups/s)",
               bench::medianAndRange(socket.appWakeUps, 2), "-", "-");
    bench::row("idle: bare CJK window, the floor (wake-ups/s)", bench::medianAndRange(socket.floorWakeUps, 2),
               "-", "-");
    return 0;
}
