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

    bool refuseUpgrades = false;

private:
    QHash<Route, QQueue<FaultAnswer>> m_queues;
};

} // namespace seatserver
