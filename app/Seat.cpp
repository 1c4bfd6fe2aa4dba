/*
 * Turns a JSON array of objects into the seat list and looks up names in it. parseSeats() returns
 * either the seats or a reason; seatsFromJson() drops the reason, while loadSeatsFile() logs it
 * with the path, and both then yield an empty list. Codes are normalised on the way in, so
 * seatName() compares them exactly and needs a normalised code.
 */
#include "Seat.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <service/Normalize.h>

std::expected<QList<Seat>, QString> parseSeats(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(
            QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!parsed.isArray())
        return std::unexpected(QStringLiteral("not a JSON array of seats"));
    const QJsonArray array = parsed.array();
    // One element that is not an object spoils the whole list.
    for (const auto& element : array)
        if (!element.isObject())
            return std::unexpected(QStringLiteral("an element of the array is not an object"));

    QList<Seat> seats;
    for (const auto& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue codeValue = object.value(QStringLiteral("code"));
        const QString code = ChatAPI::normalize(codeValue.isString() ? codeValue.toString() : QString());
        // Unlike an element that is not an object, one without a usable code is skipped and the
        // rest of the list survives.
        if (code.isEmpty())
            continue;
        const QJsonValue nameValue = object.value(QStringLiteral("name"));
        // A name that is missing, not a string or blank after trimming falls back to the code:
        // code K9 with name "" becomes a seat named K9.
        QString name = ChatAPI::trimmedOfSpace(nameValue.isString() ? nameValue.toString() : code);
        if (name.isEmpty())
            name = code;
        seats.append(Seat{name, code});
    }
    return seats;
}

QList<Seat> seatsFromJson(const QByteArray& document) {
    return parseSeats(document).value_or(QList<Seat>());
}

QList<Seat> loadSeatsFile(const QString& path) {
    const auto seats = [&]() -> std::expected<QList<Seat>, QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(QStringLiteral("cannot read it: ") + file.errorString());
        // Checked before readAll(), so an oversized file is not loaded into memory.
        if (file.size() > maxSeatsFileBytes)
            return std::unexpected(QStringLiteral("larger than %1 bytes").arg(maxSeatsFileBytes));
        return parseSeats(file.readAll());
    }();
    if (seats)
        return *seats;
    // Plain text on standard error: the file is the user's own, and silence would hide the mistake.
    qWarning().noquote() << QStringLiteral("seat8426: ignoring %1: %2").arg(path, seats.error());
    return {};
}

// Duplicates stay in the list, and the first match wins. An unlisted code serves as its own name.
QString seatName(const QList<Seat>& seats, const QString& code) {
    for (const Seat& seat : seats)
        if (seat.code == code)
            return seat.name;
    return code;
}
