#pragma once

// What the client benchmarks share: a hermetic environment, and a
// seat8426-server in a process of its own, so that only the client is measured.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <optional>
#include <service/Config.h>

namespace bench {

// Offscreen, with settings and data in a temporary home. Made before the application.
class HermeticHome {
public:
    HermeticHome() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }

private:
    QTemporaryDir m_home;
};

// Starts `exe` on a free loopback port over `dataDir`, waits for the address
// it records there, and points the client at it, trusting its CA.
inline bool startServerProcess(QProcess& server, const QString& exe, const QString& dataDir,
                               const QStringList& extraArguments = {}) {
    const QString endpointFile = QDir(dataDir).filePath(QStringLiteral("server.json"));
    QFile::remove(endpointFile);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(exe, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                  QStringLiteral("--data"), dataDir} +
                          extraArguments);
    if (!server.waitForStarted() || !QTest::qWaitFor([&] { return QFile::exists(endpointFile); }, 30000))
        return false;
    QFile endpoint(endpointFile);
    if (!endpoint.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(endpoint.readAll()).object();
    if (!ChatAPI::trustCaFile(object.value(QStringLiteral("ca_file")).toString()))
        return false;
    ChatAPI::setServiceHostOverride(object.value(QStringLiteral("host_port")).toString());
    return true;
}

} // namespace bench
