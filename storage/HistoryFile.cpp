/*
 * Turns a seat's history and its outbox into bytes and back. Both kinds share one layout: magic,
 * version, seat code, records, then a digest of all that. Decoding works from the outside in:
 * `opened` checks size, header and digest, `decodeFile` the seat and that no byte is left over,
 * and the reader passed to it checks the records. A history goes out in slices that feed digest
 * and sink alike, while an outbox is built whole and then sealed. No state is kept between calls.
 */
#include "HistoryFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QSet>

namespace storage {
namespace {

constexpr quint32 historyMagic = 0x53384831; // "S8H1"
constexpr quint32 outboxMagic = 0x53384f31;  // "S8O1"
constexpr quint32 formatVersion = 2;
constexpr qsizetype digestBytes = 20;
// A check against torn and changed files, not against someone who can write
// the private folder (who could write a matching digest as well): the fast one.
constexpr auto digestKind = QCryptographicHash::Sha1;
constexpr auto streamVersion = QDataStream::Qt_6_4;
constexpr qsizetype sliceBytes = qsizetype{64} * 1024;

QByteArray digestOf(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, digestKind);
}

// What a message costs in the file, near enough to keep under the limit.
qsizetype costOf(const ChatAPI::Message& m) {
    // Seven length prefixes of 4 bytes, one byte for `attachmentNotice`, and 2 bytes for each
    // UTF-16 unit: an id of 2, a role of 4 and a text of 10, the rest empty, cost 29 + 32 = 61.
    return 7 * 4 + 1 +
           2 * (m.id.size() + m.role.size() + m.text.size() + m.time.size() + m.agent.size() +
                m.fileUrl.size() + m.fileName.size());
}

// Mirrors what decodeHistory accepts: one message written with an empty id or an overlong field
// would make the whole file Corrupt when it is read back.
bool keepable(const ChatAPI::Message& m) {
    for (const QString* field : {&m.id, &m.role, &m.text, &m.time, &m.agent, &m.fileUrl, &m.fileName})
        if (field->size() > Limits::maxFieldChars)
            return false;
    return !m.id.isEmpty();
}

QByteArray sealed(QByteArray body) {
    body.append(digestOf(body));
    return body;
}

// The body of a file whose digest holds, valid while `bytes` is; else why not.
std::expected<QByteArray, Problem> opened(const QByteArray& bytes, quint32 magic, qsizetype limit) {
    if (bytes.size() > limit)
        return std::unexpected(Problem::TooLarge);
    QDataStream head(bytes);
    quint32 found = 0;
    quint32 version = 0;
    head >> found >> version;
    // Under 8 bytes there is no full header, which counts as Corrupt; from 8 on, a wrong magic or
    // version means Foreign. Tested before the digest, so that a file of another format is not
    // reported as damaged.
    if (head.status() != QDataStream::Ok || found != magic || version != formatVersion)
        return std::unexpected(bytes.size() < 8 ? Problem::Corrupt : Problem::Foreign);
    // Header and digest need 28 bytes; with fewer, the body cut off below would lose part of its
    // header or get a negative size.
    if (bytes.size() < 8 + digestBytes)
        return std::unexpected(Problem::Corrupt);
    // Read in place: a long history is not copied for its check.
    const QByteArray body = QByteArray::fromRawData(bytes.constData(), bytes.size() - digestBytes);
    if (digestOf(body) != bytes.last(digestBytes))
        return std::unexpected(Problem::Corrupt);
    return body;
}

bool readText(QDataStream& in, QString& text) {
    in >> text;
    return in.status() == QDataStream::Ok && text.size() <= Limits::maxFieldChars;
}

// A trusted file of one kind and seat, its records read by `records`, which
// must take every byte up to the digest.
template <typename ReadRecords>
auto decodeFile(const QByteArray& bytes, quint32 magic, qsizetype limit, const QString& agentCode,
                ReadRecords records) -> decltype(records(std::declval<QDataStream&>())) {
    // `body` points into `bytes`, and `in` reads from `body`, so both must stay alive until the
    // records are read.
    const auto body = opened(bytes, magic, limit);
    if (!body)
        return std::unexpected(body.error());
    QDataStream in(*body);
    in.setVersion(streamVersion);
    in.skipRawData(8);
    QString seat;
    if (!readText(in, seat))
        return std::unexpected(Problem::Corrupt);
    if (seat != agentCode)
        return std::unexpected(Problem::OtherSeat);
    // The reader's own error passes through. Bytes left after its last record mean that count and
    // content disagree: Corrupt, even though the digest holds.
    auto read = records(in);
    if (read && !in.atEnd())
        return std::unexpected(Problem::Corrupt);
    return read;
}

} // namespace

const char* problemName(Problem problem) {
    switch (problem) {
    case Problem::Unreadable:
        return "unreadable";
    case Problem::TooLarge:
        return "too large";
    case Problem::Corrupt:
        return "corrupt";
    case Problem::Foreign:
        return "not of this format";
    case Problem::OtherSeat:
        return "of another seat";
    }
    return "?";
}

