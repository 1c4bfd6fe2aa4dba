#pragma once

#include <coroutine>
#include <utility>

namespace ChatAPI {

// A one-shot event that one coroutine awaits. finish() resumes the waiter
// right there, inside the call, not from the event loop as QCoro's own
// awaiters do (they resume a turn of the loop later). That is what lets an
// owner that goes away resume its waiters before it is gone, when no event
// loop may run again. Not thread-safe: one thread awaits and finishes.
class Completion {
public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    bool isFinished() const { return m_finished; }

    // co_await completion.wait();
    struct Awaiter {
        Completion* completion;
        bool await_ready() const noexcept { return completion->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { completion->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    // Once; later calls do nothing.
    void finish() {
        if (m_finished)
            return;
        m_finished = true;
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

private:
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace ChatAPI
