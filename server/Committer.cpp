/*
 * Stores queued sends in groups on a worker thread and posts their results to the context's event
 * loop. submit() adds jobs to m_queue, run() takes a batch from it, and commit() writes the batch
 * through a Store that lives on the worker's stack. The mutex covers the queue and its flags but
 * not the database work, so callers can go on queueing during a commit.
 */
#include "Committer.h"

#include "Store.h"
#include "WriteGate.h"

#include <future>

namespace seatserver {

Committer::Committer(const Limits& limits, QObject& context)
    : m_limits(limits)
    , m_context(context) {}

// Stopping outranks hold() in the worker's wait, so held sends are drained too before join()
// returns.
Committer::~Committer() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Blocks until the worker reports how its store opened. Call it once: assigning over a joinable
// std::thread terminates the program, even if that thread has already returned. The gate is
// captured by reference and must outlive the thread.
std::expected<void, QString> Committer::open(const QString& path, std::chrono::milliseconds busyTimeout,
                                             WriteGate& gate) {
    std::promise<std::expected<void, QString>> opened;
    auto result = opened.get_future();
    m_thread = std::thread([this, path, busyTimeout, &gate, &opened] {
        run(path, busyTimeout, gate,
            [&opened](std::expected<void, QString> done) { opened.set_value(std::move(done)); });
    });
    return result.get();
}

void Committer::submit(SendRequest send, Done done) {
    {
        const std::lock_guard lock(m_mutex);
        if (std::ssize(m_queue) < m_limits.maxQueuedSends) {
            m_queue.push_back({std::move(send), std::move(done)});
            m_wake.notify_one();
            return;
        }
    }
    // Posted rather than called, so `done` does not run inside submit(). It is still intact here,
    // as only the branch that returned has moved it.
    QMetaObject::invokeMethod(
        &m_context, [done = std::move(done)] { done(std::unexpected(Fault::Busy)); }, Qt::QueuedConnection);
}

void Committer::hold(bool held) {
    {
        const std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_wake.notify_one();
}

int Committer::queued() const {
    const std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

void Committer::run(const QString& path, std::chrono::milliseconds busyTimeout, WriteGate& gate,
                    const std::function<void(std::expected<void, QString>)>& opened) {
    // The connection is made, used and removed on this thread alone.
    Store store;
    store.setWriteGate(&gate);
    auto ready = store.open(path, busyTimeout);
    const bool ok = ready.has_value();
    opened(std::move(ready)); // `opened` is gone after this
    if (!ok)
        return;
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping || (!m_held && !m_queue.empty()); });
        if (m_queue.empty())
            return; // stopping, and nothing left to store
        std::deque<Job> jobs;
        // With 25 sends waiting and maxSendsPerCommit at 10, successive rounds take 10, 10 and 5.
        while (!m_queue.empty() && std::ssize(jobs) < m_limits.maxSendsPerCommit) {
            jobs.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        lock.unlock();
        commit(store, std::move(jobs));
    }
}

void Committer::commit(Store& store, std::deque<Job> jobs) {
    store.setFailing(m_failing);
    ++m_commits;
    QList<std::expected<Sent, Fault>> results;
    results.reserve(std::ssize(jobs));
    // Each send is a savepoint of its own: one that fails leaves the others stored.
    const auto committed = store.transaction([&]() -> std::expected<void, QString> {
        for (const Job& job : jobs)
            results.append(storeVisitorSend(store, m_limits, job.send));
        // Single failures travel in `results`, not as the outcome of the transaction.
        return {};
    });
    if (!committed) // nothing of the group is on disk
        for (auto& result : results)
            if (!result || !result->repeated)
                result = std::unexpected(result ? storageFaultOf(store) : result.error());
    // Pads the list so that result i still belongs to job i: three jobs with no results get three
    // faults.
    while (results.size() < std::ssize(jobs)) // the transaction did not even begin
        results.append(std::unexpected(storageFaultOf(store)));
    QMetaObject::invokeMethod(
        &m_context,
        [jobs = std::move(jobs), results = std::move(results)]() mutable {
            for (qsizetype i = 0; i < results.size(); ++i)
                jobs[std::size_t(i)].done(std::move(results[i]));
        },
        Qt::QueuedConnection);
}

} // namespace seatserver
