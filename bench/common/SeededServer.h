#pragma once

// Conversations with a long history, written fast: a server in this process
// stores the messages, then gives its data directory to a server process of
// its own (startServerProcess), so that only the client is measured.
#include "ClientBench.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <expected>
#include <memory>
#include <server/Server.h>
#include <service/Client.h>
#include <service/Config.h>
#include <service/Session.h>

namespace bench {

struct SeatHistory {
    QString code;
    int messages = 0;
};

// The texts of seeded and benchmark messages: short and long, Chinese and English.
inline QString messageText(int i) {
    static const QStringList texts = {
        QStringLiteral("好的"), QStringLiteral("请问订单什么时候发货？"),
        QStringLiteral("您好，这边帮您查询一下，请稍等片刻，马上给您答复。"),
        QStringLiteral(
            "The parcel left the warehouse this morning and should arrive within two working days. "
            "You will get a tracking number by text message shortly.")};
    return texts.at(i % texts.size());
}

// On tmpfs when there is one: the server's every commit is synced, and the
// disk of a busy machine would time itself rather than the client.
inline std::unique_ptr<QTemporaryDir> dataDirectory() {
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/seat8426-bench-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

// Opens a session of this device (the settings' fingerprint) with each seat and
// lets its agent write the history. Returns each seat's session id.
inline std::expected<QHash<QString, QString>, QString> seedHistories(const QString& dataDir,
                                                                     const QList<SeatHistory>& histories) {
    seatserver::Config config;
    config.dataDir = dataDir;
    for (const SeatHistory& history : histories)
        config.seats.append({history.code, QStringLiteral("客服") + history.code, false, {}});
    auto server = seatserver::Server::start(config);
    if (!server)
        return std::unexpected(server.error());
    ChatAPI::Client client(
        {(*server)->hostPort(), {(*server)->caCertPath(), QStringLiteral("the seeding server")}});
    if (const auto trusted = waitForTrust(client); !trusted)
        return std::unexpected(trusted.error());
    QHash<QString, QString> sessions;
    for (const SeatHistory& history : histories) {
        const auto session = QCoro::waitFor(ChatAPI::startSession(client, history.code, false));
        if (!session)
            return std::unexpected(QStringLiteral("session start failed (code %1) %2")
                                       .arg(session.error().code)
                                       .arg(session.error().message));
        sessions.insert(history.code, session->sessionId);
        for (int i = 0; i < history.messages; ++i)
            if (const auto said = (*server)->agentSay(session->sessionId, messageText(i)); !said)
                return std::unexpected(said.error());
    }
    return sessions;
}

} // namespace bench
