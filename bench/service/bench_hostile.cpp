// The longest stall of the GUI loop while a service answers with hostile
// sizes and speeds: poll answers at the size limit and over it, a socket
// message over its limit, polls that trickle (and a send meanwhile), and
// socket messages at their limit. A probe timer that should fire every few
// milliseconds measures the stall; the service runs in a thread of its own.
// The messages at the socket limit come last: their bubbles, 1 MiB of text
// each, make every later layout of the list slow.
#include "HostileService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <common/ClientBench.h>
#include <common/Measure.h>
#include <ctime>
#include <screens/ChatViewController.h>
#include <server/DevCertificates.h>
#include <service/Client.h>
#include <service/Config.h>

using namespace std::chrono_literals;
using bench::HostileService;

namespace {

constexpr auto probeInterval = 4ms;
constexpr double goalMs = 100;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The largest gap between two probe ticks beyond the interval, as wall time
// and as the GUI thread's own CPU time: on a shared machine the wall time also
// holds the waits for a free core, the CPU time only the loop's own work.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(probeInterval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = double(m_clock.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            m_clock.restart();
            m_worst = std::max(m_worst, gap - double(probeInterval.count()));
            m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
    }
    void restart() {
        m_worst = 0;
        m_worstCpu = 0;
        m_clock.restart();
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    double worstMs() const { return m_worst; }
    double worstCpuMs() const { return m_worstCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_worst = 0;
    double m_worstCpu = 0;
    double m_lastCpu = 0;
};

// Runs the loop until `done` holds or `timeout` passes; true when it held.
template <typename Done>
bool runUntil(Done done, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5ms);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

void runFor(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

// {"items":[…]} of agent messages up to `bytes`, every one with the id the
// conversation already holds: all parsed, none added.
QByteArray pollAnswer(qint64 bytes) {
    const QByteArray item = R"({"id":"m0","role":"agent","text":")" + QByteArray(100, 'x') +
                            R"(","time":"2026-01-01 00:00:00","agent":"k9"})";
    QByteArray body = R"({"items":[)";
    body.reserve(bytes);
    while (body.size() + item.size() + 3 <= bytes)
        body += item + ',';
    body.chop(1);
    body += "]}";
    return body;
}

// A "message" event whose text fills the message up to `bytes`.
QByteArray socketMessage(qint64 bytes, int id) {
    const QByteArray front = R"({"event":"message","data":{"message":{"id":"w)" + QByteArray::number(id) +
                             R"(","role":"agent","text":")";
    const QByteArray back = R"("}}})";
    return front + QByteArray(bytes - front.size() - back.size(), 'y') + back;
}

