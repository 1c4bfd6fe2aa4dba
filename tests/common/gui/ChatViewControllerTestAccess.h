#pragma once

#include <ConversationTestAccess.h>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <screens/ChatViewController.h>
#include <service/Message.h>

// The same steps, reached through a conversation's screen, and the screen's own.
struct ChatViewControllerTestAccess {
    // `single`: a socket event or a send's answer rather than a pull's listing.
    static void merge(ChatViewController& chat, const QList<ChatAPI::Message>& messages, bool replace,
                      bool single = false) {
        ConversationTestAccess::merge(chat.conversation(), messages, replace, single);
    }
    static QCoro::Task<> pull(ChatViewController& chat, bool delta) {
        return chat.conversation().pull(delta);
    }
    static void connectSession(ChatViewController& chat, bool forceNew) {
        chat.conversation().connectSession(forceNew);
    }
    static void handleWs(ChatViewController& chat, const QString& text) {
        ConversationTestAccess::handleWs(chat.conversation(), text);
    }
    static void showNotice(ChatViewController& chat, const QString& message) { chat.showNotice(message); }
    static void onClosed(ChatViewController& chat) { ConversationTestAccess::onClosed(chat.conversation()); }
    static const QString& visitorToken(const ChatViewController& chat) {
        return ConversationTestAccess::visitorToken(chat.conversation());
    }
};
