// Any bytes as a text frame of the conversation's socket. The conversation
// has no session, so a frame that asks for a poll sends nothing.
#include "Check.h"

#include <ChatViewControllerTestAccess.h>
#include <QApplication>
#include <QSet>
#include <conversation/ChatViewController.h>

namespace {

ChatViewController& conversation() {
    // Never destroyed at exit: widgets must not outlive Qt's own globals,
    // which go first then.
    static ChatViewController* chat = nullptr;
    // A fresh conversation now and then keeps memory flat over millions of frames.
    if (!chat || chat->messages().size() > 500 || chat->isClosed()) {
        delete chat;
        chat = new ChatViewController(QStringLiteral("k9"), QStringLiteral("客服一"));
        chat->resize(390, 844);
        chat->show();
    }
    return *chat;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv); // kept for the process's life, see above
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChatViewController& target = conversation();
    const qsizetype before = target.messages().size();
    ChatViewControllerTestAccess::handleWs(
        target, QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    QCoreApplication::processEvents();

    // At most one message per frame, each shown once, never one without an id.
    const QList<ChatAPI::Message>& shown = target.messages();
    FUZZ_CHECK(shown.size() == before || shown.size() == before + 1);
    QSet<QString> ids;
    for (const ChatAPI::Message& message : shown) {
        FUZZ_CHECK(!message.id.isEmpty());
        ids.insert(message.id);
    }
    FUZZ_CHECK(ids.size() == shown.size());
    return 0;
}