// Met when the loop's own work between two ticks stays under the goal. The
// wall time is shown beside it: on a shared machine it also holds the waits
// for a free core.
void stallRow(const char* figure, const StallProbe& probe) {
    const double cpu = probe.worstCpuMs();
    bench::row(figure, QStringLiteral("%1 ms (wall %2)").arg(cpu, 0, 'f', 1).arg(probe.worstMs(), 0, 'f', 0),
               "< 100 ms", cpu < goalMs ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    bench::HermeticHome home;
    QApplication app(argc, argv);
    QTemporaryDir certificates;
    const auto certs = seatserver::makeDevCertificates(certificates.path());
    if (!certs) {
        std::fprintf(stderr, "bench_hostile: no certificates\n");
        return 1;
    }

    QThread serviceThread;
    serviceThread.start();
    auto* service = new HostileService;
    service->moveToThread(&serviceThread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        service, [&] { port = service->listen(certs->serverCertPath, certs->serverKeyPath); },
        Qt::BlockingQueuedConnection);
    if (port == 0) {
        std::fprintf(stderr, "bench_hostile: cannot listen\n");
        return 1;
    }
    const auto client =
        bench::trustingClient({QStringLiteral("127.0.0.1:%1").arg(port),
                               {certs->caCertPath, QStringLiteral("the run's certificates")}});
    if (!client)
        return 1;
    const auto tell = [service](auto call) {
        QMetaObject::invokeMethod(service, call, Qt::QueuedConnection);
    };

    auto chat = std::make_unique<ChatViewController>(*client, QStringLiteral("k9"), QStringLiteral("k9"));
    Conversation& conversation = chat->conversation();
    conversation.setPollInterval(250ms);
    chat->resize(390, 844);
    chat->show();
    int polls = 0;
    QObject::connect(&conversation, &Conversation::pullFinished, [&](bool delta, bool) { polls += delta; });
    // The conversation's socket is its child while it holds it.
    const auto socketConnected = [&conversation] {
        const auto* socket = conversation.findChild<QWebSocket*>();
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    };
    const bool live = runUntil(socketConnected, 30s);
    if (!live) {
        std::fprintf(stderr, "bench_hostile: the conversation did not go live\n");
        return 1;
    }

    StallProbe probe;
    const auto pollsWith = [&](const char* figure, HostileService::Polls mode, QByteArray body) {
        tell([service, mode, body] { service->answerPolls(mode, body); });
        runFor(300ms); // a poll already under way ends first
        const int before = polls;
        probe.restart();
        runUntil([&] { return polls >= before + 3; }, 30s);
        stallRow(figure, probe);
    };

    probe.restart();
    runFor(1500ms);
    stallRow("hostile: loop stall, normal polls (baseline)", probe);

    pollsWith("hostile: loop stall, poll answers at 16 MiB", HostileService::Polls::Body,
              pollAnswer(ChatAPI::maxAnswerBytes));
    pollsWith("hostile: loop stall, poll answers of 48 MiB", HostileService::Polls::Body,
              pollAnswer(3 * ChatAPI::maxAnswerBytes));
    tell([service] { service->answerPolls(HostileService::Polls::Normal); });

    // Built before the probe starts: the stall to count is the client's.
    const QByteArray tooLarge = socketMessage(16 * ChatAPI::maxSocketMessageBytes, 9);
    probe.restart();
    tell([service, tooLarge] { service->push(tooLarge); });
    const bool dropped = runUntil([&] { return !socketConnected(); }, 10s);
    runFor(500ms);
    stallRow("hostile: loop stall, a socket message of 16 MiB", probe);
    if (!dropped)
        std::fprintf(stderr, "bench_hostile: the socket took a message over its limit\n");

    tell([service] { service->answerPolls(HostileService::Polls::Trickle); });
    probe.restart();
    runFor(3s); // polls pile up, each kept alive a byte at a time
    QElapsedTimer sendClock;
    bool sent = false;
    QObject::connect(&conversation, &Conversation::sendFinished, [&](bool ok) { sent = ok; });
    chat->input()->setText(QStringLiteral("still there?"));
    sendClock.start();
    chat->sendTapped();
    runUntil([&] { return sent; }, 30s);
    const double sendMs = double(sendClock.nsecsElapsed()) / 1e6;
    stallRow("hostile: loop stall, trickling polls", probe);
    bench::row("hostile: a send while polls trickle", QString::number(sendMs, 'f', 0) + QStringLiteral(" ms"),
               "< 1000 ms", sent && sendMs < 1000 ? "yes" : "no");

    QList<QByteArray> atLimit;
    for (int i = 1; i <= 3; ++i)
        atLimit.append(socketMessage(ChatAPI::maxSocketMessageBytes, i));
    probe.restart();
    for (const QByteArray& message : std::as_const(atLimit)) {
        tell([service, message] { service->push(message); });
        runFor(700ms);
    }
    stallRow("hostile: loop stall, socket messages at 1 MiB", probe);

    chat.reset();
    runFor(200ms);
    QMetaObject::invokeMethod(
        service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return dropped ? 0 : 1;
}
