/*
 * Gives the test process a private home: the first call creates a temporary root, makes the
 * directories under it and points the environment there. Later calls return at once, so code that
 * needs the root can call it without regard to who came first. The root is removed at normal exit,
 * after which hermeticRoot() is empty again.
 */
#include "CoreTestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

namespace testing {
namespace {
QTemporaryDir* root = nullptr;
}

void prepareHermeticEnvironment() {
    if (root)
        return;
    root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/seat8426-test-XXXXXX"));
    const QByteArray base = root->path().toLocal8Bit();
    const auto sub = [&](const char* name) {
        const QByteArray path = base + '/' + name;
        QDir().mkpath(QString::fromLocal8Bit(path));
        return path;
    };
    qputenv("HOME", sub("home"));
    qputenv("XDG_CONFIG_HOME", sub("config"));
    qputenv("XDG_DATA_HOME", sub("data"));
    qputenv("XDG_CACHE_HOME", sub("cache"));
    qputenv("XDG_STATE_HOME", sub("state"));
    const QByteArray runtime = sub("runtime");
    // The XDG specification wants the runtime directory open to its owner only.
    QFile::setPermissions(QString::fromLocal8Bit(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // No session bus unless a test starts its own: nothing reaches the desktop's services.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/no-bus");
    qunsetenv("SEAT8426_SERVICE_HOST");
    qunsetenv("SEAT8426_CA_FILE");
    // A platform already set in the environment wins, so a run can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The temporary directory goes with the process.
    std::atexit([] {
        delete root;
        root = nullptr;
    });
}

QString hermeticRoot() {
    return root ? root->path() : QString();
}

} // namespace testing
