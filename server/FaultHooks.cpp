/*
 * Keeps two independent scripts per route, a first-in first-out queue of answers and a count of
 * answers to lose; each successful take uses up one entry, and an exhausted script yields nothing.
 */
#include "FaultHooks.h"

namespace seatserver {

void FaultHooks::failNext(Route route, int count, const FaultAnswer& answer) {
    auto& queue = m_queues[route];
    for (int i = 0; i < count; ++i)
        queue.enqueue(answer);
}

std::optional<FaultAnswer> FaultHooks::take(Route route) {
    const auto it = m_queues.find(route);
    if (it == m_queues.end() || it->isEmpty())
        return std::nullopt;
    return it->dequeue();
}

// Calls add up: 2 and then 1 leave three answers to lose.
void FaultHooks::loseAnswers(Route route, int count) {
    m_lostAnswers[route] += count;
}

bool FaultHooks::takeLostAnswer(Route route) {
    const auto it = m_lostAnswers.find(route);
    if (it == m_lostAnswers.end() || *it <= 0)
        return false;
    --*it;
    return true;
}

void FaultHooks::clear() {
    m_queues.clear();
    m_lostAnswers.clear();
    refuseUpgrades = false;
}

int FaultHooks::pending(Route route) const {
    return int(m_queues.value(route).size());
}

} // namespace seatserver
