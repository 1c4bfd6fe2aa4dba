#pragma once

#include "Config.h"

#include <QStringList>
#include <expected>

namespace seatserver {

// "HOST:PORT", "[V6]:PORT" or "HOST" (port 8426); "localhost" means 127.0.0.1.
std::expected<std::pair<QHostAddress, quint16>, QString> parseListen(const QString& text);

// The default data directory: seat8426-server under the XDG data directory.
QString defaultDataDir();

// Runs the server until SIGINT or SIGTERM; returns the exit code.
int runServer(const QStringList& arguments);

} // namespace seatserver
