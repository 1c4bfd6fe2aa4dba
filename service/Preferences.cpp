#include "Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChatAPI {
namespace {

QSettings openSettings() {
    return QSettings(QStringLiteral("seat8426"), QStringLiteral("seat8426"));
}

} // namespace

bool makePreferencesPrivate() {
    const QString path = openSettings().fileName();
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(QFileInfo(directory).absolutePath()))
        return false;
    const QByteArray directoryName = QFile::encodeName(directory);
    if (::mkdir(directoryName.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    if (::chmod(directoryName.constData(), 0700) != 0)
        return false;
    // Created empty when missing, so that the settings' own atomic writes,
    // which keep an existing file's mode, never make it readable by others.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool repaired = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return repaired;
}

QSettings preferences() {
    return openSettings();
}

} // namespace ChatAPI
