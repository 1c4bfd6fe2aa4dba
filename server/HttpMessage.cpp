/*
 * Turns the raw parts of an HTTP message into Qt values and back: a request target into decoded
 * segments and query items, a body into a JSON object, an object into compact bytes. Targets and
 * queries are split before they are percent-decoded, so an encoded separator stays part of its
 * text. Lookups by name return the first match in list order.
 */
#include "HttpMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace seatserver {
namespace {

QString decoded(QStringView encoded) {
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

} // namespace

// "a=1&&b&c=" gives a with "1", b with no value and c with an empty one; the empty item between
// the two "&" is skipped.
QueryItems parseQuery(QStringView encodedQuery) {
    QueryItems items;
    for (QStringView item : encodedQuery.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            items.append({decoded(item), std::nullopt});
        else
            items.append({decoded(item.left(equals)), decoded(item.mid(equals + 1))});
    }
    return items;
}

// No result means the name is missing. A name without "=" yields an empty string, so "?a" and
// "?a=" look alike to the caller.
std::optional<QString> firstValue(const QueryItems& items, const QString& name) {
    for (const auto& [key, value] : items)
        if (key == name)
            return value ? value : QString();
    return std::nullopt;
}

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<QString> HttpRequest::queryValue(const QString& name) const {
    return firstValue(query, name);
}

// "/rooms//a%2Fb?x=1" gives the segments "rooms" and "a/b": empty segments vanish, and the encoded
// slash does not split.
void HttpRequest::setTarget(const QByteArray& raw) {
    target = QString::fromUtf8(raw);
    const qsizetype question = raw.indexOf('?');
    const QByteArray path = question < 0 ? raw : raw.left(question);
    segments.clear();
    for (const QByteArray& segment : path.split('/'))
        if (!segment.isEmpty())
            segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)));
    query = question < 0 ? QueryItems() : parseQuery(QString::fromUtf8(raw.mid(question + 1)));
}

QByteArray jsonBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Descends into nested arrays and objects until a bad text turns up; numbers, booleans, null and
// empty containers pass.
bool isValidUnicode(const QJsonValue& value) {
    if (value.isString())
        return QStringView(value.toString()).isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& item) { return isValidUnicode(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!QStringView(it.key()).isValidUtf16() || !isValidUnicode(it.value()))
                return false;
    }
    return true;
}

} // namespace seatserver
