// What a person waits for when opening a conversation, and what a long one
// keeps: a cold start with a seat link to the painted last row of its history,
// a link handed from a second start to the running instance, the start of a
// seat whose 1,000 messages are kept while the service answers only after 2 s,
// and the resident memory at 1,000 and 10,000 messages. The app runs as its own process against
// a server process; a bare window with one CJK label (the floor) is started in
// turns with it, so that a busy machine slows both alike.
#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <common/ClientBench.h>
#include <common/DelayingProxy.h>
#include <common/FrameProcess.h>
#include <common/Measure.h>
#include <common/SeededServer.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int startRuns = 10;
constexpr int keptRuns = 10;
constexpr auto lateAnswer = std::chrono::milliseconds(2000);
constexpr int handOverRuns = 10;
constexpr int memoryRuns = 3;
constexpr int settleMs = 1000; // after the frame, before memory is read

const QString app = QStringLiteral(SEAT8426_APP_BIN);
const QString floorWindow = QStringLiteral(SEAT8426_FLOOR_BIN);

// Where the measured processes connect and how they are shown. The app takes the address and the
// CA file as arguments; the bare window uses only the platform.
struct Target {
    QString hostPort;
    QString caFile;
    QString platform; // of the measured processes
};

// The seats' histories that the app keeps in this run's data folder.
void forgetKeptHistories() {
    QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/seat8426/seat8426/history"))
        .removeRecursively();
}

// Milliseconds from start to the bare window's first frame, and its process left running.
std::optional<double> startFloor(bench::FrameProcess& floor, const Target& target, const QString& runtimeDir,
                                 bool oneFont = false) {
    floor.start(floorWindow, oneFont ? QStringList{QStringLiteral("--one-font")} : QStringList{},
                bench::frameEnvironment(target.platform, runtimeDir));
    // The bare window reports its frames under the seat name "floor", so its first such frame ends
    // the wait. Without one the result is empty, and the callers abort the benchmark.
    const auto frame = floor.waitFor([](const bench::Frame& f) { return f.seat == QStringLiteral("floor"); });
    return frame ? std::optional(floor.msSinceStart(*frame)) : std::nullopt;
}

// Milliseconds from start to the frame that shows the last row of the seat's history. `rows` has
// to agree with the number of messages main() seeds for that seat. The caller owns the process and
// can go on using it after the return, as the hand-over and memory runs do.
std::optional<double> startApp(bench::FrameProcess& process, const Target& target, const QString& runtimeDir,
                               const QString& seat, int rows) {
    process.start(app, bench::appArguments(target.hostPort, target.caFile, seat),
                  bench::frameEnvironment(target.platform, runtimeDir));
    const auto frame = process.waitFor(bench::lastRowOf(seat, rows));
    return frame ? std::optional(process.msSinceStart(*frame)) : std::nullopt;
}

// Waits in an event loop instead of sleeping, so that timers and process notifications of this
// program are still handled meanwhile.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns false in every case, so that a measuring function can report and leave in one statement.
bool fail(const char* what) {
    std::fprintf(stderr, "bench_start: %s\n", what);
    return false;
}

struct Figures {
    std::vector<double> coldStart, coldFloor, coldOneFont, kept, keptFloor, handOver, handOverFloor, rss1k,
        rss10k, rssFloor;
};

bool measureColdStart(const Target& target, Figures& figures) {
    // In turns: the app, the fair floor (every face the app draws) and the
    // one-font floor of earlier figures, the order turning each run.
    for (int run = 0; run < startRuns; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            const bench::RuntimeDir runtime;
            bench::FrameProcess process;
            const int which = (run + turn) % 3;
            // Cold: nothing kept from an earlier run.
            forgetKeptHistories();
            const auto ms = which == 0 ? startApp(process, target, runtime.path(), QStringLiteral("k1"), 1000)
                            : which == 1 ? startFloor(process, target, runtime.path())
                                         : startFloor(process, target, runtime.path(), true);
            if (!ms)
                return fail(which == 0 ? "the app showed no history" : "the bare window showed no frame");
            (which == 0   ? figures.coldStart
             : which == 1 ? figures.coldFloor
                          : figures.coldOneFont)
                .push_back(*ms);
        }
    }
    return true;
}

