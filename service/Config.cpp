#include "Config.h"

#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#ifndef SEAT8426_DEFAULT_SERVICE_HOST
#define SEAT8426_DEFAULT_SERVICE_HOST "127.0.0.1:8426"
#endif

namespace ChatAPI {
namespace {

QString& hostOverride() {
    static QString host;
    return host;
}

std::chrono::milliseconds& timeoutValue() {
    static std::chrono::milliseconds timeout{60'000};
    return timeout;
}

bool& environmentCaApplied() {
    static bool applied = false;
    return applied;
}

} // namespace

QString serviceHost() {
    if (!hostOverride().isEmpty())
        return hostOverride();
    if (const QString env = qEnvironmentVariable("SEAT8426_SERVICE_HOST"); !env.isEmpty())
        return env;
    const QSettings settings(QStringLiteral("seat8426"), QStringLiteral("seat8426"));
    if (const QString stored = settings.value(QStringLiteral("seat8426.service_host")).toString();
        !stored.isEmpty())
        return stored;
    return QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST);
}

void setServiceHostOverride(const QString& host) {
    hostOverride() = host;
}

bool isValidServiceHost(const QString& host) {
    if (host.isEmpty() || host.contains(u'/') || host.contains(u'@') || host.contains(u'?') ||
        host.contains(u'#'))
        return false;
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // A colon without a number, or a port out of range, makes QUrl drop the port.
    const bool hasPort = host.lastIndexOf(u':') > host.lastIndexOf(u']');
    return !hasPort || url.port() > 0;
}

std::expected<void, QString> trustCaFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read CA file %1: %2").arg(path, file.errorString()));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return std::unexpected(QStringLiteral("no PEM certificate in %1").arg(path));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

void applyCaFileFromEnvironment() {
    if (environmentCaApplied())
        return;
    environmentCaApplied() = true;
    if (const QString path = qEnvironmentVariable("SEAT8426_CA_FILE"); !path.isEmpty())
        (void)trustCaFile(path); // a bad file leaves the system roots, and TLS then refuses the server
}

std::chrono::milliseconds requestTimeout() {
    return timeoutValue();
}

void setRequestTimeout(std::chrono::milliseconds timeout) {
    timeoutValue() = timeout;
}

} // namespace ChatAPI
