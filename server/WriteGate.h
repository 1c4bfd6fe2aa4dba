#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace seatserver {

// The store's connections in this process take turns to write, first come
// first served, instead of meeting each other's lock in SQLite's busy wait
// (which a writer committing back to back would win every time).
class WriteGate {
public:
    class Held {
    public:
        explicit Held(WriteGate& gate)
            : m_gate(gate) {
            m_gate.enter();
        }
        ~Held() { m_gate.leave(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        WriteGate& m_gate;
    };

private:
    void enter() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(lock, [&] { return m_serving == ticket; });
    }
    void leave() {
        {
            const std::lock_guard lock(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
};

} // namespace seatserver
