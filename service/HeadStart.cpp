/*
 * Runs openSession() on a worker thread with a Client and an event loop of its own, and passes the
 * result to a callback on the owner's thread. The result travels as a queued call to m_here and is
 * stored, take() stores the callback, and hand() joins the two in whichever order they come. No
 * lock is needed, as the opening changes threads only through that queued call.
 */
#include "HeadStart.h"

#include "Client.h"
#include "Log.h"

#include <QThread>

namespace ChatAPI {

class HeadStart::Worker : public QThread {
public:
    Worker(Configuration configuration, QFuture<Trust> trust, QString deviceFp, QString agentCode,
           QObject* here, std::function<void(Opening)> deliver)
        : m_configuration(std::move(configuration))
        , m_trust(std::move(trust))
        , m_deviceFp(std::move(deviceFp))
        , m_agentCode(std::move(agentCode))
        , m_here(here)
        , m_deliver(std::move(deliver)) {
        setObjectName(QStringLiteral("seat8426 head start"));
    }

protected:
    void run() override {
        const Stopwatch took;
        {
            // Made here, not in the constructor: a Client belongs to the thread that makes it, and
            // the constructor runs on the owner's.
            Client client(m_configuration, m_trust);
            // The listing follows the session on the connection the session opened.
            client.useOnePool();
            m_client = &client;
            open();
            // open() may finish without suspending; its quit() then came before the loop, which
            // must not be entered.
            if (!m_opened)
                exec();
            // Handed over before the client closes its connections, which takes a while.
            if (m_opened)
                deliver();
            // Otherwise the head start is ending early: a request still under
            // way is aborted here, and open() resumes, cancelled.
        }
        m_client = nullptr;
        // Undelivered here means the loop was ended from outside: the client's destructor has
        // resumed open() by now, cancelled.
        if (!m_delivered)
            deliver();
        qCDebug(lcConnect) << "head start for" << m_agentCode << "done in" << took.ms() << "ms";
    }

private:
    void deliver() {
        m_delivered = true;
        QMetaObject::invokeMethod(
            m_here,
            [deliver = m_deliver, opening = std::move(m_opening)]() mutable { deliver(std::move(opening)); },
            Qt::QueuedConnection);
    }

    // The worker's own members, on its own thread; the worker outlives it.
    QCoro::Task<> open() {
        m_opening = co_await openSession(*m_client, m_deviceFp, m_agentCode, false);
        m_opened = true;
        quit();
    }

    const Configuration m_configuration;
    const QFuture<Trust> m_trust;
    const QString m_deviceFp;
    const QString m_agentCode;
    QObject* const m_here;
    const std::function<void(Opening)> m_deliver;
    Client* m_client = nullptr;
    Opening m_opening;
    bool m_opened = false;
    bool m_delivered = false;
};

HeadStart::HeadStart(Configuration configuration, QFuture<Trust> trust, QString deviceFp, QString agentCode)
    : m_agentCode(agentCode) {
    // Runs on the owner's thread. `this` stays valid, since a call still queued when m_here is
    // destroyed is dropped with it.
    const auto deliver = [this](Opening opening) {
        m_opening = std::move(opening);
        hand();
    };
    m_worker = std::make_unique<Worker>(std::move(configuration), std::move(trust), std::move(deviceFp),
                                        std::move(agentCode), &m_here, deliver);
    m_worker->start();
}

// Joins before any member goes, as the worker may post to m_here until run() ends.
HeadStart::~HeadStart() {
    m_worker->quit();
    m_worker->wait();
}

// `done` may run inside this call, when the opening has already arrived.
bool HeadStart::take(const QString& agentCode, QObject* receiver, std::function<void(Opening)> done) {
    Q_ASSERT_X(QThread::currentThread() == m_here.thread(), "ChatAPI::HeadStart", "used from another thread");
    if (m_taken || agentCode != m_agentCode)
        return false;
    m_taken = true;
    m_receiver = receiver;
    m_done = std::move(done);
    hand();
    return true;
}

void HeadStart::hand() {
    if (!m_opening || !m_done)
        return;
    // Both are moved out first, so nothing of this object is touched once `done` runs.
    Opening opening = std::move(*m_opening);
    m_opening.reset();
    std::function<void(Opening)> done = std::exchange(m_done, {});
    if (m_receiver)
        done(std::move(opening));
}

} // namespace ChatAPI
