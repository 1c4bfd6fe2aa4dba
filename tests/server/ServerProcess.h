#pragma once

#include <QProcess>
#include <QString>

namespace servertest {

// The server executable as a process of its own, so that it can be killed.
// It uses the run's certificate and lifts the send limits: its users send
// back to back, far faster than a person.
class ServerProcess {
public:
    ServerProcess(QString executable, QString dataDir);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool start(const QString& seatsFile); // on a free loopback port; true once it listens
    void kill();                          // SIGKILL, then waits for the process to end
    qint64 pid() const { return m_process.processId(); }
    QString hostPort;

private:
    QString m_executable;
    QString m_dataDir;
    QProcess m_process;
};

// seats.json in `dir` with the seat k9 the helpers start sessions at; its path.
QString writeSeatsFile(const QString& dir);

} // namespace servertest
