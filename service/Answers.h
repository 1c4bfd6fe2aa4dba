#pragma once

#include "Error.h"
#include "Message.h"
#include "Session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <expected>

// The service's answers turned into values. Nothing here touches the network,
// so any bytes can be fed through it.
namespace ChatAPI {

using JsonResult = std::expected<QJsonObject, Error>;

// The body of an HTTP answer that arrived with `status`: the object for a 2xx
// (an empty one when the body is not a JSON object), else the service's error.
JsonResult readAnswer(int status, const QByteArray& body);

// A session start's answer; `agentCode` stands in for a missing "assigned_agent".
std::expected<Session, Error> sessionFromAnswer(const QJsonObject& answer, const QString& agentCode);

// A listing's "items", in order; items without a usable id are left out.
QList<Message> messagesFromListing(const QJsonObject& answer);
// The same for the body of an answer that arrived with `status`: a listing
// in the service's plain form in one pass (scanListing), any other answer
// through readAnswer.
std::expected<QList<Message>, Error> listingFromAnswer(int status, const QByteArray& body);

// A send's answer: its "message" first, then its "items".
QList<Message> messagesFromSend(const QJsonObject& answer);

} // namespace ChatAPI
