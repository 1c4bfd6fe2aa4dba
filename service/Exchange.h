#pragma once

// The request machinery's own parts, shared by the threads that run requests.
#include "Request.h"

#include <QPointer>
#include <chrono>

class QNetworkReply;

namespace ChatAPI::detail {

// A manager with the service's rules (same-origin redirects only).
QNetworkAccessManager* makeManager(QObject* parent);

// Reads `reply` to its end within the limits of size and time, on the
// thread that owns it. Aborted, and so ended, when `context` is destroyed
// (when `hasContext`) or after `deadline`.
QCoro::Task<std::expected<Answer, Error>> exchange(QNetworkReply* reply, QPointer<QObject> context,
                                                   bool hasContext, std::chrono::milliseconds deadline);

} // namespace ChatAPI::detail
