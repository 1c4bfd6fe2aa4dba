#include "ReadThread.h"

#include "Config.h"
#include "Exchange.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <memory>

namespace ChatAPI::detail {
namespace {

// One read, shared by both threads; each field says which one touches it.
struct Job {
    QNetworkRequest request;                                        // set before the read thread sees the job
    std::chrono::milliseconds deadline{};                           // likewise
    bool hasContext = false;                                        // likewise
    std::expected<Answer, Error> answer = std::unexpected(Error{}); // read thread, then the GUI thread's post
    QPointer<QObject> proxy;                                        // read thread: the caller's context there
    QPointer<Delivery> reader; // GUI thread: the reader still waiting, if any
    std::expected<Answer, Error> result = std::unexpected(Error{}); // GUI thread
};

class ReadThread {
public:
    // Made on first use, on the GUI thread; ended with the application.
    static ReadThread& instance() {
        if (!current) {
            // Its manager takes the TLS set-up as it stands.
            awaitTrust();
            (void)applyConfiguredCaFile();
            current = new ReadThread;
            static const bool routineAdded = [] {
                qAddPostRoutine([] { delete std::exchange(current, nullptr); });
                return true;
            }();
            Q_UNUSED(routineAdded);
        }
        return *current;
    }

    // Runs `work` on the read thread.
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
    }

    void start(const std::shared_ptr<Job>& job) {
        post([this, job] { run(job); });
    }

    void warmUp(const QString& host, quint16 port) {
        post([this, host, port] { m_manager->connectToHostEncrypted(host, port); });
    }

private:
    ReadThread() {
        m_thread.setObjectName(QStringLiteral("seat8426 reads"));
        m_worker = new QObject;
        m_worker->moveToThread(&m_thread);
        QObject::connect(
            &m_thread, &QThread::started, m_worker,
            [this] {
                m_manager = makeManager(nullptr);
                m_jobs = new QObject;
            },
            Qt::DirectConnection);
        // The end of the thread ends every read under way: each reply is
        // aborted and released before its manager goes.
        QObject::connect(
            &m_thread, &QThread::finished, m_worker,
            [this] {
                delete m_jobs;
                delete m_manager;
                delete m_worker;
            },
            Qt::DirectConnection);
        m_thread.start();
    }

    ~ReadThread() {
        m_thread.quit();
        m_thread.wait();
    }

    // On the read thread.
    QCoro::Task<> run(std::shared_ptr<Job> job) {
        job->proxy = new QObject(m_jobs);
        job->answer =
            co_await exchange(m_manager->get(job->request), job->proxy, job->hasContext, job->deadline);
        delete job->proxy.data();
        QMetaObject::invokeMethod(
            &m_gui,
            [job] {
                if (Delivery* reader = job->reader) {
                    job->result = std::move(job->answer);
                    Q_EMIT reader->done();
                }
            },
            Qt::QueuedConnection);
    }

    static inline ReadThread* current = nullptr;

    QThread m_thread;
    QObject* m_worker = nullptr;                // lives on the read thread
    QNetworkAccessManager* m_manager = nullptr; // read thread
    QObject* m_jobs = nullptr;                  // read thread: the proxies of the reads under way
    QObject m_gui;                              // GUI thread: receives the answers
};

Error cancelled() {
    return Error::transport(QNetworkReply::OperationCanceledError,
                            QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

} // namespace

QCoro::Task<std::expected<Answer, Error>> readOnThread(QNetworkRequest request, QObject* context,
                                                       std::chrono::milliseconds deadline) {
    ReadThread& reads = ReadThread::instance();
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->deadline = deadline;
    job->hasContext = context != nullptr;
    Delivery reader;
    job->reader = &reader;
    QMetaObject::Connection cancel;
    if (context) {
        cancel = QObject::connect(context, &QObject::destroyed, &reader, [job, &reads] {
            reads.post([job] { delete job->proxy.data(); });
            if (Delivery* waiting = job->reader) {
                job->reader = nullptr;
                job->result = std::unexpected(cancelled());
                Q_EMIT waiting->done();
            }
        });
    }
    reads.start(job);
    co_await qCoro(&reader, &Delivery::done);
    QObject::disconnect(cancel);
    job->reader = nullptr;
    co_return std::move(job->result);
}

void warmUpReads(const QString& host, quint16 port) {
    ReadThread::instance().warmUp(host, port);
}

} // namespace ChatAPI::detail
