/*
 * Puts conversations on screen against the local server: it builds the screen around the fixture's
 * client, then passes waiting and message lookups to the base fixture through the screen's
 * conversation. Callers own the returned screen and should drop it before the fixture, whose
 * client it was given.
 */
#pragma once

#include <ChatViewControllerTestAccess.h>
#include <ConversationFixture.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWebSocket>
#include <TestMain.h>
#include <screens/ChatViewController.h>
#include <toolkit/AlertController.h>
#include <toolkit/TableView.h>

using namespace std::chrono_literals;

using Access = ChatViewControllerTestAccess;

// The local server, and conversations shown on their screens against it.
class ChatFixture : public ConversationFixture {
public:
    using ConversationFixture::ConversationFixture;

    // A conversation screen, shown (so it loads and connects) in a phone-sized window.
    std::unique_ptr<ChatViewController> show(const QString& code = QStringLiteral("k9"),
                                             const QString& name = QStringLiteral("客服一"),
                                             std::chrono::milliseconds poll = 1h) {
        auto chat = std::make_unique<ChatViewController>(*client, code, name);
        // Set before show(), since showing the screen starts the conversation.
        chat->conversation().setPollInterval(poll);
        chat->resize(390, 844);
        chat->show();
        return chat;
    }

    // Only a connectFinished emitted after this call counts, so call it before the event loop has
    // let the connection finish; otherwise it waits 10 seconds and returns false.
    static bool waitConnected(ChatViewController& chat) {
        return ConversationFixture::waitConnected(chat.conversation());
    }

    // Shown, with the history loaded and the socket up.
    std::unique_ptr<ChatViewController> showLive(const QString& code = QStringLiteral("k9"),
                                                 std::chrono::milliseconds poll = 1h) {
        auto chat = show(code, QStringLiteral("客服一"), poll);
        // The order matters: the session id is read for the socket check only once connecting has
        // succeeded.
        if (!waitConnected(*chat))
            qFatal("connect failed");
        if (!waitForSocket(chat->conversation().sessionId()))
            qFatal("socket did not open");
        return chat;
    }

    static QStringList ids(const ChatViewController& chat) {
        return ConversationFixture::ids(chat.conversation());
    }

    static toolkit::AlertController* alert(const ChatViewController& chat) {
        return chat.presentedViewController();
    }
};