// A seat whose history an earlier run kept, with a service that lets each
// connection through only after 2 s: the kept rows are the first frame.
bool measureKeptStart(const Target& target, Figures& figures) {
    forgetKeptHistories();
    {
        const bench::RuntimeDir runtime;
        bench::FrameProcess earlier;
        if (!startApp(earlier, target, runtime.path(), QStringLiteral("k1"), 1000))
            return fail("the app showed no history");
        // Written a moment after the merge, off its GUI thread.
        settle(settleMs);
    }
    const QStringList host = target.hostPort.split(u':');
    bench::DelayingProxy late(QHostAddress(host.value(0)), host.value(1).toUShort(), lateAnswer);
    if (late.hostPort().isEmpty())
        return fail("the delaying proxy could not listen");
    const Target lateTarget{late.hostPort(), target.caFile, target.platform};
    for (int run = 0; run < keptRuns; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bench::RuntimeDir runtime;
            bench::FrameProcess process;
            const bool floor = (run + turn) % 2 == 1;
            const auto ms = floor ? startFloor(process, target, runtime.path())
                                  : startApp(process, lateTarget, runtime.path(), QStringLiteral("k1"), 1000);
            if (!ms)
                return fail(floor ? "the bare window showed no frame" : "the app showed no kept history");
            (floor ? figures.keptFloor : figures.kept).push_back(*ms);
        }
    }
    return true;
}

bool measureHandOver(const Target& target, Figures& figures) {
    const bench::RuntimeDir runtime;
    bench::FrameProcess running;
    if (!startApp(running, target, runtime.path(), QStringLiteral("k1"), 1000))
        return fail("the running instance showed no history");
    for (int run = 0; run < handOverRuns; ++run) {
        // Two seats in turns: each link opens a conversation other than the shown one.
        const QString seat = run % 2 ? QStringLiteral("k4") : QStringLiteral("k3");
        bench::FrameProcess second;
        second.start(app, bench::appArguments(target.hostPort, target.caFile, seat),
                     bench::frameEnvironment(target.platform, runtime.path()));
        const qint64 startNs = second.startNs();
        const auto frame = running.waitFor(
            [&](const bench::Frame& f) { return f.ns > startNs && bench::lastRowOf(seat, 200)(f); });
        if (!frame)
            return fail("the running instance did not show the handed-over link");
        figures.handOver.push_back(static_cast<double>(frame->ns - startNs) / 1e6);
        QProcess& handing = second.process();
        if ((handing.state() != QProcess::NotRunning && !handing.waitForFinished(10000)) ||
            handing.exitStatus() != QProcess::NormalExit || handing.exitCode() != 0)
            return fail("the second start did not hand its link over");

        const bench::RuntimeDir floorRuntime;
        bench::FrameProcess floor;
        const auto floorMs = startFloor(floor, target, floorRuntime.path());
        if (!floorMs)
            return fail("the bare window showed no frame");
        figures.handOverFloor.push_back(*floorMs);
    }
    return true;
}

