#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace seatserver {

// Every open connection with its peer's address, so that the connection caps
// share the server fairly. An address holds at most `perAddress` connections:
// past that its own oldest idle one gives way, or, with none idle, the
// newcomer is refused. When the whole table is full, the address holding the
// most gives one of its own up (its oldest idle one, else its oldest), never
// a newcomer from elsewhere. The bytes of request bodies the connections
// hold stay under a budget likewise: past it, the address holding the most
// bytes gives up its connection holding the most. The I/O threads call it;
// one lock guards it.
class ConnectionTable {
public:
    enum class State {
        Handshake, // TLS not done yet
        Idle,      // between requests
        Busy,      // reading a request, or answering it
        Socket,    // a WebSocket
    };
    using Closer = std::function<void()>; // ends the connection; called outside the lock

    // perAddress 0: no cap per address.
    ConnectionTable(int cap, int perAddress, std::size_t bodyBudget = SIZE_MAX);

    // Admits a connection from `address`; gives its id, or 0 when refused.
    // The connections that give way for it are closed through their closers.
    std::uint64_t admit(const std::string& address, Closer closer);
    void setState(std::uint64_t id, State state);
    void setCloser(std::uint64_t id, Closer closer);
    // The body bytes connection `id` holds now; past the budget, someone gives way.
    void hold(std::uint64_t id, std::size_t bytes);
    void remove(std::uint64_t id); // a connection that ended; unknown ids are ignored

    int size() const;
    int cap() const { return m_cap; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::string address;
        State state = State::Handshake;
        Clock::time_point since;
        Closer closer;
        std::size_t held = 0; // body bytes
    };
    // The connection of `address` that gives way: its oldest idle one, or, when
    // `anyState`, its oldest of all. 0 when there is none. The lock is held.
    std::uint64_t victimOf(const std::string& address, bool anyState) const;
    Closer evict(std::uint64_t id);               // the lock is held
    int heldBy(const std::string& address) const; // the lock is held

    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::unordered_map<std::string, std::vector<std::uint64_t>> m_byAddress;
    std::uint64_t m_next = 1;
    int m_cap;
    int m_perAddress;
    std::size_t m_bodyBudget;
    std::size_t m_held = 0; // body bytes over all entries
};

} // namespace seatserver
