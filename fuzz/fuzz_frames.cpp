// Any bytes as a text frame of the visitor socket, read without a GUI: every
// frame asks for one known action, and a message it carries is whole.
#include "Check.h"

#include <service/SocketFrame.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Frame = ChatAPI::SocketFrame;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Frame::Parsed frame = Frame::parse(text);

    // The log names only known events, never text from the frame.
    static const QStringList names{QStringLiteral("ping"),    QStringLiteral("pong"),
                                   QStringLiteral("hello"),   QStringLiteral("session_closed"),
                                   QStringLiteral("message"), QStringLiteral("(other)")};
    FUZZ_CHECK(names.contains(frame.event));
    if (const auto* message = std::get_if<Frame::NewMessage>(&frame.action)) {
        FUZZ_CHECK(frame.event == QStringLiteral("message"));
        FUZZ_CHECK(!message->message.id.isEmpty());
        // A socket message always shows something: its text, or the attachment notice.
        FUZZ_CHECK(message->message.text.isEmpty() == message->message.attachmentNotice);
        FUZZ_CHECK(message->message.fileUrl.isEmpty() ||
                   message->message.fileUrl.startsWith(QStringLiteral("https://")));
    }
    // The same text reads the same way again.
    FUZZ_CHECK(Frame::parse(text).action.index() == frame.action.index());
    return 0;
}
