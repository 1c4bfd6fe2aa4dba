/*
 * Chooses between two programs by the first argument: "agent" is taken out and the rest goes to
 * runAgentCommand(), while anything else goes unchanged to runServer().
 */
#include "AgentCommand.h"
#include "Cli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("seat8426-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SEAT8426_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("agent")) {
        arguments.removeAt(1);
        return seatserver::runAgentCommand(arguments);
    }
    return seatserver::runServer(arguments);
}
