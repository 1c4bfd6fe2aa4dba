// The save after a merge into 10,000 kept messages, as the engine makes it: the
// list grows by one message (detaching from the copy the store holds) and is
// handed to the store. The GUI thread's share is timed, and so is the longest
// gap of this thread's event loop while the writer encodes and writes, read
// off a 1 ms timer; the writer's own work is timed apart. Reading 10,000 kept
// messages back, which a seat's first screen does on the GUI thread, is
// timed too.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <common/Measure.h>
#include <storage/HistoryFile.h>
#include <storage/PrivateFiles.h>
#include <storage/SeatStore.h>
#include <storage/Shelf.h>
#include <vector>

namespace {

constexpr int saves = 30;
constexpr int reads = 10;
constexpr int kept = 10000;
constexpr double stallGoalMs = 16;

ChatAPI::Message message(int n) {
    // About what a conversation holds: a sentence or two, a time, a name.
    return {QStringLiteral("m%1").arg(n), n % 3 ? QStringLiteral("agent") : QStringLiteral("visitor"),
            QStringLiteral("第 %1 条消息：您好，您的订单已经发出，预计明天送达，请注意查收。").arg(n),
            QStringLiteral("2026-01-03 10:%1").arg(n % 60, 2, 10, QLatin1Char('0')),
            QStringLiteral("客服一")};
}

double msOf(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    std::vector<double> guiMs, stallMs, writeMs, readMs;
    {
        storage::Shelf shelf(folder);
        auto store = shelf.open(QStringLiteral("k1"));
        QList<ChatAPI::Message> messages;
        for (int n = 0; n < kept; ++n)
            messages.append(message(n));
        for (int round = 0; round < saves; ++round) {
            QElapsedTimer gui;
            gui.start();
            messages.append(message(kept + round));
            store->save(QStringLiteral("s1"), messages);
            guiMs.push_back(msOf(gui));

            // The loop turns every millisecond unless something holds it up.
            QEventLoop loop;
            QTimer tick;
            QElapsedTimer sinceTick;
            double longest = 0;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                longest = std::max(longest, msOf(sinceTick));
                sinceTick.restart();
            });
            QObject::connect(store.get(), &storage::SeatStore::written, &loop, [&](bool ok) {
                if (!ok)
                    qFatal("bench_store: the write failed");
                loop.quit();
            });
            tick.start(1);
            sinceTick.start();
            loop.exec();
            stallMs.push_back(std::max(longest, msOf(sinceTick)));
        }
    }
    // The writer's work itself, timed here on its own.
    for (int round = 0; round < reads; ++round) {
        storage::Shelf shelf(folder);
        const storage::History history = shelf.open(QStringLiteral("k1"))->history();
        QElapsedTimer write;
        write.start();
        if (!storage::writePrivately(
                dir.filePath(QStringLiteral("timed.history")),
                [&](const storage::Sink& sink) { return storage::encodeHistory(history, sink); }))
            qFatal("bench_store: the timed write failed");
        writeMs.push_back(msOf(write));
    }
    for (int round = 0; round < reads; ++round) {
        storage::Shelf shelf(folder);
        QElapsedTimer read;
        read.start();
        const qsizetype shown = shelf.open(QStringLiteral("k1"))->history().messages.size();
        readMs.push_back(msOf(read));
        if (shown != storage::Limits::maxMessages)
            qFatal("bench_store: %lld messages read back", static_cast<long long>(shown));
    }

    const double worstStall = *std::max_element(stallMs.begin(), stallMs.end());
    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    std::printf("(%d saves after a merge into %d kept messages, %d reads)\n", saves, kept, reads);
    bench::row("save after a merge, GUI thread's share (ms)", bench::medianAndRange(guiMs, 2), "-", "-");
    bench::row("save after a merge: longest GUI stall (ms)", bench::medianAndRange(stallMs, 1), "<= 16",
               worstStall <= stallGoalMs ? "yes" : "no");
    bench::row("save: encode and write, the writer's work (ms)", bench::medianAndRange(writeMs, 1), "-", "-");
    bench::row("reading 10,000 kept messages, GUI thread (ms)", bench::medianAndRange(readMs, 1), "-", "-");
    return 0;
}
