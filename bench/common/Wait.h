#pragma once

// Waiting on the event loop without spinning. QCoreApplication::processEvents
// with a time limit drops WaitForMoreEvents and returns at once when nothing is
// pending, so a loop around it burns a core; on a small machine that core is
// taken from the very process being measured.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace bench {

// Runs the event loop for `ms` milliseconds, asleep while nothing happens.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done()` or `ms` milliseconds, checking every `step`.
template <typename Done>
bool runUntil(Done done, int ms, int step = 20) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        runFor(int(std::min<qint64>(step, ms - clock.elapsed())));
    return done();
}

} // namespace bench
