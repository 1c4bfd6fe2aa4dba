#pragma once

#include "Error.h"

#include <QFuture>
#include <QString>
#include <chrono>
#include <expected>

// Where the service lives and whom it trusts.
namespace ChatAPI {

// The service host, HOST or HOST:PORT. Taken from, first to last: the override
// (--service-host), SEAT8426_SERVICE_HOST, the settings key
// "seat8426.service_host", the build default. A value that is not a host is
// refused with a message that names where it came from.
std::expected<QString, QString> checkedServiceHost();
// The checked host, or empty when the configured one is refused (requests then
// fail with that message).
QString serviceHost();
void setServiceHostOverride(const QString& host);

// HOST or HOST:PORT (an IPv6 address in brackets), nothing else.
bool isValidServiceHost(const QString& host);

// Adds the certificate authorities of a PEM file to those every TLS connection of
// the process trusts (REST and WebSocket alike). TLS stays fully verified.
// SEAT8426_CA_FILE is applied the first time a request is made.
std::expected<void, QString> trustCaFile(const QString& path);
void applyCaFileFromEnvironment();

// The trust is being set up on a worker thread (loading the TLS back end is
// a good part of a start). The GUI thread's first request waits for it, which
// only a request made within the first few milliseconds ever notices.
void trustSetUpElsewhere(QFuture<void> settingUp);
// Returns once the trust set up elsewhere is done; GUI thread only.
void awaitTrust();

// The idle time-out of every request: 60 s, shorter only in tests.
std::chrono::milliseconds requestTimeout();
void setRequestTimeout(std::chrono::milliseconds timeout);

// The overall deadline of every request, however steadily its answer trickles
// in: 120 s, shorter only in tests.
std::chrono::milliseconds requestDeadline();
void setRequestDeadline(std::chrono::milliseconds deadline);

// The largest REST answer the client reads. A larger one is a transport error,
// refused as soon as its size shows, so a hostile service cannot fill memory.
constexpr qint64 maxAnswerBytes = qint64{16} * 1024 * 1024;
// The largest socket message (and frame). Events carry one message each, far
// below this; the limit keeps the parse of any one frame short on the GUI thread.
constexpr qint64 maxSocketMessageBytes = qint64{1024} * 1024;

} // namespace ChatAPI
