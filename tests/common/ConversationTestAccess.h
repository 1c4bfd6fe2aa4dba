#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <conversation/Conversation.h>
#include <service/Message.h>

// The engine's private steps, for tests, benchmarks and fuzzers that drive
// them directly. The one definition of the class that Conversation befriends,
// so that every program sees the same one.
struct ConversationTestAccess {
    // `single`: a socket event or a send's answer rather than a pull's listing.
    static void merge(Conversation& chat, const QList<ChatAPI::Message>& messages, bool replace,
                      bool single = false) {
        chat.merge(messages, replace, single ? Conversation::Origin::Single : Conversation::Origin::Listing);
    }
    static void handleWs(Conversation& chat, const QString& text) { chat.handleWs(text); }
    static void onClosed(Conversation& chat) { chat.onClosed(); }
    static const QString& visitorToken(const Conversation& chat) { return chat.m_visitorToken; }
};
