#pragma once

#include <QtGlobal>
#include <chrono>

namespace seatserver {

// Milliseconds on the monotonic clock, for intervals: a wall clock set back
// or forward must neither lock a client out nor free it early.
inline qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace seatserver
