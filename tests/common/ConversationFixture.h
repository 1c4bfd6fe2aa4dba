#pragma once

#include "ServerFixture.h"

#include <ConversationTestAccess.h>
#include <QSignalSpy>
#include <conversation/Conversation.h>

// What a notice reported, comparable as text: the error's own words, or
// "<CODE>" for one that came without words (the screens word those).
inline QString toldText(const ChatAPI::Error& error) {
    return error.hasMessage ? error.message : QStringLiteral("<%1>").arg(error.code);
}
inline QString toldText(const QVariant& error) {
    return toldText(error.value<ChatAPI::Error>());
}

// The local server, and conversations with it, without a screen.
class ConversationFixture : public ServerFixture {
public:
    using ServerFixture::ServerFixture;

    // A conversation with a seat, started (it connects at once).
    std::unique_ptr<Conversation> open(const QString& code = QStringLiteral("k9"),
                                       const QString& name = QStringLiteral("客服一"),
                                       std::chrono::milliseconds poll = 1h) {
        auto chat = std::make_unique<Conversation>(*client, code, name);
        chat->setPollInterval(poll);
        chat->start();
        return chat;
    }

    static bool waitConnected(Conversation& chat) {
        QSignalSpy finished(&chat, &Conversation::connectFinished);
        return finished.wait(10000) && finished.first().first().toBool();
    }

    // Open and wait until the history is loaded and the socket is up.
    std::unique_ptr<Conversation> live(const QString& code = QStringLiteral("k9"),
                                       std::chrono::milliseconds poll = 1h) {
        auto chat = open(code, QStringLiteral("客服一"), poll);
        if (!waitConnected(*chat))
            qFatal("connect failed");
        if (!waitForSocket(chat->sessionId()))
            qFatal("socket did not open");
        return chat;
    }

    static QStringList ids(const Conversation& chat) {
        QStringList out;
        for (const auto& m : chat.messages())
            out << m.id;
        return out;
    }
};
