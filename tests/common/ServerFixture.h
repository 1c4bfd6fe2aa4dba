#pragma once

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <TestCertificates.h>
#include <functional>
#include <memory>
#include <server/Server.h>
#include <service/Client.h>
#include <service/Config.h>

using namespace std::chrono_literals;

// An in-process local server with two seats, and a client that trusts it and
// talks to it.
class ServerFixture {
public:
    // Declared first and so destroyed last: the data directory outlives the server that uses it.
    QTemporaryDir dir;
    std::unique_ptr<seatserver::Server> server;
    QList<seatserver::ObservedRequest> requests;
    std::unique_ptr<ChatAPI::Client> client; // goes before the server

    explicit ServerFixture(std::function<void(seatserver::Config&)> tweak = {}) {
        seatserver::Config config;
        config.dataDir = dir.path();
        config.certPath = testing::runCertificates().serverCertPath;
        config.keyPath = testing::runCertificates().serverKeyPath;
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}},
                        {QStringLiteral("night"), QStringLiteral("夜班"), true,
                         QStringLiteral("现在是非工作时间，请留言")}};
        config.pingInterval = 1h;
        // Runs after the defaults are filled in, so a test can override any of them, the seats and
        // certificate paths included.
        if (tweak)
            tweak(config);
        auto started = seatserver::Server::start(config);
        if (!started)
            qFatal("server: %s", qPrintable(started.error()));
        server = std::move(*started);
        // The lambda holds the fixture's address, so the fixture must stay where it was
        // constructed.
        QObject::connect(server.get(), &seatserver::Server::requestReceived,
                         [this](const seatserver::ObservedRequest& request) { requests.append(request); });
        client = std::make_unique<ChatAPI::Client>(configuration());
    }

    // Where the server is and the run's CA.
    ChatAPI::Configuration configuration() const {
        return {server->hostPort(), {testing::runCertificates().caCertPath, {}}};
    }

    // A fresh client, its configuration changed by `tweak`.
    void reconfigure(const std::function<void(ChatAPI::Configuration&)>& tweak) {
        ChatAPI::Configuration config = configuration();
        tweak(config);
        // The old client is destroyed before the new one is made, so nothing may still use a
        // reference to it when this is called.
        client.reset();
        client = std::make_unique<ChatAPI::Client>(config);
    }

    bool waitForSocket(const QString& sessionId) const {
        // Handles events while it polls, for up to 10 seconds, and returns false if no socket for
        // the session has opened by then.
        return QTest::qWaitFor([&] { return server->openSocketCount(sessionId) > 0; }, 10000);
    }

    // What the service holds of the visitor's words in a session, in order.
    QStringList visitorTexts(const QString& sessionId) const {
        QStringList texts;
        for (const auto& message : server->messages(sessionId))
            if (message.role == QStringLiteral("visitor"))
                texts << message.text;
        return texts;
    }

    // The listings of one session's messages that the server has seen: its
    // conversation's pulls, full and delta.
    int listings(const QString& sessionId) const {
        return countRequests("GET", QStringLiteral("/v1/visitor/sessions/") + sessionId +
                                        QStringLiteral("/messages"));
    }

    // Waits for the next listing of a session's messages: its conversation polls.
    bool waitForListing(const QString& sessionId) const {
        const int before = listings(sessionId);
        return QTest::qWaitFor([&] { return listings(sessionId) > before; }, 10000);
    }

    // Nothing reaches the server for `span`: no request, no socket upgrade.
    // A conversation polling well inside `span` would have been seen.
    bool staysQuiet(std::chrono::milliseconds span = 200ms) const {
        const qsizetype before = requests.size();
        QTest::qWait(static_cast<int>(span.count()));
        return requests.size() == before;
    }

    // The method must match exactly. An empty `containing` is found in every target, so leaving it
    // out counts by method and prefix alone.
    int countRequests(const QByteArray& method, const QString& pathPrefix,
                      const QString& containing = {}) const {
        int n = 0;
        for (const auto& r : requests)
            if (r.method == method && r.target.startsWith(pathPrefix) && r.target.contains(containing))
                ++n;
        return n;
    }
};