bool encodeHistory(const History& history, const Sink& sink) {
    // From the newest back, as many as the limits hold.
    const QList<ChatAPI::Message>& all = history.messages;
    // The count stands before the records, so this walk settles how many there are and where they
    // start before a byte goes out. A message that is not keepable is passed over uncounted; the
    // first one that would break the byte limit ends the walk, even if an older one were small
    // enough.
    qsizetype first = all.size();
    qsizetype kept = 0;
    // The 1024 covers the fixed part with room to spare: five 4-byte numbers and lengths plus the
    // 20-byte digest come to 40.
    qsizetype bytes = 1024 + 2 * (history.agentCode.size() + history.sessionId.size());
    // Messages belong to a session; without one nothing is kept.
    if (history.sessionId.isEmpty())
        first = 0;
    while (first > 0 && kept < Limits::maxMessages) {
        const ChatAPI::Message& m = all.at(first - 1);
        if (keepable(m)) {
            if (bytes + costOf(m) > Limits::maxHistoryBytes)
                break;
            bytes += costOf(m);
            ++kept;
        }
        --first;
    }
    // A slice at a time: a long history never stands in memory a second time.
    QBuffer slice;
    slice.open(QIODevice::WriteOnly);
    QDataStream out(&slice);
    out.setVersion(streamVersion);
    QCryptographicHash digest(digestKind);
    // Digest and sink get the same bytes. The position goes back to 0 with the clearing, or the
    // next slice would start at the old offset.
    const auto pass = [&] {
        digest.addData(slice.data());
        const bool ok = sink(slice.data());
        slice.buffer().clear();
        slice.seek(0);
        return ok;
    };
    out << historyMagic << formatVersion << history.agentCode << history.sessionId << quint32(kept);
    // `kept > 0` matters without a session: `first` is then 0, and the loop would write the
    // messages under a count of 0. Testing `keepable` again, as the walk did, makes the records
    // match the count.
    for (qsizetype i = first; kept > 0 && i < all.size(); ++i) {
        const ChatAPI::Message& m = all.at(i);
        if (keepable(m))
            out << m.id << m.role << m.text << m.time << m.agent << m.fileUrl << m.fileName
                << m.attachmentNotice;
        if (slice.size() >= sliceBytes && !pass())
            return false;
    }
    // What remains in the buffer, perhaps nothing, goes out first, so that the digest covers it
    // and comes last.
    return pass() && sink(digest.result());
}

QByteArray encodeHistory(const History& history) {
    QByteArray bytes;
    encodeHistory(history, [&bytes](QByteArrayView slice) {
        bytes.append(slice);
        return true;
    });
    return bytes;
}

std::expected<History, Problem> decodeHistory(const QByteArray& bytes, const QString& agentCode) {
    return decodeFile(
        bytes, historyMagic, Limits::maxHistoryBytes, agentCode,
        [&](QDataStream& in) -> std::expected<History, Problem> {
            History history{agentCode, {}, {}};
            quint32 count = 0;
            if (!readText(in, history.sessionId))
                return std::unexpected(Problem::Corrupt);
            in >> count;
            // The count is bounded before it sizes the list and the set below.
            if (in.status() != QDataStream::Ok || count > Limits::maxMessages ||
                (count > 0 && history.sessionId.isEmpty()))
                return std::unexpected(Problem::Corrupt);
            history.messages.reserve(count);
            QSet<QString> ids;
            ids.reserve(count);
            for (quint32 i = 0; i < count; ++i) {
                ChatAPI::Message m;
                for (QString* field : {&m.id, &m.role, &m.text, &m.time, &m.agent, &m.fileUrl, &m.fileName})
                    if (!readText(in, *field))
                        return std::unexpected(Problem::Corrupt);
                in >> m.attachmentNotice;
                if (in.status() != QDataStream::Ok)
                    return std::unexpected(Problem::Corrupt);
                // The ids are the merge's key: unique and never empty, as a merge leaves them.
                if (m.id.isEmpty() || ids.contains(m.id))
                    return std::unexpected(Problem::Corrupt);
                ids.insert(m.id);
                history.messages.append(std::move(m));
            }
            return history;
        });
}

QByteArray encodeOutbox(const QString& agentCode, const QList<Unsent>& unsent) {
    // Of 130 sends, `mid(30)` keeps the last 100; with fewer than 100 the start is held at 0.
    const QList<Unsent> kept = unsent.mid(std::max<qsizetype>(0, unsent.size() - Limits::maxUnsent));
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << outboxMagic << formatVersion << agentCode << quint32(kept.size());
    for (const Unsent& u : kept)
        out << u.sessionId << u.clientMsgId << u.text;
    return sealed(std::move(body));
}

std::expected<QList<Unsent>, Problem> decodeOutbox(const QByteArray& bytes, const QString& agentCode) {
    return decodeFile(bytes, outboxMagic, Limits::maxOutboxBytes, agentCode,
                      [](QDataStream& in) -> std::expected<QList<Unsent>, Problem> {
                          quint32 count = 0;
                          in >> count;
                          if (in.status() != QDataStream::Ok || count > Limits::maxUnsent)
                              return std::unexpected(Problem::Corrupt);
                          QList<Unsent> unsent;
                          for (quint32 i = 0; i < count; ++i) {
                              Unsent u;
                              if (!readText(in, u.sessionId) || !readText(in, u.clientMsgId) ||
                                  !readText(in, u.text) || u.sessionId.isEmpty() || u.clientMsgId.isEmpty())
                                  return std::unexpected(Problem::Corrupt);
                              unsent.append(std::move(u));
                          }
                          return unsent;
                      });
}

} // namespace storage
