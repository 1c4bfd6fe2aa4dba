/*
 * Maps a socket frame's JSON to the one action it calls for. The event name picks the branch, and
 * a malformed, unknown or incomplete frame falls through to `Pull` instead of raising an error. A
 * message is carried whole only when it has an id.
 */
#include "SocketFrame.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ChatAPI::SocketFrame {

using namespace Qt::Literals::StringLiterals;

Parsed parse(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return {u"(other)"_s, Pull{}};
    const QJsonObject frame = document.object();
    const QJsonValue eventValue = frame.value("event"_L1);
    const QString event = eventValue.isString() ? eventValue.toString() : QString();
    if (event == "ping"_L1)
        return {event, Ping{}};
    if (event == "pong"_L1 || event == "hello"_L1)
        return {event, Quiet{}};
    if (event == "session_closed"_L1)
        return {event, SessionClosed{}};
    if (event == "message"_L1) {
        // A missing or wrongly typed level becomes an empty object, so the id below comes out
        // empty and the frame ends as a `Pull`.
        const QJsonObject object = frame.value("data"_L1).toObject().value("message"_L1).toObject();
        const auto field = [&](QLatin1StringView key) {
            const QJsonValue value = object.value(key);
            return value.isString() ? value.toString() : QString();
        };
        if (QString id = field("id"_L1); !id.isEmpty()) {
            QString body = field("text"_L1);
            // The event names no file: a message without text is taken for an attachment.
            const bool notice = body.isEmpty();
            // `notice` is settled before `body` is moved from here; the values fill the message by
            // position.
            return {event, NewMessage{{std::move(id), field("role"_L1), std::move(body), field("time"_L1),
                                       field("agent"_L1), keptFileUrl(field("file_url"_L1)), notice}}};
        }
        return {event, Pull{}};
    }
    return {u"(other)"_s, Pull{}};
}

} // namespace ChatAPI::SocketFrame
