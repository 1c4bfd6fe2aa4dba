#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <conversation/ChatViewController.h>
#include <service/Message.h>

// The engine's private steps, for tests, benchmarks and fuzzers that drive
// them directly. The one definition of the class that ChatViewController
// befriends, so that every program sees the same one.
struct ChatViewControllerTestAccess {
    // `single`: a socket event or a send's answer rather than a pull's listing.
    static void merge(ChatViewController& chat, const QList<ChatAPI::Message>& messages, bool replace,
                      bool single = false) {
        chat.merge(messages, replace,
                   single ? ChatViewController::Origin::Single : ChatViewController::Origin::Listing);
    }
    static QCoro::Task<> pull(ChatViewController& chat, bool delta) { return chat.pull(delta); }
    static void connect(ChatViewController& chat, bool forceNew) { chat.connect(forceNew); }
    static void handleWs(ChatViewController& chat, const QString& text) { chat.handleWs(text); }
    static void showNotice(ChatViewController& chat, const QString& message) { chat.showNotice(message); }
    static void onClosed(ChatViewController& chat) { chat.onClosed(); }
    static const QString& visitorToken(const ChatViewController& chat) { return chat.m_visitorToken; }
};
