#pragma once

#include "Config.h"

#include <QList>
#include <expected>

namespace seatserver {

// Reads a seats file: a JSON array of seat objects, or an object whose "seats"
// holds one. Each seat: "code" (text), "name" (text), "off_duty" (boolean,
// optional), "off_duty_message" (text, optional).
std::expected<QList<SeatConfig>, QString> loadSeatsFile(const QString& path);

// Seats "demo" (on duty, agent 小王) and "night" (off duty).
QList<SeatConfig> demoSeats();

} // namespace seatserver
