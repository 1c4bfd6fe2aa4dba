// A long-lived conversation: polling every 3 s with its socket open while the
// agent writes every 10 s. Reports what grows: resident memory, live QObjects,
// replies, and the CPU it costs per hour. The server and the agent run as
// their own processes so that only the client is measured here.
#include <ConversationTestAccess.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <common/ClientBench.h>
#include <common/FrameProcess.h>
#include <common/Measure.h>
#include <common/ShowConnected.h>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <screens/ChatViewController.h>
#include <service/Client.h>
#include <unordered_set>

// Qt's hook table for debugging tools: object creation and destruction.
QT_BEGIN_NAMESPACE
extern quintptr Q_CORE_EXPORT qtHookData[];
QT_END_NAMESPACE

namespace {

// Every live QObject of the process, whatever its thread.
struct LiveObjects {
    // Guards the set: the hooks run on whichever thread creates or destroys a QObject, while
    // countObjects walks it on the GUI thread.
    QMutex mutex;
    std::unordered_set<QObject*> objects;
};
LiveObjects& live() {
    static auto* objects = new LiveObjects; // outlives every QObject
    return *objects;
}
// Runs inside QObject's constructor, before any derived constructor has run, so it only stores the
// pointer and must not look at the object.
void addObject(QObject* object) {
    QMutexLocker lock(&live().mutex);
    live().objects.insert(object);
}
// Runs during destruction and uses the pointer only as a key. Erasing an unknown pointer does
// nothing, so an object created before the hooks were set does no harm.
void removeObject(QObject* object) {
    QMutexLocker lock(&live().mutex);
    live().objects.erase(object);
}
// Qt keeps the hooks as plain integers and casts them back to functions taking a QObject*, so the
// signatures of addObject and removeObject must stay as they are.
void installObjectHooks() {
    constexpr int addQObject = 3; // QHooks::AddQObject
    constexpr int removeQObject = 4;
    qtHookData[addQObject] = reinterpret_cast<quintptr>(&addObject);
    qtHookData[removeQObject] = reinterpret_cast<quintptr>(&removeObject);
}

struct Counts {
    qsizetype objects = 0;
    qsizetype replies = 0;
    // Live objects by class name. A class without live objects has no entry, so a missing name
    // reads as zero when two snapshots are compared.
    std::map<QByteArray, int> byClass;
};
// Holds the lock for the whole walk, so another thread's object cannot leave the set halfway. The
// mutex is not recursive: creating or destroying a QObject in here would call a hook on this
// thread and deadlock.
Counts countObjects() {
    QMutexLocker lock(&live().mutex);
    Counts counts;
    counts.objects = static_cast<qsizetype>(live().objects.size());
    for (QObject* object : live().objects) {
        ++counts.byClass[object->metaObject()->className()];
        // The thread is checked first, so the cast is tried only on objects that belong to the
        // calling thread. Replies living in other threads are left out of the count.
        if (object->thread() == QThread::currentThread() && qobject_cast<QNetworkReply*>(object))
            ++counts.replies;
    }
    return counts;
}

double rssMiB() {
    return bench::rssMiBOf(QCoreApplication::applicationPid());
}

// Large blocks are mapped outside the arenas and counted apart, hence the sum of both fields.
double heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Heap bytes one shown message costs, with the same shape as the agent's lines.
double bytesPerMessage(ChatAPI::Client& client) {
    // Averaged over many messages, so that one-time allocations weigh little: 4,000,000 bytes of
    // growth would give 2,000 per message.
    constexpr int count = 2000;
    ChatViewController chat(client, QStringLiteral("demo"), QStringLiteral("小王"));
    chat.resize(390, 844);
    chat.show();
    // Lets the first show finish, so that its allocations fall before the baseline.
    QCoreApplication::processEvents();
    QList<ChatAPI::Message> batch;
    for (int i = 0; i < count; ++i)
        batch.append({QStringLiteral("m%1").arg(i, 12, 10, QLatin1Char('0')), QStringLiteral("agent"),
                      QStringLiteral("soak message %1").arg(i), QStringLiteral("10:00"),
                      QStringLiteral("小王")});
    // Read once the batch exists, so the memory taken to build it is not charged to the
    // conversation.
    const double before = heapBytes();
    ConversationTestAccess::merge(chat.conversation(), batch, false);
    // Work the merge left in the event queue runs before the second reading and is counted too.
    QCoreApplication::processEvents();
    return (heapBytes() - before) / count;
}

} // namespace

