/*
 * Reads, replaces and sets aside files in the private folder, and hands failures back to the
 * caller without logging them. Writing goes through a QSaveFile, which takes the old file's place
 * only at `commit`.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>

namespace storage {

bool makePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    // `mkpath` also succeeds for a folder that exists, so its mode is narrowed on each call; the
    // parents' modes are not touched here.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool writePrivately(const QString& path, const std::function<bool(const Sink&)>& produce) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A new file would take the umask's mode; narrowed before a byte is in it.
    if (::fchmod(file.handle(), 0600) != 0) {
        file.cancelWriting();
        return false;
    }
    // A short write counts as failed, as does a false from `produce`; `commit` is then not
    // reached.
    if (!produce([&file](QByteArrayView slice) {
            return file.write(slice.data(), slice.size()) == slice.size();
        })) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::expected<std::optional<QByteArray>, Problem> readBounded(const QString& path, qsizetype limit) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Problem::Unreadable);
    if (file.size() > limit)
        return std::unexpected(Problem::TooLarge);
    // One more byte than the limit tells a file that grew meanwhile.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::unexpected(Problem::TooLarge);
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(Problem::Unreadable);
    return bytes;
}

bool setAside(const QString& path) {
    const QString aside = path + QStringLiteral(".bad");
    // `rename` does not overwrite, so an older .bad has to go first.
    QFile::remove(aside);
    return QFile::rename(path, aside);
}

} // namespace storage
