// The engine's hot paths: merging a batch into long conversations, and the
// idle cost of a live conversation that polls every 3 seconds.
#include <ConversationTestAccess.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <common/ClientBench.h>
#include <common/Measure.h>
#include <common/SeededServer.h>
#include <common/ShowConnected.h>
#include <cstdio>
#include <screens/ChatViewController.h>
#include <service/Client.h>
#include <toolkit/TableView.h>

namespace {

QList<ChatAPI::Message> makeMessages(int from, int count) {
    QList<ChatAPI::Message> out;
    out.reserve(count);
    for (int i = from; i < from + count; ++i)
        out.append({QStringLiteral("m%1").arg(i, 9, 10, QLatin1Char('0')),
                    i % 3 == 0 ? QStringLiteral("visitor") : QStringLiteral("agent"), bench::messageText(i),
                    QStringLiteral("10:%1").arg(i % 60, 2, 10, QLatin1Char('0')), QStringLiteral("小王")});
    return out;
}

// Median time of merging 100 new messages into `shown` messages, with the
// table reload and the scroll to the last row that every merge does.
double mergeMs(ChatAPI::Client& client, int shown) {
    ChatViewController chat(client, QStringLiteral("k9"), QStringLiteral("客服一"));
    chat.resize(390, 844);
    chat.show();
    QCoreApplication::processEvents();
    ConversationTestAccess::merge(chat.conversation(), makeMessages(0, shown), true);
    chat.table()->finishScrollAnimation();
    std::vector<double> samples;
    int next = shown;
    for (int i = 0; i < 30; ++i) {
        const QList<ChatAPI::Message> batch = makeMessages(next, 100);
        next += 100;
        QElapsedTimer timer;
        timer.start();
        ConversationTestAccess::merge(chat.conversation(), batch, false);
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        chat.table()->finishScrollAnimation();
    }
    return bench::median(samples);
}

} // namespace

int main(int argc, char** argv) {
    const bench::HermeticHome home;
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption idleSeconds(QStringLiteral("idle-seconds"), QStringLiteral("Idle measurement length."),
                                   QStringLiteral("s"), QStringLiteral("60"));
    parser.addOption(idleSeconds);
    parser.addHelpOption();
    parser.process(app);

    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    double at1k = 0, at10k = 0, at100k = 0;
    {
        // The build's default host, where no service is expected: the merges are
        // timed on screens that only draw what they are given.
        ChatAPI::Client offline({ChatAPI::defaultServiceHost(), {}});
        at1k = mergeMs(offline, 1'000);
        at10k = mergeMs(offline, 10'000);
        at100k = mergeMs(offline, 100'000);
    }
    bench::row("merge 100 into 1,000 (ms, median)", QString::number(at1k, 'f', 3), "-", "-");
    bench::row("merge 100 into 10,000 (ms, median)", QString::number(at10k, 'f', 3), "< 2",
               at10k < 2 ? "yes" : "no");
    bench::row("merge 100 into 100,000 (ms, median)", QString::number(at100k, 'f', 3), "~10x of 10k",
               at100k < 15 * at10k ? "yes" : "no");

    // Idle: a live conversation with 5,000 messages. The history is written by
    // an in-process server, which then hands its data directory to a server
    // process, so that only the client's CPU is counted here.
    QTemporaryDir data;
    if (const auto seeded = bench::seedHistories(data.path(), {{QStringLiteral("k9"), 5000}}); !seeded) {
        std::fprintf(stderr, "seeding: %s\n", qPrintable(seeded.error()));
        return 1;
    }
    QProcess server;
    const auto configuration =
        bench::startServerProcess(server, QStringLiteral(SEAT8426_SERVER_BIN), data.path());
    if (!configuration) {
        std::fprintf(stderr, "the server process did not start\n");
        return 1;
    }
    const auto client = bench::trustingClient(*configuration);
    if (!client)
        return 1;

    double cpuPercent = 0;
    {
        ChatViewController chat(*client, QStringLiteral("k9"), QStringLiteral("客服一"));
        if (!bench::showConnected(chat, 20000) || chat.conversation().messages().size() != 5000) {
            std::fprintf(stderr, "connect failed (%d messages)\n",
                         int(chat.conversation().messages().size()));
            return 1;
        }
        QTest::qWait(500);
        const double cpuBefore = bench::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A plain event loop: QTest::qWait would poll and cost more than the client.
        QEventLoop idle;
        QTimer::singleShot(parser.value(idleSeconds).toInt() * 1000, &idle, &QEventLoop::quit);
        idle.exec();
        cpuPercent =
            100.0 * (bench::cpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
    }
    server.terminate();
    server.waitForFinished();
    bench::row("idle CPU, 5,000 messages, poll 3 s (% of a core)", QString::number(cpuPercent, 'f', 3),
               "< 0.5", cpuPercent < 0.5 ? "yes" : "no");
    return 0;
}
