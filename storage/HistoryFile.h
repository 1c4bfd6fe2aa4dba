#pragma once

#include "History.h"

#include <QByteArray>
#include <QList>
#include <expected>
#include <functional>

// The files' bytes: a magic and a version, the seat code, the records, and a
// SHA-1 of all that last, so that a torn or altered file is never trusted.
// Pure functions: the store runs the encoding on its writer thread.
namespace storage {

// Why a file was not taken. Named in the log, never with its content.
enum class Problem {
    Unreadable, // it could not be opened or read
    TooLarge,   // beyond the limit of its kind
    Corrupt,    // torn, altered, or records that break the rules
    Foreign,    // not one of ours, or of another format version
    OtherSeat,  // a file of another seat under this one's name
};
const char* problemName(Problem problem);

// Where an encoding goes, a slice at a time; false stops it.
using Sink = std::function<bool(QByteArrayView)>;

// The newest messages that fit the limits, with the seat and session: to
// `sink` (false when it failed), or whole.
bool encodeHistory(const History& history, const Sink& sink);
QByteArray encodeHistory(const History& history);
std::expected<History, Problem> decodeHistory(const QByteArray& bytes, const QString& agentCode);

// The newest `Limits::maxUnsent` sends.
QByteArray encodeOutbox(const QString& agentCode, const QList<Unsent>& unsent);
std::expected<QList<Unsent>, Problem> decodeOutbox(const QByteArray& bytes, const QString& agentCode);

} // namespace storage
