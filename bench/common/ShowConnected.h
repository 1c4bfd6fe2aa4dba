#pragma once

// Opening a conversation in a benchmark, for those that link the engine.
#include <QSignalSpy>
#include <cstdio>
#include <screens/ChatViewController.h>

namespace bench {

// Shows `chat` in a phone-sized window, so that it connects, and waits until
// its history is loaded; says on standard error when that fails.
inline bool showConnected(ChatViewController& chat, int timeoutMs) {
    chat.resize(390, 844);
    QSignalSpy connected(&chat.conversation(), &Conversation::connectFinished);
    chat.show();
    if (connected.wait(timeoutMs) && connected.first().first().toBool())
        return true;
    std::fprintf(stderr, "connect failed\n");
    return false;
}

} // namespace bench
