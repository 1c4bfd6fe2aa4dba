#include "Config.h"

#include "Preferences.h"

#include <QFile>
#include <QFuture>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <algorithm>
#include <cstdio>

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

QString& caFileOverride() {
    static QString path;
    return path;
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
        host = defaultServiceHost();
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

QString defaultServiceHost() {
    return QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST);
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

CaFile configuredCaFile() {
    if (!caFileOverride().isEmpty())
        return {caFileOverride(), QStringLiteral("--ca-file")};
    if (QString path = qEnvironmentVariable("SEAT8426_CA_FILE"); !path.isEmpty())
        return {std::move(path), QStringLiteral("SEAT8426_CA_FILE")};
    const QSettings settings = preferences();
    return {settings.value(caFileKey()).toString(),
            QStringLiteral("the setting %1 in %2").arg(caFileKey(), settings.fileName())};
}

void setCaFileOverride(const QString& path) {
    caFileOverride() = path;
}

QString caFileKey() {
    return QStringLiteral("seat8426.ca_file");
}

void storeCaFile(const QString& path) {
    QSettings settings = preferences();
    if (path.isEmpty())
        settings.remove(caFileKey());
    else
        settings.setValue(caFileKey(), path);
}

std::expected<void, QString> applyConfiguredCaFile() {
    // Once, whichever thread asks first; another waits until it is done. A bad
    // file leaves the system's authorities, and TLS then refuses the server.
    static const std::expected<void, QString> applied = []() -> std::expected<void, QString> {
        const CaFile file = configuredCaFile();
        if (file.path.isEmpty())
            return {};
        if (auto trusted = trustCaFile(file.path); !trusted)
            return std::unexpected(file.source + QStringLiteral(": ") + trusted.error());
        return {};
    }();
    return applied;
}

void explainUntrusted(const QList<QSslError>& errors) {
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
    if (!unknownAuthority)
        return;
    const CaFile file = configuredCaFile();
    const QString trusted =
        file.path.isEmpty()
            ? QStringLiteral("only the system's")
            : QStringLiteral("the system's and those of %1 (from %2)").arg(file.path, file.source);
    const QString text =
        QStringLiteral("seat8426: the service's certificate comes from an authority not trusted here (%1). "
                       "Add its CA with --ca-file PEM, the environment variable SEAT8426_CA_FILE or the "
                       "setting %2 (seat8426 --save-ca-file PEM stores it).\n")
            .arg(trusted, caFileKey());
    std::fputs(text.toLocal8Bit().constData(), stderr);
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
