/*
 * Supplies seat configurations, either parsed from a JSON file or built in for the demo. Loading
 * is all or nothing: the first unreadable or malformed part ends it with an error text that names
 * the file. Codes are returned as written, not normalised.
 */
#include "Seats.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace seatserver {

std::expected<QList<SeatConfig>, QString> loadSeatsFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            QStringLiteral("cannot read the seats file %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("%1: %2").arg(path, error.errorString()));
    const QJsonArray list =
        document.isArray() ? document.array() : document.object().value(QStringLiteral("seats")).toArray();
    QList<SeatConfig> seats;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An element that isn't an object becomes an empty one here, so it fails the check below
        // for lack of a code.
        const QJsonObject seat = list.at(i).toObject();
        const QJsonValue code = seat.value(QStringLiteral("code"));
        const QJsonValue name = seat.value(QStringLiteral("name"));
        const QJsonValue offDuty = seat.value(QStringLiteral("off_duty"));
        const QJsonValue message = seat.value(QStringLiteral("off_duty_message"));
        // The optional fields may be absent but not of another type: "off_duty": "yes" is an error
        // rather than being read as false. The seat number in the message counts from 0.
        if (!code.isString() || !name.isString() || !(offDuty.isUndefined() || offDuty.isBool()) ||
            !(message.isUndefined() || message.isString()))
            return std::unexpected(
                QStringLiteral("%1: seat %2 needs a text \"code\" and \"name\", a boolean \"off_duty\"")
                    .arg(path)
                    .arg(i));
        // Absent optional fields turn into false and an empty text here.
        seats.append({code.toString(), name.toString(), offDuty.toBool(), message.toString()});
    }
    return seats;
}

QList<SeatConfig> demoSeats() {
    return {{QStringLiteral("demo"), QStringLiteral("小王"), false, {}},
            {QStringLiteral("night"), QStringLiteral("夜间值班"), true,
             QStringLiteral("客服现在不在线，您可以直接留言，我们上线后会尽快回复您。")}};
}

} // namespace seatserver
