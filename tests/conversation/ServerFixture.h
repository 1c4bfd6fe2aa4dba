/*
 * Runs a seat server inside the test process and points the client at it until the fixture is
 * destroyed. The host override belongs to the process, so of two fixtures alive at once the later
 * one wins, and the end of either clears it for both. Requests the server reports are collected in
 * a list, which tests count by method, path and contained text. If the server does not start, or
 * its CA cannot be trusted, qFatal ends the program.
 */
#pragma once

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <TestCertificates.h>
#include <functional>
#include <memory>
#include <server/Server.h>
#include <service/Config.h>
#include <service/Request.h>

using namespace std::chrono_literals;

// An in-process local server with two seats, trusted and used by the client.
class ServerFixture {
public:
    // Declared before the server, so it is destroyed after it and the data directory outlives its
    // user.
    QTemporaryDir dir;
    std::unique_ptr<seatserver::Server> server;
    QList<seatserver::ObservedRequest> requests;

    explicit ServerFixture(std::function<void(seatserver::Config&)> tweak = {}) {
        seatserver::Config config;
        config.dataDir = dir.path();
        config.certPath = testing::runCertificates().serverCertPath;
        config.keyPath = testing::runCertificates().serverKeyPath;
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}},
                        {QStringLiteral("night"), QStringLiteral("夜班"), true,
                         QStringLiteral("现在是非工作时间，请留言")}};
        config.pingInterval = 1h;
        if (tweak)
            tweak(config);
        auto started = seatserver::Server::start(config);
        if (!started)
            qFatal("server: %s", qPrintable(started.error()));
        server = std::move(*started);
        QObject::connect(server.get(), &seatserver::Server::requestReceived,
                         [this](const seatserver::ObservedRequest& request) { requests.append(request); });
        ChatAPI::setServiceHostOverride(server->hostPort());
        // A static local, so the CA is added once per process.
        static const bool trusted = [] {
            return ChatAPI::trustCaFile(testing::runCertificates().caCertPath).has_value();
        }();
        if (!trusted)
            qFatal("cannot trust the run's CA");
    }
    ~ServerFixture() { ChatAPI::setServiceHostOverride({}); }

    bool waitForSocket(const QString& sessionId) const {
        return QTest::qWaitFor([&] { return server->openSocketCount(sessionId) > 0; }, 10000);
    }

    // An empty containing matches every target, because every string contains the empty one.
    int countRequests(const QByteArray& method, const QString& pathPrefix,
                      const QString& containing = {}) const {
        int n = 0;
        for (const auto& r : requests)
            if (r.method == method && r.target.startsWith(pathPrefix) && r.target.contains(containing))
                ++n;
        return n;
    }
};
