#pragma once

#include "Config.h"

#include <QHash>
#include <QQueue>
#include <optional>

namespace seatserver {

// Scripted answers that tests queue per route; reachable only in-process.
class FaultHooks {
public:
    void failNext(Route route, int count, const FaultAnswer& answer);
    std::optional<FaultAnswer> take(Route route);
    void clear();
    int pending(Route route) const;

    // The next `count` requests of `route` are handled as usual (a send is
    // stored), then their answers are cut short: the client sees a transport
    // error for what the service did.
    void loseAnswers(Route route, int count);
    bool takeLostAnswer(Route route);

    bool refuseUpgrades = false;

private:
    QHash<Route, QQueue<FaultAnswer>> m_queues;
    QHash<Route, int> m_lostAnswers;
};

} // namespace seatserver
