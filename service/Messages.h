#pragma once

#include "Client.h"
#include "Error.h"
#include "Message.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <expected>

namespace ChatAPI {

using MessagesResult = std::expected<QList<Message>, Error>;

// Deep copies of the messages' texts, so that they no longer lie scattered
// among the freed memory of the answer they were parsed from.
void compactAfterParse(QList<Message>& messages);

// "/v1/visitor/sessions/{id}/messages" with the id percent-encoded.
QString messagesPath(const QString& sessionId);

// Percent-encodes a value for a path segment or a query value. Every character
// that could end a segment or start a query item ("/", "?", "&", "=", "+") is
// encoded too, so an id from the service can never reshape the request.
QString encodeComponent(const QString& value);

// The session's messages, or only those after `after` when it is not empty.
QCoro::Task<MessagesResult> listMessages(Client& client, QString sessionId, QString token, QString after = {},
                                         QObject* context = nullptr);

// Sends one visitor text; gives the answer's "message" first, then its "items".
QCoro::Task<MessagesResult> sendText(Client& client, QString sessionId, QString token, QString text,
                                     QString clientMsgId, QObject* context = nullptr);

} // namespace ChatAPI
