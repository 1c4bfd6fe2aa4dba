/*
 * Shows conversation screens and waits for them to come alive against the local server. Here the
 * screen itself carries the session id, the messages and the connection signal, so the helpers ask
 * it directly. A test usually calls live(), which opens a screen, waits for its connection to
 * succeed and then for the server to see its socket; open() alone returns without waiting.
 */
#pragma once

#include "ServerFixture.h"

#include <ChatViewControllerTestAccess.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWebSocket>
#include <TestMain.h>
#include <screens/ChatViewController.h>
#include <service/Config.h>
#include <service/Request.h>
#include <toolkit/AlertController.h>
#include <toolkit/TableView.h>

using namespace std::chrono_literals;

using Access = ChatViewControllerTestAccess;

// The local server, and conversations shown against it.
class ChatFixture : public ServerFixture {
public:
    using ServerFixture::ServerFixture;

    // A conversation screen, shown (so it loads and connects) in a phone-sized window.
    static std::unique_ptr<ChatViewController> open(const QString& code = QStringLiteral("k9"),
                                                    const QString& name = QStringLiteral("客服一"),
                                                    std::chrono::milliseconds poll = 1h) {
        // Static, so the screen gets just the code and name and not the fixture's client.
        auto chat = std::make_unique<ChatViewController>(code, name);
        chat->setPollInterval(poll);
        chat->resize(390, 844);
        chat->show();
        return chat;
    }

    static bool waitConnected(ChatViewController& chat) {
        // The spy records only what is emitted after it is made, so a connection that finished
        // earlier is missed and the wait runs its full 10 seconds. A connection that ends with
        // false fails at once.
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

    // This overload hides the base one that takes a session id, which is why the call inside names
    // ServerFixture.
    bool waitForSocket(const ChatViewController& chat) const {
        return ServerFixture::waitForSocket(chat.sessionId());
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
