#pragma once

#include "VisitorSend.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace seatserver {

class WriteGate;

// Visitor sends, stored off the thread that answers polls. A thread of its
// own, with a connection of its own, takes every send waiting and stores them
// in one transaction: one commit, one fsync, however many arrived together.
// Each result then goes back to `context`'s thread, and only then is a send
// answered. Everything but submit() and setFailing() stays on that thread.
class Committer {
public:
    using Done = std::function<void(std::expected<Sent, Fault>)>;

    Committer(const Limits& limits, QObject& context);
    ~Committer(); // stores what is still queued, then stops
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Starts the thread; it opens its connection to `path` before this returns.
    std::expected<void, QString> open(const QString& path, std::chrono::milliseconds busyTimeout,
                                      WriteGate& gate);
    // `done` gets the result on the context's thread; Fault::Busy when
    // Limits::maxQueuedSends are waiting already (try again shortly).
    void submit(SendRequest send, Done done);
    void setFailing(bool failing) { m_failing = failing; }
    // Fault hooks for tests: while held, sends wait in the queue uncommitted.
    void hold(bool held);
    int queued() const;
    int commits() const { return m_commits; } // transactions run so far

private:
    struct Job {
        SendRequest send;
        Done done;
    };
    void run(const QString& path, std::chrono::milliseconds busyTimeout, WriteGate& gate,
             const std::function<void(std::expected<void, QString>)>& opened);
    void commit(Store& store, std::deque<Job> jobs);

    const Limits& m_limits;
    QObject& m_context;
    std::atomic<bool> m_failing = false;
    std::atomic<int> m_commits = 0;
    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    bool m_held = false;
    std::thread m_thread; // last: it starts once the rest exists
};

} // namespace seatserver
