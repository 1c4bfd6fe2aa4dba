/*
 * Turns the members of a JSON message into a Message: parseMessage() reads the strings and
 * messageOf() applies the rules, so fields gathered another way get the same treatment.
 */
#include "Message.h"

#include "JsonRead.h"

#include <QUrl>

namespace ChatAPI {

QString keptFileUrl(const QString& fileUrl) {
    const QUrl url(fileUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return {};
    return url.toString(QUrl::FullyEncoded);
}

std::optional<Message> messageOf(MessageFields f) {
    if (f.id.isEmpty())
        return std::nullopt;
    // An attachment without text shows a notice instead of an empty bubble.
    const bool notice = f.text.isEmpty() && (!f.fileName.isEmpty() || !f.fileUrl.isEmpty());
    return Message{std::move(f.id),
                   std::move(f.role),
                   std::move(f.text),
                   std::move(f.time),
                   std::move(f.agent),
                   keptFileUrl(f.fileUrl),
                   notice,
                   std::move(f.fileName)};
}

std::optional<Message> parseMessage(const QJsonObject& object) {
    using namespace Qt::Literals::StringLiterals;
    // A value of another kind reads as empty, so an id sent as the number 5 drops the message.
    const auto field = [&](QLatin1StringView key) { return json::text(object, key).value_or(QString()); };
    return messageOf({field("id"_L1), field("role"_L1), field("text"_L1), field("time"_L1), field("agent"_L1),
                      field("file_name"_L1), field("file_url"_L1)});
}

} // namespace ChatAPI