int main(int argc, char** argv) {
    // Comes before QApplication, or the objects that it creates would be missing from the counts.
    installObjectHooks();
    const bench::HermeticHome home;
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption minutesOption(QStringLiteral("minutes"), QStringLiteral("Soak length."),
                                           QStringLiteral("minutes"), QStringLiteral("30"));
    const QCommandLineOption agentOption(QStringLiteral("agent-seconds"),
                                         QStringLiteral("Seconds between agent messages."),
                                         QStringLiteral("seconds"), QStringLiteral("10"));
    parser.addOptions({minutesOption, agentOption});
    parser.addHelpOption();
    parser.process(app);
    // Fractions work: 0.5 soaks for 30,000 ms. Text that is not a number gives 0, and the soak
    // ends at once.
    const double minutes = parser.value(minutesOption).toDouble();
    const int agentSeconds = parser.value(agentOption).toInt();

    QTemporaryDir data;
    QProcess server;
    const auto configuration = bench::startServerProcess(server, QStringLiteral(SEAT8426_SERVER_BIN),
                                                         data.path(), {QStringLiteral("--demo")});
    if (!configuration) {
        std::fprintf(stderr, "the server process did not start\n");
        return 1;
    }
    const auto client = bench::trustingClient(*configuration);
    if (!client)
        return 1;

    ChatViewController chat(*client, QStringLiteral("demo"), QStringLiteral("小王"));
    if (!bench::showConnected(chat, 30000))
        return 1;

    // The agent: one shell loop, started once, that posts through the server's agent command.
    QProcess agent;
    // The agent's errors show up on this process's standard error. Its output is discarded, since
    // QProcess would otherwise buffer it in the very memory being measured.
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.setStandardOutputFile(QProcess::nullDevice());
    // The word after the script becomes $0, so $1 is the pause, $2 the server binary, $3 the data
    // directory and $4 the session. The loop sleeps before each message and ends at the first one
    // that fails.
    agent.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("n=0; while sleep \"$1\"; do n=$((n+1)); "
                                "\"$2\" agent --data \"$3\" say \"$4\" \"soak message $n\" || exit 1; done"),
                 QStringLiteral("agent"), QString::number(agentSeconds), QStringLiteral(SEAT8426_SERVER_BIN),
                 data.path(), chat.conversation().sessionId()});

    // Let the first polls and the socket's hello settle before the baseline.
    QTest::qWait(10000);
    const qsizetype messagesBefore = chat.conversation().messages().size();
    const double rssBefore = rssMiB();
    const Counts before = countObjects();
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();

    // Runs in the measured process, so its own small cost is part of the CPU figure.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        std::fprintf(stderr, "%6.1f min  rss %.1f MiB  messages %lld  objects %lld  status%s\n",
                     static_cast<double>(wall.elapsed()) / 60000.0, rssMiB(),
                     static_cast<long long>(chat.conversation().messages().size()),
                     static_cast<long long>(countObjects().objects), qPrintable(chat.statusLabel()->text()));
    });
    sampler.start(60000);
    // Sleeps between events, so that waiting adds next to nothing to the CPU figure.
    QEventLoop soak;
    QTimer::singleShot(static_cast<int>(minutes * 60000), &soak, &QEventLoop::quit);
    soak.exec();
    sampler.stop();

    // Uses the time that really passed: 4 s of CPU in 30 minutes, or 0.5 h, gives 8 s per hour.
    const double hours = static_cast<double>(wall.elapsed()) / 3.6e6;
    const double cpuPerHour = (bench::cpuSeconds() - cpuBefore) / hours;
    const double rssAfter = rssMiB();
    const Counts after = countObjects();
    // Read without a turn of the event loop since countObjects, so both describe the same moment
    // and can be compared below.
    const int inFlight = client->requestsInFlight();
    const qsizetype added = chat.conversation().messages().size() - messagesBefore;
    // Looked up before the server is stopped, which would close the connection.
    const auto* socket = chat.conversation().findChild<QWebSocket*>();
    const bool socketAlive = socket && socket->state() == QAbstractSocket::ConnectedState;
    // Which kinds of object came or went, for a reader chasing growth.
    for (const auto& [name, count] : after.byClass)
        if (const auto it = before.byClass.find(name); it == before.byClass.end() || it->second != count)
            std::fprintf(stderr, "objects %s: %d -> %d\n", name.constData(),
                         it == before.byClass.end() ? 0 : it->second, count);
    // The agent goes first, so that it does not post to a server that is shutting down.
    agent.kill();
    agent.waitForFinished();
    server.terminate();
    server.waitForFinished();
    // Has to follow the readings above: it opens a second conversation, which would add to the
    // memory and the object counts.
    const double perMessage = bytesPerMessage(*client);
    // With 180 messages of 4,096 bytes, 0.70 MiB is expected; a rise from 120 to 125 MiB then
    // leaves 4.30, which misses the goal. A negative result meets it.
    const double growth = rssAfter - rssBefore - static_cast<double>(added) * perMessage / (1024.0 * 1024.0);

    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    bench::row("soak: minutes", QString::number(static_cast<double>(wall.elapsed()) / 60000.0, 'f', 1), "-",
               "-");
    bench::row("soak: messages added by the agent", QString::number(added), "-", "-");
    bench::row("soak: RSS at start (MiB)", QString::number(rssBefore, 'f', 1), "-", "-");
    bench::row("soak: RSS at end (MiB)", QString::number(rssAfter, 'f', 1), "-", "-");
    bench::row("soak: heap per shown message (bytes)", QString::number(perMessage, 'f', 0), "-", "-");
    bench::row("soak: RSS growth less messages (MiB)", QString::number(growth, 'f', 2), "< 2",
               growth < 2 ? "yes" : "no");
    bench::row("soak: QObjects at start / end",
               QStringLiteral("%1 / %2").arg(before.objects).arg(after.objects), "-", "-");
    // A finished reply that was never deleted would push the first number above the second.
    bench::row("soak: replies alive at end / in flight",
               QStringLiteral("%1 / %2").arg(after.replies).arg(inFlight), "alive <= flight",
               after.replies <= inFlight ? "yes" : "no");
    bench::row("soak: CPU per hour (s)", QString::number(cpuPerHour, 'f', 2), "-", "-");
    bench::row("soak: socket still open", socketAlive ? QStringLiteral("yes") : QStringLiteral("no"), "yes",
               socketAlive ? "yes" : "no");
    // A missed goal shows only in its row; the exit code is 1 just for a failed setup.
    return 0;
}
