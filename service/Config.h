#pragma once

#include "Error.h"

#include <QFuture>
#include <QList>
#include <QSslError>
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
// The build default, when neither flag, environment nor settings name one.
QString defaultServiceHost();

// HOST or HOST:PORT (an IPv6 address in brackets), nothing else.
bool isValidServiceHost(const QString& host);

// Adds the certificate authorities of a PEM file to those every TLS connection of
// the process trusts (REST and WebSocket alike). TLS stays fully verified.
std::expected<void, QString> trustCaFile(const QString& path);

// The PEM file of extra certificate authorities. Taken from, first to last: the
// override (--ca-file), SEAT8426_CA_FILE, the settings key "seat8426.ca_file";
// none by default. A start from a browser's link has neither a flag nor the
// environment: the settings key is what lets it reach a private service.
struct CaFile {
    QString path;   // empty: none
    QString source; // where it came from, for messages
};
CaFile configuredCaFile();
void setCaFileOverride(const QString& path);
// The settings key, and stores `path` in it (an empty one removes it).
QString caFileKey();
void storeCaFile(const QString& path);
// Trusts the configured file, once per process; the first request does it
// unless the start did. Later calls give the first outcome.
std::expected<void, QString> applyConfiguredCaFile();
// Says on standard error, when `errors` show a service certificate from an
// authority not trusted here, which option, variable or setting adds one.
void explainUntrusted(const QList<QSslError>& errors);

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
