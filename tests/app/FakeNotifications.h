#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <csignal>
#include <cstdio>
#include <sys/types.h>

namespace apptest {

// A session bus of the test's own, with no services to start: nothing of the
// desktop's is reached.
class PrivateBus {
public:
    // Empty when dbus-daemon could not start.
    QString start() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        // Forks into the background and prints its address and pid; usable
        // before the application object exists, so before Qt opens any bus.
        const QByteArray command =
            "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + QFile::encodeName(config);
        FILE* output = ::popen(command.constData(), "r");
        if (!output)
            return {};
        char line[512];
        QByteArray address;
        if (std::fgets(line, sizeof line, output))
            address = QByteArray(line).trimmed();
        if (std::fgets(line, sizeof line, output))
            m_pid = QByteArray(line).trimmed().toInt();
        ::pclose(output);
        return m_pid > 0 ? QString::fromUtf8(address) : QString();
    }
    ~PrivateBus() {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = 0;
};

// The desktop's notification service as far as the app uses it, recording what it is asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };
    QList<Shown> shown;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

    // On a connection of its own to `address`.
    bool registerOn(const QString& address) {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications")));
        return m_bus->isConnected() &&
               m_bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots) &&
               m_bus->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void unregister() { m_bus->unregisterService(QStringLiteral("org.freedesktop.Notifications")); }

    // The visitor clicks the notification; a service that hands out
    // activation tokens sends one just before the click.
    void click(uint id, const QString& activationToken = {}) {
        if (!activationToken.isEmpty()) {
            QDBusMessage token = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                            QStringLiteral("org.freedesktop.Notifications"),
                                                            QStringLiteral("ActivationToken"));
            token << id << activationToken;
            m_bus->send(token);
        }
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus->send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& /*appIcon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        shown.append({appName, replacesId, summary, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return capabilities; }

private:
    std::unique_ptr<QDBusConnection> m_bus;
    uint m_lastId = 40;
};

} // namespace apptest
