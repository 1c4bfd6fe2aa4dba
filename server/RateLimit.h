#pragma once

#include <QHash>
#include <QString>
#include <chrono>

namespace seatserver {

// A token bucket per key (e.g. a peer address): `burst` at once, then
// `perMinute` as time goes by. A rate of 0 lets everything through.
class RateLimit {
public:
    RateLimit(int burst, int perMinute);
    // Takes one token for `key`; false when none is left.
    bool take(const QString& key);
    // Seconds until `key` has a token again.
    int secondsUntilNext(const QString& key) const;
    void forget(const QString& key) { m_buckets.remove(key); }

private:
    struct Bucket {
        double tokens = 0;
        qint64 atMs = 0;
    };
    void refill(Bucket& bucket, qint64 nowMs) const;

    int m_burst;
    int m_perMinute;
    QHash<QString, Bucket> m_buckets;
};

} // namespace seatserver
