#pragma once

#include "Config.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <optional>

namespace seatserver {

using QueryItems = QList<QPair<QString, std::optional<QString>>>;

// One request as a value: what the wire read, with its path and query decoded
// the way clients encode them (each path segment and query value
// percent-decoded on its own, "+" kept as a plus sign). It crosses from the
// I/O threads to the thread that owns the routes.
struct HttpRequest {
    QByteArray method;
    QString target; // path and query as sent
    QStringList segments;
    QueryItems query; // in order; a value is absent without "="
    HeaderPairs headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray& name) const;
    std::optional<QString> queryValue(const QString& name) const; // the first item of that name
    // Sets `target` from the raw request target, and `segments` and `query` from it.
    void setTarget(const QByteArray& raw);
};

// One answer as a value, on its way back to the connection.
struct HttpAnswer {
    int status = 200;
    HeaderPairs headers;
    QByteArray body;
    // A promised body cut short, then the connection closes: a transport
    // error for the client, which it does not resend.
    bool cutShort = false;
};

QByteArray jsonBytes(const QJsonObject& object);
// The body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> jsonObjectOf(const QByteArray& body);
// False when a text in `value` (keys too) holds a lone surrogate: JSON can
// spell one ("\ud800"), but it is no Unicode text and cannot be stored as sent.
bool isValidUnicode(const QJsonValue& value);

// Splits an encoded query at "&" and each item at its first "="; names and
// values are percent-decoded and "+" stays a plus sign.
QueryItems parseQuery(QStringView encodedQuery);
std::optional<QString> firstValue(const QueryItems& items, const QString& name);

} // namespace seatserver
