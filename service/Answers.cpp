#include "Answers.h"

#include "JsonRead.h"
#include "ListingScan.h"

#include <QJsonDocument>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

namespace {

void appendParsed(QList<Message>& out, const std::optional<QJsonArray>& items) {
    if (!items)
        return;
    out.reserve(out.size() + items->size());
    for (const QJsonValueConstRef item : *items)
        if (std::optional<Message> message = parseMessage(item.toObject()))
            out.append(std::move(*message));
}

} // namespace

JsonResult readAnswer(int status, const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (isSuccessStatus(status))
        return object;
    const std::optional<QString> detail = json::text(object, "detail"_L1);
    return std::unexpected(detail ? Error::service(status, *detail) : Error::service(status));
}

std::expected<Session, Error> sessionFromAnswer(const QJsonObject& answer, const QString& agentCode) {
    const auto sessionId = json::text(answer, "session_id"_L1);
    const auto token = json::text(answer, "visitor_token"_L1);
    // The token goes into a header line; a line break in it would add headers of the service's choosing.
    const bool usableToken = token && !token->isEmpty() && !token->contains(u'\r') && !token->contains(u'\n');
    if (!sessionId || sessionId->isEmpty() || !usableToken) {
        const std::optional<QString> detail = json::text(answer, "detail"_L1);
        return std::unexpected(detail ? Error::service(1, *detail) : Error::service(1));
    }
    return Session{*sessionId, *token, json::text(answer, "assigned_agent"_L1).value_or(agentCode),
                   json::boolean(answer, "offline"_L1).value_or(false)};
}

QList<Message> messagesFromListing(const QJsonObject& answer) {
    QList<Message> messages;
    appendParsed(messages, json::objectList(answer, "items"_L1));
    return messages;
}

std::expected<QList<Message>, Error> listingFromAnswer(int status, const QByteArray& body) {
    if (isSuccessStatus(status))
        if (std::optional<QList<Message>> scanned = scanListing(body))
            return std::move(*scanned);
    const JsonResult object = readAnswer(status, body);
    if (!object)
        return std::unexpected(object.error());
    return messagesFromListing(*object);
}

QList<Message> messagesFromSend(const QJsonObject& answer) {
    QList<Message> messages;
    if (const auto sent = json::object(answer, "message"_L1))
        if (std::optional<Message> message = parseMessage(*sent))
            messages.append(std::move(*message));
    // No ids are compared here, so a message given in both places appears twice in the list.
    appendParsed(messages, json::objectList(answer, "items"_L1));
    return messages;
}

} // namespace ChatAPI
