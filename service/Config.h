#pragma once

#include <QList>
#include <QSettings>
#include <QSslError>
#include <QString>
#include <chrono>
#include <expected>

// Where the service lives and whom it trusts, as a value that a Client owns.
namespace ChatAPI {

// A PEM file of certificate authorities trusted beside the system's.
struct CaFile {
    QString path;   // empty: none
    QString source; // where it came from, for messages
};

struct Configuration {
    QString serviceHost; // HOST or HOST:PORT, checked with isValidServiceHost()
    CaFile caFile;
    // A request fails after this long without a byte ...
    std::chrono::milliseconds requestTimeout{60'000};
    // ... and after this long in all, however steadily its answer trickles in.
    std::chrono::milliseconds requestDeadline{120'000};
};

// The service host from, first to last: `flag` (--service-host),
// SEAT8426_SERVICE_HOST, the settings key "seat8426.service_host", the build
// default. A value that is not a host is refused with a message that names
// where it came from.
std::expected<QString, QString> resolveServiceHost(const QString& flag, const QSettings& settings);

// The build's default host.
QString defaultServiceHost();

// HOST or HOST:PORT (an IPv6 address in brackets), nothing else.
bool isValidServiceHost(const QString& host);

// The CA file from, first to last: `flag` (--ca-file), SEAT8426_CA_FILE, the
// settings key "seat8426.ca_file"; none by default. A start from a browser's
// link has neither a flag nor the environment: the settings key is what lets
// it reach a private service.
CaFile resolveCaFile(const QString& flag, const QSettings& settings);
// The settings key, and stores `path` in it (an empty one removes it).
QString caFileKey();
void storeCaFile(QSettings& settings, const QString& path);

// When `errors` show a service certificate from an authority not trusted
// here: a line for standard error that says which option, variable or setting
// adds one. Empty otherwise.
QString untrustedHint(const QList<QSslError>& errors, const CaFile& trusted);

// The largest REST answer the client reads. A larger one is a transport error,
// refused as soon as its size shows, so a hostile service cannot fill memory.
constexpr qint64 maxAnswerBytes = qint64{16} * 1024 * 1024;
// The largest socket message (and frame). Events carry one message each, far
// below this; the limit keeps the parse of any one frame short on the GUI thread.
constexpr qint64 maxSocketMessageBytes = qint64{1024} * 1024;

} // namespace ChatAPI
