// A live conversation flooded with socket frames by a server in a process of
// its own: junk frames while the service is slow (how many requests does the
// client keep in flight?), then a flood of "message" events (how long does the
// client's event loop stall?). The stall is the longest lateness of a probe
// timer that should fire every few milliseconds.
//
// The flooding server is this executable started again with --serve: the
// in-process server library, fed commands on its standard input.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <common/ClientBench.h>
#include <common/Measure.h>
#include <common/ShowConnected.h>
#include <cstdio>
#include <ctime>
#include <screens/ChatViewController.h>
#include <server/Server.h>
#include <service/Client.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int junkFrames = 10'000;
constexpr int messageEvents = 50'000;
constexpr int framesPerSlice = 100; // every 10 ms: 10,000 frames a second
constexpr auto slowService = 500ms; // every listing while junk floods in
constexpr auto probeInterval = 5ms;

// The flooding side. Commands, one a line: "junk SESSION", "messages SESSION".
// Each answers "done" once all its frames are queued on the session's socket.
int serve(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    seatserver::Config config;
    config.dataDir = args.value(args.indexOf(QStringLiteral("--data")) + 1);
    config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}}};
    config.pingInterval = 1h;
    auto started = seatserver::Server::start(config);
    if (!started) {
        std::fprintf(stderr, "server: %s\n", qPrintable(started.error()));
        return 1;
    }
    seatserver::Server& server = **started;

    QTimer pusher;
    pusher.setInterval(10ms);
    QString sessionId;
    bool junk = false;
    int left = 0;
    int sent = 0;
    QObject::connect(&pusher, &QTimer::timeout, [&] {
        if (server.openSocketCount(sessionId) == 0)
            return; // not open yet
        for (int i = 0; i < framesPerSlice && left > 0; ++i, --left, ++sent) {
            if (junk)
                server.pushText(sessionId, QStringLiteral("not json"));
            else
                server.pushEvent(sessionId, QStringLiteral("message"),
                                 {{QStringLiteral("message"),
                                   QJsonObject{{QStringLiteral("id"),
                                                QStringLiteral("f%1").arg(sent, 9, 10, QLatin1Char('0'))},
                                               {QStringLiteral("role"), QStringLiteral("agent")},
                                               {QStringLiteral("text"), QStringLiteral("洪水 %1").arg(sent)},
                                               {QStringLiteral("time"), QStringLiteral("10:30")},
                                               {QStringLiteral("agent"), QStringLiteral("小王")}}}});
        }
        if (left == 0) {
            pusher.stop();
            std::printf("done\n");
            std::fflush(stdout);
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            app.quit(); // the benchmark is gone
            return;
        }
        const QStringList words = QString::fromUtf8(line, n).trimmed().split(u' ');
        junk = words.value(0) == QStringLiteral("junk");
        sessionId = words.value(1);
        server.clearFaults();
        if (junk)
            server.delayNext(seatserver::Route::ListMessages, 1'000'000, slowService);
        left = junk ? junkFrames : messageEvents;
        pusher.start();
    });
    return app.exec();
}

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Waits for the flooding side to say "done".
bool waitDone(QProcess& server) {
    return QTest::qWaitFor([&] { return server.canReadLine() && server.readLine().startsWith("done"); },
                           60000);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--serve") == 0)
            return serve(argc, argv);

    const bench::HermeticHome home;
    QApplication app(argc, argv);
    QTemporaryDir data;
    QProcess server;
    const auto configuration = bench::startServerProcess(server, QCoreApplication::applicationFilePath(),
                                                         data.path(), {QStringLiteral("--serve")});
    if (!configuration) {
        std::fprintf(stderr, "the flooding server did not start\n");
        return 1;
    }
    const auto client = bench::trustingClient(*configuration);
    if (!client)
        return 1;

    ChatViewController chat(*client, QStringLiteral("k9"), QStringLiteral("客服一"));
    Conversation& conversation = chat.conversation();
    if (!bench::showConnected(chat, 20000))
        return 1;

    // Requests in flight, looked at on every turn of the event loop.
    int mostInFlight = 0;
    const auto look = [&] { mostInFlight = std::max(mostInFlight, client->requestsInFlight()); };
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, look);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, look);

    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");

    // Junk frames against a slow service, and the visitor sends meanwhile.
    QSignalSpy pulled(&conversation, &Conversation::pullFinished);
    server.write(QStringLiteral("junk %1\n").arg(conversation.sessionId()).toUtf8());
    QSignalSpy sent(&conversation, &Conversation::sendFinished);
    QElapsedTimer sendTime;
    QTest::qWait(200);
    chat.input()->setText(QStringLiteral("洪水里的一句话"));
    sendTime.start();
    chat.sendTapped();
    if (!sent.wait(30000) || !sent.first().first().toBool()) {
        std::fprintf(stderr, "the send during the flood failed\n");
        return 1;
    }
    const qint64 sendMs = sendTime.elapsed();
    if (!waitDone(server) || !QTest::qWaitFor([&] { return client->requestsInFlight() == 0; }, 10000)) {
        std::fprintf(stderr, "the junk flood did not end\n");
        return 1;
    }
    bench::row("frame flood: most requests in flight", QString::number(mostInFlight), "<= 2",
               mostInFlight <= 2 ? "yes" : "no");
    bench::row("frame flood: pulls for 10,000 junk frames", QString::number(pulled.size()), "-", "-");
    bench::row("frame flood: a send's round trip (ms)", QString::number(sendMs), "-", "-");

    // "message" events as fast as the server sends them, with a probe timer.
    // The machine is shared: with the wall-clock stall goes the CPU time this
    // thread spent in it, the part of the stall that is the client's own work.
    const qsizetype shownBefore = conversation.messages().size();
    QSignalSpy merged(&conversation, &Conversation::merged);
    QElapsedTimer sinceTick;
    qint64 cpuAtTick = 0;
    qint64 longestGapNs = 0;
    qint64 cpuInLongestGapNs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probeInterval);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 cpu = threadCpuNs();
        if (sinceTick.nsecsElapsed() > longestGapNs) {
            longestGapNs = sinceTick.nsecsElapsed();
            cpuInLongestGapNs = cpu - cpuAtTick;
        }
        cpuAtTick = cpu;
        sinceTick.start();
    });
    cpuAtTick = threadCpuNs();
    sinceTick.start();
    probe.start();
    server.write(QStringLiteral("messages %1\n").arg(conversation.sessionId()).toUtf8());
    const bool shown =
        waitDone(server) &&
        QTest::qWaitFor([&] { return conversation.messages().size() >= shownBefore + messageEvents; }, 60000);
    probe.stop();
    if (!shown) {
        std::fprintf(stderr, "the message flood was not shown (%d of %d)\n",
                     int(conversation.messages().size() - shownBefore), messageEvents);
        return 1;
    }
    const double stallMs = std::max(0.0, double(longestGapNs) / 1e6 - double(probeInterval.count()));
    bench::row("message flood: longest loop stall (ms)", QString::number(stallMs, 'f', 1), "< 100",
               stallMs < 100 ? "yes" : "no");
    bench::row("message flood: client CPU in that stall (ms)",
               QString::number(double(cpuInLongestGapNs) / 1e6, 'f', 1), "-", "-");
    bench::row("message flood: reloads for 50,000 events", QString::number(merged.size()), "-", "-");

    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();
    return 0;
}