bool measureMemory(const Target& target, Figures& figures) {
    for (int run = 0; run < memoryRuns; ++run) {
        const bench::RuntimeDir runtime;
        for (const auto& [seat, rows, sink] : {std::tuple{QStringLiteral("k1"), 1000, &figures.rss1k},
                                               std::tuple{QStringLiteral("k2"), 10000, &figures.rss10k}}) {
            bench::FrameProcess process;
            if (!startApp(process, target, runtime.path(), seat, rows))
                return fail("the app showed no history");
            settle(settleMs);
            sink->push_back(bench::rssMiBOf(process.pid()));
        }
        bench::FrameProcess floor;
        if (!startFloor(floor, target, runtime.path()))
            return fail("the bare window showed no frame");
        settle(settleMs);
        figures.rssFloor.push_back(bench::rssMiBOf(floor.pid()));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const QString platform = bench::measuredPlatform();
    const bench::HermeticHome home;
    QCoreApplication application(argc, argv);

    const auto data = bench::dataDirectory();
    const auto seeded = bench::seedHistories(data->path(), {{QStringLiteral("k1"), 1000},
                                                            {QStringLiteral("k2"), 10000},
                                                            {QStringLiteral("k3"), 200},
                                                            {QStringLiteral("k4"), 200}});
    if (!seeded) {
        std::fprintf(stderr, "bench_start: seeding: %s\n", qPrintable(seeded.error()));
        return 1;
    }
    QProcess server;
    const auto configuration =
        bench::startServerProcess(server, QStringLiteral(SEAT8426_SERVER_BIN), data->path());
    if (!configuration) {
        std::fprintf(stderr, "bench_start: the server process did not start\n");
        return 1;
    }
    const Target target{configuration->serviceHost, configuration->caFile.path, platform};

    Figures figures;
    const bool ok = measureColdStart(target, figures) && measureKeptStart(target, figures) &&
                    measureHandOver(target, figures) && measureMemory(target, figures);
    server.terminate();
    server.waitForFinished();
    if (!ok)
        return 1;

    const double cold = bench::median(figures.coldStart);
    const double coldFloor = bench::median(figures.coldFloor);
    const double handOver = bench::median(figures.handOver);
    const double rss10k = bench::median(figures.rss10k);
    const double perMessage = (rss10k - bench::median(figures.rss1k)) * 1024.0 * 1024.0 / 9000.0;
    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    std::printf("(platform %s; %d, %d and %d runs, each in turns with the bare window)\n",
                qPrintable(platform), startRuns, handOverRuns, memoryRuns);
    bench::row("cold start to 1,000-message history (ms)", bench::medianAndRange(figures.coldStart), "< 300",
               cold < 300 ? "yes" : "no");
    bench::row("cold start: bare window, the app's CJK faces, floor (ms)",
               bench::medianAndRange(figures.coldFloor), "-", "-");
    bench::row("cold start: bare window, one CJK face (ms)", bench::medianAndRange(figures.coldOneFont), "-",
               "-");
    bench::row("cold start / one-face floor (medians)",
               QString::number(cold / bench::median(figures.coldOneFont), 'f', 2), "-", "-");
    bench::row("cold start / floor (medians)", QString::number(cold / coldFloor, 'f', 2), "<= 2",
               cold <= 2 * coldFloor ? "yes" : "no");
    const double kept = bench::median(figures.kept);
    const double keptFloor = bench::median(figures.keptFloor);
    bench::row("start to 1,000 kept messages, service 2 s late (ms)", bench::medianAndRange(figures.kept),
               "-", "-");
    bench::row("kept start: bare window, the app's CJK faces, floor (ms)",
               bench::medianAndRange(figures.keptFloor), "-", "-");
    bench::row("kept start / floor (medians)", QString::number(kept / keptFloor, 'f', 2), "<= 1.5",
               kept <= 1.5 * keptFloor ? "yes" : "no");
    bench::row("link hand-over to 200-message history (ms)", bench::medianAndRange(figures.handOver), "< 150",
               handOver < 150 ? "yes" : "no");
    bench::row("link hand-over: bare window start, floor (ms)", bench::medianAndRange(figures.handOverFloor),
               "-", "-");
    bench::row("RSS showing 10,000 messages (MiB)", bench::medianAndRange(figures.rss10k, 1), "< 80",
               rss10k < 80 ? "yes" : "no");
    bench::row("RSS: bare CJK window, the floor (MiB)", bench::medianAndRange(figures.rssFloor, 1), "-", "-");
    bench::row("RSS growth 1,000 to 10,000, per message (bytes)", QString::number(perMessage, 'f', 0),
               "< 1024", perMessage < 1024 ? "yes" : "no");
    return 0;
}
