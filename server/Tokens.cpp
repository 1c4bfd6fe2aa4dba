/*
 * Makes and checks the secrets that visitors and the agent present. Visitor tokens are random text
 * whose hash is what gets looked up later. The agent token lives in a file: ensureAgentToken hands
 * an existing file to readAgentToken, and otherwise creates one from randomToken.
 */
#include "Tokens.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <fcntl.h>
#include <unistd.h>

namespace seatserver {

// The default 32 bytes give 43 characters: 44 in base64, less one padding sign.
QString randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Unsalted, so the same token gives the same 64 hex digits and can be found by equality.
QString tokenHash(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Gathers differing bits: 'a' ^ 'c' leaves 2, and later equal bytes cannot clear it.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::expected<QString, QString> readAgentToken(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            QStringLiteral("cannot read the agent token %1: %2").arg(path, file.errorString()));
    // Trimming drops the newline that ensureAgentToken writes.
    const QString token = QString::fromLatin1(file.readAll().trimmed());
    if (token.size() < 32)
        return std::unexpected(QStringLiteral("the agent token in %1 is too short").arg(path));
    return token;
}

std::expected<QString, QString> ensureAgentToken(const QString& path) {
    if (QFile::exists(path))
        return readAgentToken(path);
    const QString token = randomToken(32);
    // Created private from the first byte: no window in which others could read it.
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes this fail if the file appeared after the check above, rather than overwrite
    // another process's token.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(QStringLiteral("cannot create the agent token %1").arg(path));
    const QByteArray data = token.toLatin1() + '\n';
    const bool written =
        ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        // A partial file left here would be taken for the token at the next start.
        QFile::remove(path);
        return std::unexpected(QStringLiteral("cannot write the agent token %1").arg(path));
    }
    return token;
}

} // namespace seatserver
