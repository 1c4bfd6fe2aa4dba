#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace e2e {

// One seat the server offers.
struct SeatConfig {
    QString code;
    QString name;
    bool offDuty = false;
};

// seat8426-server as a process of its own on a free loopback port, with a
// fresh data directory (and so certificates made for this run), and the
// agent API to see what reached it and to act as the agent.
class LocalService {
public:
    LocalService() = default;
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    bool start(const QString& serverBinary, const QList<SeatConfig>& seats);
    QString hostPort() const { return hostPort_; }
    QString caFile() const { return caFile_; }

    // The seat's sessions, newest last.
    QJsonArray sessions(const QString& seat);
    // The session's messages in order.
    QJsonArray messages(const QString& sessionId);
    bool say(const QString& sessionId, const QString& text);
    bool close(const QString& sessionId);
    // Freezes the server process (it takes connections and reads nothing),
    // and lets it go on.
    bool pause();
    bool resume();

    // The texts of one role in a session.
    QStringList texts(const QString& sessionId, const QString& role);

private:
    std::optional<QJsonObject> call(const QByteArray& method, const QString& path,
                                    const QJsonObject& body = {});

    QTemporaryDir dir_;
    QProcess server_;
    QString hostPort_;
    QString caFile_;
    QByteArray agentToken_;
    QSslConfiguration tls_;
    QNetworkAccessManager network_;
};

} // namespace e2e
