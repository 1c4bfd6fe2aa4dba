/*
 * Picks the service host and CA file from layered sources, checks the host's form, and words the
 * hint for a certificate whose issuer is not trusted. Both resolvers take the first non-empty
 * source and keep its name for messages. Only the host is validated; a CA path passes through
 * unread.
 */
#include "Config.h"

#include <QUrl>
#include <algorithm>

#ifndef SEAT8426_DEFAULT_SERVICE_HOST
#define SEAT8426_DEFAULT_SERVICE_HOST "127.0.0.1:8426"
#endif

namespace ChatAPI {

QString defaultServiceHost() {
    return QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST);
}

// An empty value counts as not given, but a malformed one ends the search: a bad flag never falls
// back to a good setting.
std::expected<QString, QString> resolveServiceHost(const QString& flag, const QSettings& settings) {
    QString host = flag;
    QString source = QStringLiteral("--service-host");
    if (host.isEmpty()) {
        host = qEnvironmentVariable("SEAT8426_SERVICE_HOST");
        source = QStringLiteral("SEAT8426_SERVICE_HOST");
    }
    if (host.isEmpty()) {
        host = settings.value(QStringLiteral("seat8426.service_host")).toString();
        source = QStringLiteral("the setting seat8426.service_host in ") + settings.fileName();
    }
    if (host.isEmpty()) {
        host = defaultServiceHost();
        source = QStringLiteral("the build default");
    }
    if (!isValidServiceHost(host))
        return std::unexpected(
            QStringLiteral("invalid service host '%1' from %2 (expected HOST or HOST:PORT)")
                .arg(host, source));
    return host;
}

bool isValidServiceHost(const QString& host) {
    // QUrl would accept these as other parts of a URL: "user@host" would pass with "host" as its
    // host.
    if (host.isEmpty() || host.contains(u'/') || host.contains(u'@') || host.contains(u'?') ||
        host.contains(u'#'))
        return false;
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // A colon without a number, or a port out of range, makes QUrl drop the port.
    const bool hasPort = host.lastIndexOf(u':') > host.lastIndexOf(u']');
    // Comparing with the bracket skips an IPv6 address's own colons: in "[::1]" the last colon is
    // at 2, the bracket at 4, so no port; in "[::1]:8426" it is 5 against 4. Port 0 is refused.
    return !hasPort || url.port() > 0;
}

CaFile resolveCaFile(const QString& flag, const QSettings& settings) {
    if (!flag.isEmpty())
        return {flag, QStringLiteral("--ca-file")};
    if (QString path = qEnvironmentVariable("SEAT8426_CA_FILE"); !path.isEmpty())
        return {std::move(path), QStringLiteral("SEAT8426_CA_FILE")};
    // With nothing set, the path is empty but the source still names the setting.
    return {settings.value(caFileKey()).toString(),
            QStringLiteral("the setting %1 in %2").arg(caFileKey(), settings.fileName())};
}

QString caFileKey() {
    return QStringLiteral("seat8426.ca_file");
}

void storeCaFile(QSettings& settings, const QString& path) {
    if (path.isEmpty())
        settings.remove(caFileKey());
    else
        settings.setValue(caFileKey(), path);
}

QString untrustedHint(const QList<QSslError>& errors, const CaFile& trusted) {
    const bool unknownAuthority = std::any_of(errors.begin(), errors.end(), [](const QSslError& error) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            return true;
        default:
            return false;
        }
    });
    // An expired certificate or a wrong host name alone gets no hint, as adding a CA would not
    // cure it.
    if (!unknownAuthority)
        return {};
    const QString whose =
        trusted.path.isEmpty()
            ? QStringLiteral("only the system's")
            : QStringLiteral("the system's and those of %1 (from %2)").arg(trusted.path, trusted.source);
    // One arg() call fills both places, so a "%2" inside the CA path stays as it is.
    return QStringLiteral(
               "seat8426: the service's certificate comes from an authority not trusted here (%1). "
               "Add its CA with --ca-file PEM, the environment variable SEAT8426_CA_FILE or the "
               "setting %2 (seat8426 --save-ca-file PEM stores it).\n")
        .arg(whose, caFileKey());
}

} // namespace ChatAPI
