#pragma once

#include "Config.h"

#include <QSslConfiguration>
#include <QString>
#include <expected>

namespace ChatAPI {

// What every TLS connection of a client trusts: the system's authorities and
// those of its CA file. TLS stays fully verified; nothing ignores its errors.
// The error says why the file was refused.
using Trust = std::expected<QSslConfiguration, QString>;

// Loads the TLS back end (most of the cost, on first use in a process) and
// reads `caFile` when there is one; a refusal names where the file came from.
// Pure: safe on any thread.
Trust makeTrust(const CaFile& caFile);

} // namespace ChatAPI
