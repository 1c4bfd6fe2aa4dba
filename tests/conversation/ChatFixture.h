#pragma once

#include <ChatViewControllerTestAccess.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <Server.h>
#include <TestCertificates.h>
#include <TestMain.h>
#include <conversation/ChatViewController.h>
#include <service/Config.h>
#include <service/Request.h>
#include <toolkit/AlertController.h>
#include <toolkit/TableView.h>

using namespace std::chrono_literals;

using Access = ChatViewControllerTestAccess;

// An in-process local server with two seats, trusted and used by the client,
// and conversations shown against it.
class ChatFixture {
public:
    QTemporaryDir dir;
    std::unique_ptr<seatserver::Server> server;
    QList<seatserver::ObservedRequest> requests;

    explicit ChatFixture(std::function<void(seatserver::Config&)> tweak = {}) {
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
        static const bool trusted = [] {
            return ChatAPI::trustCaFile(testing::runCertificates().caCertPath).has_value();
        }();
        if (!trusted)
            qFatal("cannot trust the run's CA");
    }
    ~ChatFixture() { ChatAPI::setServiceHostOverride({}); }

    // A conversation screen, shown (so it loads and connects) in a phone-sized window.
    static std::unique_ptr<ChatViewController> open(const QString& code = QStringLiteral("k9"),
                                                    const QString& name = QStringLiteral("客服一"),
                                                    std::chrono::milliseconds poll = 1h) {
        auto chat = std::make_unique<ChatViewController>(code, name);
        chat->setPollInterval(poll);
        chat->resize(390, 844);
        chat->show();
        return chat;
    }

    static bool waitConnected(ChatViewController& chat) {
        QSignalSpy finished(&chat, &ChatViewController::connectFinished);
        return finished.wait(10000) && finished.first().first().toBool();
    }

    // Open and wait until the history is loaded and the socket is up.
    std::unique_ptr<ChatViewController> live(const QString& code = QStringLiteral("k9"),
                                             std::chrono::milliseconds poll = 1h) {
        auto chat = open(code, QStringLiteral("客服一"), poll);
        if (!waitConnected(*chat))
            qFatal("connect failed");
        if (!waitForSocket(*chat))
            qFatal("socket did not open");
        return chat;
    }

    bool waitForSocket(const ChatViewController& chat) const {
        return QTest::qWaitFor([&] { return server->openSocketCount(chat.sessionId()) > 0; }, 10000);
    }

    int countRequests(const QByteArray& method, const QString& pathPrefix,
                      const QString& containing = {}) const {
        int n = 0;
        for (const auto& r : requests)
            if (r.method == method && r.target.startsWith(pathPrefix) && r.target.contains(containing))
                ++n;
        return n;
    }

    static QStringList ids(const ChatViewController& chat) {
        QStringList out;
        for (const auto& m : chat.messages())
            out << m.id;
        return out;
    }

    static toolkit::AlertController* alert(const ChatViewController& chat) {
        return chat.presentedViewController();
    }
};
