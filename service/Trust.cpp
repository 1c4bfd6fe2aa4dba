#include "Trust.h"

#include <QFile>
#include <QSslCertificate>

namespace ChatAPI {

Trust makeTrust(const QString& caFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (caFile.isEmpty())
        return configuration;
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read CA file %1: %2").arg(caFile, file.errorString()));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return std::unexpected(QStringLiteral("no PEM certificate in %1").arg(caFile));
    configuration.addCaCertificates(certificates);
    return configuration;
}

} // namespace ChatAPI
