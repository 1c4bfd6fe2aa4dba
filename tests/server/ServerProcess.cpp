/*
 * Runs the server executable as a child process that can be started, killed and started again on
 * one data directory. Each start() picks a port anew and rewrites hostPort, so callers read it
 * afterwards. The destructor kills whatever still runs.
 */
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <TestCertificates.h>
#include <csignal>

namespace servertest {

ServerProcess::ServerProcess(QString executable, QString dataDir)
    : m_executable(std::move(executable))
    , m_dataDir(std::move(dataDir)) {}

ServerProcess::~ServerProcess() {
    kill();
}

bool ServerProcess::start(const QString& seatsFile) {
    QTcpServer probe; // a free port
    probe.listen(QHostAddress::LocalHost, 0);
    hostPort = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    m_process.start(m_executable, {QStringLiteral("--data"), m_dataDir, QStringLiteral("--listen"), hostPort,
                                   QStringLiteral("--seats"), seatsFile, QStringLiteral("--cert"),
                                   testing::runCertificates().serverCertPath, QStringLiteral("--key"),
                                   testing::runCertificates().serverKeyPath,
                                   QStringLiteral("--sends-per-minute"), QStringLiteral("0")});
    QByteArray out;
    // The word may arrive split over several reads, so output is gathered until it is whole. Each
    // wait lasts up to 10 s; a child that exits ends the loop early.
    while (!out.contains("listening") && m_process.waitForReadyRead(10000))
        out += m_process.readAllStandardOutput();
    return out.contains("listening");
}

void ServerProcess::kill() {
    // Without a process processId() is 0, and ::kill(0, SIGKILL) would hit the test's own process
    // group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
}

QString writeSeatsFile(const QString& dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("seats.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(R"([{"code":"k9","name":"客服小李"}])") < 0)
        return {};
    return path;
}

} // namespace servertest
