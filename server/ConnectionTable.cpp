/*
 * Tracks connections in two maps, m_entries by id and m_byAddress by peer, which have to change
 * together under the mutex. admit() and hold() choose who gives way, and evict() takes the entry
 * out of both maps and hands back its closer. The closers run only after the lock is released,
 * because one that called back into the table would lock the same mutex twice. From then on the
 * evicted id is unknown, and later calls with it do nothing.
 */
#include "ConnectionTable.h"

#include <algorithm>

namespace seatserver {

ConnectionTable::ConnectionTable(int cap, int perAddress, std::size_t bodyBudget)
    : m_cap(cap)
    , m_perAddress(perAddress)
    , m_bodyBudget(bodyBudget) {}

// Looks through the idle connections first and through all of them only if that finds none and
// `anyState` is set. With one Busy since 1, one Handshake since 3 and one Idle since 5, the
// Handshake one is chosen. Zero can mean "none" because ids start at 1.
std::uint64_t ConnectionTable::victimOf(const std::string& address, bool anyState) const {
    const auto held = m_byAddress.find(address);
    if (held == m_byAddress.end())
        return 0;
    std::uint64_t oldest = 0;
    Clock::time_point oldestSince;
    for (const bool idleOnly : {true, false}) {
        if (!idleOnly && !anyState)
            break;
        for (const std::uint64_t id : held->second) {
            const Entry& entry = m_entries.at(id);
            const bool idle = entry.state == State::Handshake || entry.state == State::Idle;
            if ((idle || !idleOnly) && (oldest == 0 || entry.since < oldestSince)) {
                oldest = id;
                oldestSince = entry.since;
            }
        }
        if (oldest != 0)
            break;
    }
    return oldest;
}

// The id must be present, as the lookup is not checked. The entry is erased last because its
// address is still needed as the key of the other map.
ConnectionTable::Closer ConnectionTable::evict(std::uint64_t id) {
    const auto it = m_entries.find(id);
    Closer closer = std::move(it->second.closer);
    m_held -= it->second.held;
    auto& ids = m_byAddress[it->second.address];
    std::erase(ids, id);
    if (ids.empty())
        m_byAddress.erase(it->second.address);
    m_entries.erase(it);
    return closer;
}

std::uint64_t ConnectionTable::admit(const std::string& address, Closer closer) {
    std::vector<Closer> giveWay;
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_perAddress > 0 && heldBy(address) >= m_perAddress) {
            if (const std::uint64_t victim = victimOf(address, false))
                giveWay.push_back(evict(victim));
            else
                return 0;
        }
        // An eviction for the address cap has already made room here: a full table of 100 is down
        // to 99, so no second connection is closed.
        if (int(m_entries.size()) >= m_cap) {
            // The greediest address: the one holding the most connections.
            const std::string* greediest = nullptr;
            std::size_t most = 0;
            for (const auto& [holder, ids] : m_byAddress)
                if (ids.size() > most) {
                    most = ids.size();
                    greediest = &holder;
                }
            const std::uint64_t victim = greediest ? victimOf(*greediest, true) : 0;
            // Also reached with a cap of 0 and an empty table, where there is no address to
            // choose.
            if (victim == 0)
                return 0;
            giveWay.push_back(evict(victim));
        }
        // Ids are not reused, so a late call for an evicted connection cannot touch a newer one.
        id = m_next++;
        m_entries.emplace(id, Entry{address, State::Handshake, Clock::now(), std::move(closer)});
        m_byAddress[address].push_back(id);
    }
    for (const Closer& close : giveWay)
        if (close)
            close();
    return id;
}

void ConnectionTable::setState(std::uint64_t id, State state) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    // Setting the same state again keeps `since`, so age is counted from when the connection
    // entered its state.
    if (it != m_entries.end() && it->second.state != state) {
        it->second.state = state;
        it->second.since = Clock::now();
    }
}

void ConnectionTable::setCloser(std::uint64_t id, Closer closer) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(id); it != m_entries.end())
        it->second.closer = std::move(closer);
}

void ConnectionTable::hold(std::uint64_t id, std::size_t bytes) {
    std::vector<Closer> giveWay;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        // `bytes` is the new total for this connection, not an increase: going from 300 to 500
        // with 1000 held overall gives 1200.
        m_held = m_held - it->second.held + bytes;
        it->second.held = bytes;
        // Totals are rebuilt each round because an eviction changes them. With a budget of 1000, A
        // holding 400 and 300 and B holding 600, A leads with 700 and loses its 400, which leaves
        // 900. The loop ends because the victim always holds some bytes, and it may be connection
        // `id` itself.
        while (m_held > m_bodyBudget) {
            std::unordered_map<std::string, std::size_t> byAddress;
            for (const auto& [entryId, entry] : m_entries)
                byAddress[entry.address] += entry.held;
            const auto greediest =
                std::max_element(byAddress.begin(), byAddress.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            const auto& ids = m_byAddress.at(greediest->first);
            const std::uint64_t victim = *std::max_element(ids.begin(), ids.end(), [&](auto a, auto b) {
                return m_entries.at(a).held < m_entries.at(b).held;
            });
            giveWay.push_back(evict(victim));
        }
    }
    for (const Closer& close : giveWay)
        if (close)
            close();
}

// Drops the closer without calling it.
void ConnectionTable::remove(std::uint64_t id) {
    Closer dropped; // destroyed outside the lock
    const std::lock_guard lock(m_mutex);
    if (m_entries.contains(id))
        dropped = evict(id);
}

int ConnectionTable::size() const {
    const std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

int ConnectionTable::heldBy(const std::string& address) const {
    const auto held = m_byAddress.find(address);
    return held == m_byAddress.end() ? 0 : int(held->second.size());
}

} // namespace seatserver
