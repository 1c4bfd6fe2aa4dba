/*
 * Answers listings on one worker thread, one at a time and in the order they were submitted.
 * open() starts the thread and blocks until its store has opened or failed. submit() then queues
 * jobs under the mutex, and run() takes them off, reads each listing and posts the result to the
 * context's thread.
 */
#include "ListingReader.h"

#include "HttpMessage.h"
#include "Store.h"

#include <future>

namespace seatserver {

ListingReader::ListingReader(const Limits& limits, QObject& context)
    : m_limits(limits)
    , m_context(context) {}

ListingReader::~ListingReader() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, or the worker could test the flag, miss the wake-up and then sleep
        // for good, leaving join() waiting.
        m_stopping = true;
        m_queue.clear(); // nobody is left to answer
    }
    m_wake.notify_one();
    // Not joinable if open() was never called; after a failed open() the thread has ended but
    // still needs its join.
    if (m_thread.joinable())
        m_thread.join();
}

std::expected<void, QString> ListingReader::open(const QString& path, std::chrono::milliseconds busyTimeout) {
    std::promise<std::expected<void, QString>> opened;
    auto result = opened.get_future();
    m_thread = std::thread([this, path, busyTimeout, &opened] {
        // The connection is made, used and removed on this thread alone.
        Store store;
        auto ready = store.open(path, busyTimeout);
        const bool ok = ready.has_value();
        opened.set_value(std::move(ready)); // `opened` is gone after this
        if (ok)
            run(store);
    });
    return result.get();
}

void ListingReader::submit(const QString& sessionId, const QString& afterId, Done done) {
    {
        const std::lock_guard lock(m_mutex);
        // Counts waiting jobs only: the one being read has already left the queue.
        if (std::ssize(m_queue) < m_limits.maxQueuedListings) {
            m_queue.push_back({sessionId, afterId, std::move(done)});
            m_wake.notify_one();
            return;
        }
    }
    // Even a refusal is posted, so `done` never runs inside submit().
    QMetaObject::invokeMethod(
        &m_context, [done = std::move(done)] { done(std::unexpected(Fault::Busy)); }, Qt::QueuedConnection);
}

void ListingReader::run(Store& store) {
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // Released before the read, so submit() doesn't wait for a long listing.
        lock.unlock();
        store.setFailing(m_failing);
        const auto listing = store.listing(job.sessionId, job.afterId);
        std::expected<QByteArray, Fault> answer =
            listing ? std::expected<QByteArray, Fault>(*listing) : std::unexpected(storageFaultOf(store));
        // Captures nothing of the reader, since the answer may be delivered after the reader is
        // gone.
        QMetaObject::invokeMethod(
            &m_context,
            [done = std::move(job.done), answer = std::move(answer)]() mutable { done(std::move(answer)); },
            Qt::QueuedConnection);
    }
}

} // namespace seatserver
