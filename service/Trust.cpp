/*
 * Builds the TLS configuration from Qt's default one plus the certificates of an optional CA file,
 * or returns a text saying why the file was refused.
 */
#include "Trust.h"

#include <QFile>
#include <QSslCertificate>

namespace ChatAPI {

Trust makeTrust(const CaFile& caFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (caFile.path.isEmpty())
        return configuration;
    const QString from = caFile.source.isEmpty() ? QString() : caFile.source + QStringLiteral(": ");
    QFile file(caFile.path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            from + QStringLiteral("cannot read CA file %1: %2").arg(caFile.path, file.errorString()));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // Text without a PEM block yields an empty list, not a read error, so it is refused here.
    if (certificates.isEmpty())
        return std::unexpected(from + QStringLiteral("no PEM certificate in %1").arg(caFile.path));
    configuration.addCaCertificates(certificates);
    return configuration;
}

} // namespace ChatAPI
