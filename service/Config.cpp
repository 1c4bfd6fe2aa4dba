#include "Config.h"

#include "Preferences.h"

#include <QFile>
#include <QFuture>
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

std::chrono::milliseconds& deadlineValue() {
    static std::chrono::milliseconds deadline{120'000};
    return deadline;
}

QFuture<void>& trustSettingUp() {
    static QFuture<void> settingUp;
    return settingUp;
}

} // namespace

std::expected<QString, QString> checkedServiceHost() {
    QString host = hostOverride();
    QString source = QStringLiteral("--service-host");
    if (host.isEmpty()) {
        host = qEnvironmentVariable("SEAT8426_SERVICE_HOST");
        source = QStringLiteral("SEAT8426_SERVICE_HOST");
    }
    if (host.isEmpty()) {
        const QSettings settings = preferences();
        host = settings.value(QStringLiteral("seat8426.service_host")).toString();
        source = QStringLiteral("the setting seat8426.service_host in ") + settings.fileName();
    }
    if (host.isEmpty()) {
        host = QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST);
        source = QStringLiteral("the build default");
    }
    if (!isValidServiceHost(host))
        return std::unexpected(
            QStringLiteral("invalid service host '%1' from %2 (expected HOST or HOST:PORT)")
                .arg(host, source));
    return host;
}

QString serviceHost() {
    return checkedServiceHost().value_or(QString());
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
    // Once, whichever thread asks first; another waits until it is done.
    static const bool applied = [] {
        if (const QString path = qEnvironmentVariable("SEAT8426_CA_FILE"); !path.isEmpty())
            (void)trustCaFile(path); // a bad file leaves the system roots, and TLS then refuses the server
        return true;
    }();
    Q_UNUSED(applied);
}

void trustSetUpElsewhere(QFuture<void> settingUp) {
    trustSettingUp() = std::move(settingUp);
}

void awaitTrust() {
    if (QFuture<void>& settingUp = trustSettingUp(); settingUp.isValid()) {
        settingUp.waitForFinished();
        settingUp = {};
    }
}

std::chrono::milliseconds requestTimeout() {
    return timeoutValue();
}

void setRequestTimeout(std::chrono::milliseconds timeout) {
    timeoutValue() = timeout;
}

std::chrono::milliseconds requestDeadline() {
    return deadlineValue();
}

void setRequestDeadline(std::chrono::milliseconds deadline) {
    deadlineValue() = deadline;
}

} // namespace ChatAPI
