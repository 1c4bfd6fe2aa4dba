#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <service/Client.h>
#include <service/Config.h>
#include <service/Preferences.h>
#include <storage/Shelf.h>

namespace apptest {

// The names the app runs under, which place its settings and data files.
inline void useAppNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("seat8426"));
    QCoreApplication::setApplicationName(QStringLiteral("seat8426"));
}

// A loopback port with nothing listening: a conversation opened in a test
// fails to connect at once and reaches nothing beyond this machine. Port 1 is
// privileged and outside the ephemeral range, so no test server takes it and a
// client can never connect to itself there (as with a free ephemeral port).
inline QString closedLoopbackHost() {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 1);
    if (probe.waitForConnected(2000) || probe.error() != QAbstractSocket::ConnectionRefusedError)
        qFatal("something answers on 127.0.0.1:1");
    return QStringLiteral("127.0.0.1:1");
}

// A client of a service that is not there (see closedLoopbackHost).
inline std::unique_ptr<ChatAPI::Client> closedLoopbackClient() {
    return std::make_unique<ChatAPI::Client>(ChatAPI::Configuration{closedLoopbackHost(), {}});
}

inline QSettings preferences() {
    return ChatAPI::preferences();
}

// The seats' kept histories and outboxes, gone: a case starts as a new installation.
inline void forgetHistories() {
    QDir(storage::Shelf::defaultFolder()).removeRecursively();
}

// Where the app looks for its seat list first (XDG_DATA_HOME/seat8426/seat8426).
inline QString seatsFilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("seats.json"));
}

inline void writeSeatsFile(const QByteArray& content) {
    const QString path = seatsFilePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

inline void removeSeatsFile() {
    QFile::remove(seatsFilePath());
}

} // namespace apptest
