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
#include <expected>
#include <memory>
#include <optional>
#include <service/Client.h>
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

// Starts `exe` on a free loopback port over `dataDir` and waits for the
// address it records there: the configuration of a client that talks to it,
// trusting its CA.
inline std::optional<ChatAPI::Configuration> startServerProcess(QProcess& server, const QString& exe,
                                                                const QString& dataDir,
                                                                const QStringList& extraArguments = {}) {
    const QString endpointFile = QDir(dataDir).filePath(QStringLiteral("server.json"));
    QFile::remove(endpointFile);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(exe, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                  QStringLiteral("--data"), dataDir} +
                          extraArguments);
    if (!server.waitForStarted() || !QTest::qWaitFor([&] { return QFile::exists(endpointFile); }, 30000))
        return std::nullopt;
    QFile endpoint(endpointFile);
    if (!endpoint.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(endpoint.readAll()).object();
    return ChatAPI::Configuration{object.value(QStringLiteral("host_port")).toString(),
                                  {object.value(QStringLiteral("ca_file")).toString(), endpointFile}};
}

// Waits until the client's trust is set up; why its CA file was refused, if it was.
inline std::expected<void, QString> waitForTrust(const ChatAPI::Client& client) {
    if (const ChatAPI::Trust trust = client.trust().result(); !trust)
        return std::unexpected(trust.error());
    return {};
}

// A client of `configuration` whose trust is set up; nothing, said on
// standard error, when its CA file is refused.
inline std::unique_ptr<ChatAPI::Client> trustingClient(ChatAPI::Configuration configuration) {
    auto client = std::make_unique<ChatAPI::Client>(std::move(configuration));
    if (const auto trusted = waitForTrust(*client); !trusted) {
        std::fprintf(stderr, "%s\n", qPrintable(trusted.error()));
        return nullptr;
    }
    return client;
}

} // namespace bench
