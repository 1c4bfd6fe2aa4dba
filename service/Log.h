#pragma once

#include "Error.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <expected>

// The client's log categories for support: off unless switched on (--verbose
// or QT_LOGGING_RULES="seat8426.*=true"). They carry ids, statuses, timings and
// counts: never a token, a device fingerprint, a message text or a URL with a token.
Q_DECLARE_LOGGING_CATEGORY(lcConnect)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
Q_DECLARE_LOGGING_CATEGORY(lcSend)
Q_DECLARE_LOGGING_CATEGORY(lcRouting)
Q_DECLARE_LOGGING_CATEGORY(lcInstance)
Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace ChatAPI {

// Switches every category above on, as --verbose does; QT_LOGGING_RULES still wins.
void logVerbosely();

// "ok", or the error's domain and code (never its message, which may quote the service).
template <typename T>
QString outcome(const std::expected<T, Error>& result) {
    return result ? QStringLiteral("ok")
                  : QStringLiteral("%1 %2").arg(result.error().domain()).arg(result.error().code);
}

// Milliseconds since it was made, for the timings in log lines.
class Stopwatch {
public:
    Stopwatch() { m_started.start(); }
    qint64 ms() const { return m_started.elapsed(); }

private:
    QElapsedTimer m_started;
};

} // namespace ChatAPI
