#pragma once

#include "Answers.h"
#include "Error.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <expected>

// REST requests to the service: JSON in, JSON out, errors as values.
namespace ChatAPI {

// `path` starts with "/" and is already percent-encoded. An empty `token` sends
// no "X-Visitor-Token". When `context` is destroyed the request is aborted, so no
// reply outlives the screen that asked for it; the caller then sees a transport
// error (cancelled) and must not touch the gone context.
QCoro::Task<JsonResult> getJSON(QString path, QString token = {}, QObject* context = nullptr);
QCoro::Task<JsonResult> postJSON(QString path, QJsonObject body, QString token = {},
                                 QObject* context = nullptr);

// Replies in flight (tests and benchmarks check that none leak).
int repliesInFlight();

} // namespace ChatAPI
