#pragma once

#include <QStringList>

namespace seatserver {

// `seat8426-server agent …`: calls the agent API of a running server, with the
// token and CA found in its data directory. Returns the exit code.
int runAgentCommand(const QStringList& arguments);

} // namespace seatserver
