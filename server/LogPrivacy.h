#pragma once

namespace seatserver {

// Keeps Qt HttpServer's debug category quiet whatever the logging rules say:
// when switched on it prints every request's headers and URL, visitor and
// agent tokens included. Safe to call more than once.
void keepTokensOutOfLogs();

} // namespace seatserver
