#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <expected>

// One entry of the seat list: a display name for a seat code.
struct Seat {
    QString name; // never empty, no white space at either end
    QString code; // normalised, never empty

    friend bool operator==(const Seat&, const Seat&) = default;
};

inline size_t qHash(const Seat& seat, size_t seed = 0) noexcept {
    return qHashMulti(seed, seat.name, seat.code);
}

// The seats of a seats.json document: an array of objects with a string "code"
// and an optional string "name". Anything of another shape yields no seats;
// objects without a usable code are skipped one by one.
QList<Seat> seatsFromJson(const QByteArray& document);
// The same, or why the document yields no seats.
std::expected<QList<Seat>, QString> parseSeats(const QByteArray& document);

// A seat list is small; a larger file is not one.
constexpr qint64 maxSeatsFileBytes = qint64{4} * 1024 * 1024;

// The seats of the seats.json at `path`. A file that cannot be used yields no
// seats, and says why on standard error.
QList<Seat> loadSeatsFile(const QString& path);

// The name of the first seat with this (normalised) code, else the code itself.
QString seatName(const QList<Seat>& seats, const QString& code);
