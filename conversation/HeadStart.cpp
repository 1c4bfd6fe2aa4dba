/*
 * Sets up the trust, starts a session and loads its history on a worker thread, then posts the
 * outcome to the GUI thread, where it waits in a single slot for its taker. The calls go in order:
 * prepare() starts the thread, begin() gives it a seat, take() claims the result. The mutex guards
 * only the seat and the stop flag; the slot needs none, since the GUI thread alone touches it.
 */
#include "HeadStart.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QWaitCondition>
#include <memory>
#include <service/Config.h>
#include <service/Log.h>
#include <service/Request.h>

namespace HeadStart {
namespace {

// The GUI thread's side: the seat begun for, and the opening or its taker,
// whichever comes first.
struct Slot {
    QString agentCode;
    bool taken = false;
    std::optional<Opening> opening;
    QPointer<QObject> receiver;
    std::function<void(Opening)> done;
};

Slot& slot() {
    static Slot one;
    return one;
}

// Called when the opening arrives and when a taker does; the first call finds the other half
// missing and returns. Both are moved out before `done` runs, so it runs once at most.
void hand(Slot& s) {
    if (!s.opening || !s.done)
        return;
    Opening opening = std::move(*s.opening);
    s.opening.reset();
    std::function<void(Opening)> done = std::exchange(s.done, {});
    if (s.receiver)
        done(std::move(opening));
}

QCoro::Task<> open(QString deviceFp, QString agentCode, QObject* context, Opening* opening, bool* opened) {
    opening->session = co_await ChatAPI::startSessionAs(deviceFp, agentCode, false, context);
    if (opening->session)
        opening->history = co_await ChatAPI::listMessages(opening->session->sessionId,
                                                          opening->session->visitorToken, {}, context);
    *opened = true;
    QThread::currentThread()->quit();
}

class Worker : public QThread {
public:
    explicit Worker(std::function<Trusted()> trust)
        : m_trust(std::move(trust)) {
        // Started before the thread runs, so that a wait on a future taken right away blocks until
        // finish().
        m_trusted.start();
    }

    QFuture<Trusted> trusted() { return m_trusted.future(); }

    void open(QString deviceFp, QString agentCode) {
        const QMutexLocker lock(&m_mutex);
        m_seat = Seat{std::move(deviceFp), std::move(agentCode)};
        m_wake.wakeAll();
    }

    // Nothing more is asked, and the requests under way are aborted.
    void stop() {
        {
            const QMutexLocker lock(&m_mutex);
            m_stopping = true;
            m_wake.wakeAll();
        }
        // The flag ends a wait for a seat; quit() ends the event loop that waits for answers.
        quit();
    }

protected:
    void run() override {
        const Trusted trusted = m_trust ? m_trust() : Trusted{};
        // Published before the wait for a seat, so those waiting on the trust go on even if
        // begin() is never called.
        m_trusted.addResult(trusted);
        m_trusted.finish();
        const std::optional<Seat> seat = awaitSeat();
        if (!seat)
            return;
        Opening opening;
        if (trusted) {
            ChatAPI::ThreadNetwork network;
            auto context = std::make_unique<QObject>();
            const ChatAPI::Stopwatch took;
            bool opened = false;
            // Returns at the first suspension, and exec() then delivers the answers. If it ran
            // through at once, `opened` is already true and no loop is entered.
            HeadStart::open(seat->deviceFp, seat->agentCode, context.get(), &opening, &opened);
            // Ends when the opening is complete, or early when the application ends.
            if (!opened)
                exec();
            // Goes while `opening` and `opened` still exist: a request aborted here may resume the
            // coroutine, which writes through pointers to them.
            context.reset();
            qCDebug(lcConnect) << "head start for" << seat->agentCode << "done in" << took.ms() << "ms";
        } else {
            opening.session = std::unexpected(
                ChatAPI::Error::transport(QNetworkReply::SslHandshakeFailedError, trusted.error()));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [opening = std::move(opening)]() mutable {
                slot().opening = std::move(opening);
                hand(slot());
            },
            Qt::QueuedConnection);
    }

private:
    struct Seat {
        QString deviceFp;
        QString agentCode;
    };

    std::optional<Seat> awaitSeat() {
        const QMutexLocker lock(&m_mutex);
        // Testing before waiting catches a seat given while the trust was still being set up, when
        // nobody was there to wake.
        while (!m_seat && !m_stopping)
            m_wake.wait(&m_mutex);
        return m_stopping ? std::nullopt : m_seat;
    }

    std::function<Trusted()> m_trust;
    QPromise<Trusted> m_trusted;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::optional<Seat> m_seat;
    bool m_stopping = false;
};

Worker* worker = nullptr;

} // namespace

void prepare(std::function<Trusted()> trust) {
    if (worker)
        return;
    worker = new Worker(std::move(trust));
    ChatAPI::trustSetUpElsewhere(QFuture<void>(worker->trusted()));
    // The application's end stops the worker and waits for it.
    qAddPostRoutine([] {
        worker->stop();
        worker->wait();
        delete worker;
        worker = nullptr;
    });
    worker->start();
}

QFuture<Trusted> begin(const QString& agentCode) {
    if (!worker || !slot().agentCode.isEmpty())
        return {};
    slot().agentCode = agentCode;
    // Read here: the settings belong to the GUI thread.
    worker->open(ChatAPI::deviceFp(), agentCode);
    return worker->trusted();
}

// With the opening already there, `done` runs inside this call; otherwise it runs later from the
// event loop. After begin("a1"), take("b2") is false and claims nothing, the first take("a1") is
// true and the next one false.
bool take(const QString& agentCode, QObject* receiver, std::function<void(Opening)> done) {
    Slot& s = slot();
    if (s.taken || s.agentCode.isEmpty() || s.agentCode != agentCode)
        return false;
    s.taken = true;
    s.receiver = receiver;
    s.done = std::move(done);
    hand(s);
    return true;
}

} // namespace HeadStart
