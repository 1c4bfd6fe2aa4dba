#pragma once

#include "VisitorSend.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace seatserver {

// Long listings, read and encoded off the thread that answers polls: a
// thread of its own with a read connection of its own (WAL: it reads the last
// commit while sends are stored). Each answer's JSON goes back to `context`'s
// thread. Everything but submit() stays on that thread.
class ListingReader {
public:
    using Done = std::function<void(std::expected<QByteArray, Fault>)>;

    ListingReader(const Limits& limits, QObject& context);
    ~ListingReader(); // drops what is still queued, then stops
    ListingReader(const ListingReader&) = delete;
    ListingReader& operator=(const ListingReader&) = delete;

    // Starts the thread; it opens its connection to `path` before this returns.
    std::expected<void, QString> open(const QString& path, std::chrono::milliseconds busyTimeout);
    // `done` gets the {"items"} answer of the session's messages after
    // `afterId` on the context's thread; Fault::Busy when
    // Limits::maxQueuedListings wait already (try again shortly).
    void submit(const QString& sessionId, const QString& afterId, Done done);
    void setFailing(bool failing) { m_failing = failing; } // a fault hook for tests

private:
    struct Job {
        QString sessionId;
        QString afterId;
        Done done;
    };
    void run(Store& store);

    const Limits& m_limits;
    QObject& m_context;
    std::atomic<bool> m_failing = false;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once the rest exists
};

} // namespace seatserver
