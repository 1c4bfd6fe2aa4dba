/*
 * Limits how often each key may act by keeping a bucket of tokens for each one. take() updates the
 * stored bucket and spends from it, while secondsUntilNext() refills a copy, so asking changes
 * nothing.
 */
#include "RateLimit.h"

#include "Clock.h"

#include <algorithm>
#include <cmath>

namespace seatserver {

RateLimit::RateLimit(int burst, int perMinute)
    : m_burst(std::max(1, burst))
    , m_perMinute(perMinute) {}

// Tokens build up as fractions and stop at the burst: at 30 a minute, 500 ms adds 0.25, so
// frequent calls lose nothing to rounding.
void RateLimit::refill(Bucket& bucket, qint64 nowMs) const {
    bucket.tokens =
        std::min<double>(m_burst, bucket.tokens + double(nowMs - bucket.atMs) * m_perMinute / 60000.0);
    bucket.atMs = nowMs;
}

bool RateLimit::take(const QString& key) {
    if (m_perMinute <= 0)
        return true;
    const qint64 now = monotonicMs();
    // Full buckets say nothing: forget them, so that the table stays small.
    if (m_buckets.size() > 10000)
        m_buckets.removeIf([this, now](auto it) {
            Bucket bucket = it.value();
            refill(bucket, now);
            return bucket.tokens >= m_burst;
        });
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, {double(m_burst), now});
    refill(*it, now);
    if (it->tokens < 1)
        return false;
    it->tokens -= 1;
    return true;
}

int RateLimit::secondsUntilNext(const QString& key) const {
    const auto it = m_buckets.constFind(key);
    if (m_perMinute <= 0 || it == m_buckets.constEnd())
        return 0;
    Bucket bucket = *it;
    refill(bucket, monotonicMs());
    // With 0.25 tokens at 30 a minute, 0.75 * 60 / 30 = 1.5 rounds up to 2, since take() would
    // still refuse after 1 second.
    return bucket.tokens >= 1 ? 0 : int(std::ceil((1 - bucket.tokens) * 60.0 / m_perMinute));
}

} // namespace seatserver
