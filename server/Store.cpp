/*
 * Keeps seats, sessions, session tokens and messages in an SQLite database through Qt SQL. open()
 * has to come first, as it creates the tables and brings older ones up to date. Statements are
 * prepared once and cached by their SQL text, so a result must be read before the same text is
 * asked for again. Reads go through rows() or row(); later writes run inside transaction(), which
 * rolls back on failure and may be nested. Errors are returned as text, and m_busy tells whether
 * another connection's lock was the cause.
 */
#include "Store.h"

#include "WriteGate.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace seatserver {
namespace {

QString sqlError(const QSqlQuery& q) {
    return QStringLiteral("database: %1").arg(q.lastError().text());
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Twelve bytes from the system's generator become 24 hex digits, so an id has 26 characters with
// its prefix.
QString newSessionId() {
    QByteArray raw(12, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QStringLiteral("s_") + QString::fromLatin1(raw.toHex());
}

// Reads by position: the SELECTs in seat() and seats() must keep this column order.
SeatConfig seatFrom(const QSqlQuery& q) {
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toBool(), q.value(3).toString()};
}

// The order matters in three places: sessionFrom() reads by position, createSession() inserts by
// it, and openSessionsAfter() expects its rowid right behind these seven columns.
const QString sessionColumns =
    QStringLiteral("id, seat_code, device_fp, visitor_name, from_host, created_at, closed_at");

// Only whether closed_at is set reaches the caller, not the time of closing.
SessionInfo sessionFrom(const QSqlQuery& q) {
    return {q.value(0).toString(), q.value(1).toString(),
            q.value(2).toString(), q.value(3).toString(),
            q.value(4).toString(), QDateTime::fromMSecsSinceEpoch(q.value(5).toLongLong()),
            !q.value(6).isNull()};
}

// messageFrom() reads these by position, so both must change together.
const QString messageColumns =
    QStringLiteral("seq, session_id, role, text, agent, file_name, file_url, client_msg_id, created_at");

MessageRecord messageFrom(const QSqlQuery& q) {
    return {messageIdFor(q.value(0).toLongLong()),
            q.value(1).toString(),
            q.value(2).toString(),
            q.value(3).toString(),
            q.value(4).toString(),
            q.value(5).toString(),
            q.value(6).toString(),
            q.value(7).toString(),
            QDateTime::fromMSecsSinceEpoch(q.value(8).toLongLong(), Qt::UTC)};
}

// Ends a read, so no statement keeps a snapshot open (it would hold back WAL checkpoints).
struct Finish {
    QSqlQuery& q;
    ~Finish() { q.finish(); }
};

// Takes the number out of a message id: "m000000000042" gives 42, while "m42" gives nothing
// because exactly twelve digits are required. Twelve digits always fit in a qint64.
std::optional<qint64> sequenceOf(const QString& messageId) {
    static const QRegularExpression form(QStringLiteral("^m(\\d{12})$"));
    const auto match = form.match(messageId);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// Run on every open, hence IF NOT EXISTS throughout. Two columns are missing here because open()
// adds them: stored_characters in sessions and created_at in session_tokens. AUTOINCREMENT keeps a
// seq from being used twice, even after a delete. The last index covers only messages with a
// client id: a session cannot store the same one twice, while messages without one are not
// limited.
const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS seats (code TEXT PRIMARY KEY, name TEXT NOT NULL, off_duty INTEGER NOT NULL, "
    "off_duty_message TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, seat_code TEXT NOT NULL, device_fp TEXT NOT "
    "NULL, "
    "visitor_name TEXT NOT NULL, from_host TEXT NOT NULL, created_at INTEGER NOT NULL, closed_at INTEGER)",
    "CREATE INDEX IF NOT EXISTS sessions_by_visitor ON sessions (device_fp, seat_code, closed_at)",
    "CREATE TABLE IF NOT EXISTS session_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL "
    "REFERENCES sessions(id))",
    "CREATE INDEX IF NOT EXISTS session_tokens_by_session ON session_tokens (session_id)",
    "CREATE TABLE IF NOT EXISTS messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL "
    "REFERENCES sessions(id), role TEXT NOT NULL, text TEXT NOT NULL, agent TEXT NOT NULL, file_name TEXT "
    "NOT NULL, "
    "file_url TEXT NOT NULL, client_msg_id TEXT, created_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_by_session ON messages (session_id, seq)",
    "CREATE UNIQUE INDEX IF NOT EXISTS messages_by_client_id ON messages (session_id, client_msg_id) "
    "WHERE client_msg_id IS NOT NULL",
};

} // namespace

// The way to the database for ordinary statements, where the fault hook can make them fail. The
// statements that begin and end transactions go straight to execute().
std::expected<void, QString> Store::run(QSqlQuery& q) const {
    if (m_failing) {
        // Values are bound by position, and the position starts over only on exec(), which is
        // skipped here. Left alone, the next use of this cached statement would bind behind the
        // old values.
        q.prepare(q.lastQuery()); // forgets the values bound for this run
        return std::unexpected(QStringLiteral("database: failing on purpose (fault hook)"));
    }
    return execute(q);
}

std::expected<void, QString> Store::execute(QSqlQuery& q) const {
    if (q.exec()) {
        // m_busy describes the last statement executed, so a success clears it.
        m_busy = false;
        return {};
    }
    // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the lock.
    const QString code = q.lastError().nativeErrorCode();
    m_busy = code == QStringLiteral("5") || code == QStringLiteral("6");
    return std::unexpected(sqlError(q));
}

template <typename T, typename From>
Store::Read<QList<T>> Store::rows(QSqlQuery& q, From from) const {
    // Declared before the run, so that the statement is finished on every way out, errors
    // included.
    const Finish doneQ{q};
    if (auto ran = run(q); !ran)
        return std::unexpected(ran.error());
    QList<T> out;
    while (q.next())
        out.append(from(q));
    // next() returns false both at the end and on an error; without this check a read that broke
    // off would pass for a shorter list.
    if (q.lastError().isValid())
        return std::unexpected(sqlError(q));
    return out;
}

// Gives the first row, or nothing if there is none. All rows are read to get it, so the callers'
// queries yield at most one, by a unique key, an aggregate or LIMIT 1.
template <typename T, typename From>
Store::Read<std::optional<T>> Store::row(QSqlQuery& q, From from) const {
    auto all = rows<T>(q, from);
    if (!all)
        return std::unexpected(all.error());
    return all->isEmpty() ? std::nullopt : std::optional<T>(all->first());
}

// Qt keeps connection names for the whole process, and adding a name again replaces the earlier
// connection; the random part lets several stores exist side by side.
Store::Store()
    : m_connection(QStringLiteral("seat8426-server-") + QUuid::createUuid().toString(QUuid::Id128)) {}

Store::~Store() {
    // Queries must be gone before removeDatabase(), or Qt warns that the connection is still in
    // use.
    m_listing.reset();
    m_statements.clear();
    // The connection does not exist if open() was never called.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

// Returns the cached statement for this exact text, prepared on first use. Texts that differ by an
// optional condition, as in sessions(), are cached separately.
QSqlQuery& Store::query(const QString& sql) const {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        it = m_statements.insert(sql, QSqlQuery(QSqlDatabase::database(m_connection, false)));
        // Rows are read once, in order: no copy of the whole result is kept.
        it->setForwardOnly(true);
        it->prepare(sql);
    }
    // Ends a result left open by the last use. This would also cut off a caller still reading from
    // the same statement.
    it->finish();
    return *it;
}

std::expected<void, QString> Store::open(const QString& path, std::chrono::milliseconds busyTimeout) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Short: the store runs on the event loop, which must not wait long for a lock.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout.count()));
    if (!db.open())
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text()));
    QSqlQuery q(db);
    // SQLite leaves foreign keys unchecked unless each connection turns them on. WAL lets other
    // connections read during a write, and FULL syncs the log on every commit.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
        if (!q.exec(QString::fromLatin1(pragma)))
            return std::unexpected(sqlError(q));
    for (const char* statement : schema)
        if (!q.exec(QString::fromLatin1(statement)))
            return std::unexpected(sqlError(q));
    // Sessions got their count of stored characters later; older ones are counted once.
    if (!q.exec(QStringLiteral("SELECT stored_characters FROM sessions LIMIT 0")) &&
        (!q.exec(QStringLiteral(
             "ALTER TABLE sessions ADD COLUMN stored_characters INTEGER NOT NULL DEFAULT 0")) ||
         !q.exec(
             QStringLiteral("UPDATE sessions SET stored_characters = (SELECT COALESCE(SUM(LENGTH(text)), 0) "
                            "FROM messages WHERE messages.session_id = sessions.id)"))))
        return std::unexpected(sqlError(q));
    // Tokens got their hand-out time later; older ones count from now.
    if (!q.exec(QStringLiteral("SELECT created_at FROM session_tokens LIMIT 0")) &&
        (!q.exec(QStringLiteral("ALTER TABLE session_tokens ADD COLUMN created_at INTEGER")) ||
         !q.exec(QStringLiteral("UPDATE session_tokens SET created_at = %1").arg(nowMs()))))
        return std::unexpected(sqlError(q));
    return {};
}

// Goes around run() and its fault hook, so that a transaction already begun can still be committed
// or rolled back.
std::expected<void, QString> Store::control(const char* sql) {
    return execute(query(QString::fromLatin1(sql)));
}

// Runs the work so that all of its writes stay or none do. At the outermost level this is a real
// transaction; within another it is a savepoint, so a failed part is undone alone and the outer
// work decides what to do with the error.
std::expected<void, QString> Store::transaction(const std::function<std::expected<void, QString>()>& work) {
    if (m_failing) {
        // A failure on purpose must not look like a locked store left over from an earlier
        // statement.
        m_busy = false;
        return std::unexpected(QStringLiteral("database: failing on purpose (fault hook)"));
    }
    const bool nested = m_depth > 0;
    std::optional<WriteGate::Held> turn;
    // Only the outermost level takes a turn at the gate; nested ones run within it. The turn is
    // held until this method returns, and so past the COMMIT or ROLLBACK.
    if (!nested && m_gate)
        turn.emplace(*m_gate);
    // IMMEDIATE: the write lock from the start, so a reader turned writer
    // never meets a snapshot gone stale.
    if (auto begun = control(nested ? "SAVEPOINT part" : "BEGIN IMMEDIATE"); !begun)
        return begun;
    // Counted only after the begin succeeded, so a failed one leaves the depth as it was.
    ++m_depth;
    auto result = work();
    --m_depth;
    // A COMMIT that fails becomes the result as well, and is rolled back below like failed work.
    if (result)
        result = control(nested ? "RELEASE part" : "COMMIT");
    if (!result) {
        // The rollback's own statements overwrite m_busy. Without this copy, a successful ROLLBACK
        // would hide from the caller that a lock was the cause.
        const bool busy = m_busy;
        if (nested) {
            // ROLLBACK TO undoes the writes but leaves the savepoint in place; RELEASE then
            // removes it. Deeper levels may use the same name, as SQLite picks the innermost.
            control("ROLLBACK TO part");
            control("RELEASE part");
        } else {
            control("ROLLBACK");
        }
        m_busy = busy;
    }
    return result;
}

// Adds the seat or overwrites the one with the same code, including an off-duty state set by
// setOffDuty(). A null QString is bound as NULL, which the NOT NULL columns would refuse; COALESCE
// prevents that.
std::expected<void, QString> Store::upsertSeat(const SeatConfig& seat) {
    QSqlQuery& q = query(
        QStringLiteral("INSERT INTO seats (code, name, off_duty, off_duty_message) VALUES (?, COALESCE(?, "
                       "''), ?, COALESCE(?, '')) "
                       "ON CONFLICT(code) DO UPDATE SET name = excluded.name, off_duty = excluded.off_duty, "
                       "off_duty_message = excluded.off_duty_message"));
    q.addBindValue(seat.code);
    q.addBindValue(seat.name);
    q.addBindValue(seat.offDuty ? 1 : 0);
    q.addBindValue(seat.offDutyMessage);
    return transaction([&] { return run(q); });
}

Store::Read<std::optional<SeatConfig>> Store::seat(const QString& code) const {
    QSqlQuery& q =
        query(QStringLiteral("SELECT code, name, off_duty, off_duty_message FROM seats WHERE code = ?"));
    q.addBindValue(code);
    return row<SeatConfig>(q, seatFrom);
}

Store::Read<QList<SeatConfig>> Store::seats() const {
    QSqlQuery& q =
        query(QStringLiteral("SELECT code, name, off_duty, off_duty_message FROM seats ORDER BY code"));
    return rows<SeatConfig>(q, seatFrom);
}

std::expected<bool, QString> Store::setOffDuty(const QString& code, bool offDuty) {
    QSqlQuery& q = query(QStringLiteral("UPDATE seats SET off_duty = ? WHERE code = ?"));
    q.addBindValue(offDuty ? 1 : 0);
    q.addBindValue(code);
    if (auto ok = transaction([&] { return run(q); }); !ok)
        return std::unexpected(ok.error());
    // False means that no seat has this code. SQLite counts matched rows, so setting the state a
    // seat already has still gives true, and the COMMIT in between leaves the count alone.
    return q.numRowsAffected() > 0;
}

Store::Read<std::optional<SessionInfo>> Store::session(const QString& id) const {
    QSqlQuery& q = query(QStringLiteral("SELECT %1 FROM sessions WHERE id = ?").arg(sessionColumns));
    q.addBindValue(id);
    return row<SessionInfo>(q, sessionFrom);
}

Store::Read<std::optional<SessionInfo>> Store::openSession(const QString& deviceFp,
                                                           const QString& seatCode) const {
    return newestSession(deviceFp, seatCode, true);
}

Store::Read<std::optional<SessionInfo>> Store::latestSession(const QString& deviceFp,
                                                             const QString& seatCode) const {
    return newestSession(deviceFp, seatCode, false);
}

// Serves openSession() and latestSession(), which differ only in whether closed sessions count.
// The rowid settles the order of sessions created in the same millisecond.
Store::Read<std::optional<SessionInfo>> Store::newestSession(const QString& deviceFp, const QString& seatCode,
                                                             bool openOnly) const {
    QSqlQuery& q =
        query(QStringLiteral("SELECT %1 FROM sessions WHERE device_fp = ? AND seat_code = ? %2"
                             "ORDER BY created_at DESC, rowid DESC LIMIT 1")
                  .arg(sessionColumns, openOnly ? QStringLiteral("AND closed_at IS NULL ") : QString()));
    q.addBindValue(deviceFp);
    q.addBindValue(seatCode);
    return row<SessionInfo>(q, sessionFrom);
}

Store::Read<QList<SessionInfo>> Store::sessions(bool openOnly) const {
    QSqlQuery& q =
        query(QStringLiteral("SELECT %1 FROM sessions %2 ORDER BY created_at, rowid")
                  .arg(sessionColumns, openOnly ? QStringLiteral("WHERE closed_at IS NULL") : QString()));
    return rows<SessionInfo>(q, sessionFrom);
}

// Lists open sessions page by page: the caller passes the last row number it got as afterRow.
// Paging by rowid neither repeats nor skips a session when others close between two pages, which
// an offset would.
Store::Read<QList<std::pair<qint64, SessionInfo>>>
Store::openSessionsAfter(qint64 afterRow, const QString& seatCode, int limit) const {
    QSqlQuery& q =
        query(QStringLiteral("SELECT %1, rowid FROM sessions WHERE closed_at IS NULL AND rowid > ? "
                             "AND (COALESCE(?, '') = '' OR seat_code = ?) ORDER BY rowid LIMIT ?")
                  .arg(sessionColumns));
    q.addBindValue(afterRow);
    // Bound twice: once for the test that switches the seat filter off, once for the filter
    // itself.
    q.addBindValue(seatCode);
    q.addBindValue(seatCode);
    q.addBindValue(limit);
    return rows<std::pair<qint64, SessionInfo>>(q, [](const QSqlQuery& r) {
        return std::pair{r.value(7).toLongLong(), sessionFrom(r)}; // rowid follows the session's columns
    });
}

// Optionally closes an old session, then stores the new one with its token and first messages, all
// in one transaction. If any step fails, the old session stays open and nothing of the new one
// remains.
std::expected<std::pair<SessionInfo, QList<MessageRecord>>, QString>
Store::createSession(const NewSession& session, const std::optional<QString>& closeFirst,
                     QList<MessageDraft> initial) {
    SessionInfo info{newSessionId(),
                     session.seatCode,
                     session.deviceFp,
                     session.visitorName,
                     session.fromHost,
                     QDateTime::fromMSecsSinceEpoch(nowMs()),
                     false};
    QList<MessageRecord> stored;
    auto done = transaction([&]() -> std::expected<void, QString> {
        // A session that is unknown or already closed matches no row, which is not an error.
        if (closeFirst) {
            QSqlQuery& close =
                query(QStringLiteral("UPDATE sessions SET closed_at = ? WHERE id = ? AND closed_at IS NULL"));
            close.addBindValue(nowMs());
            close.addBindValue(*closeFirst);
            if (auto ok = run(close); !ok)
                return ok;
        }
        // Must come before the token and the messages, whose foreign keys refer to this row. The
        // six values bound below follow sessionColumns; the NULL is closed_at.
        QSqlQuery& insert =
            query(QStringLiteral(
                      "INSERT INTO sessions (%1) VALUES (?, ?, ?, COALESCE(?, ''), COALESCE(?, ''), ?, NULL)")
                      .arg(sessionColumns));
        for (const QVariant& value :
             {QVariant(info.id), QVariant(info.seatCode), QVariant(info.deviceFp), QVariant(info.visitorName),
              QVariant(info.fromHost), QVariant(info.createdAt.toMSecsSinceEpoch())})
            insert.addBindValue(value);
        if (auto ok = run(insert); !ok)
            return ok;
        QSqlQuery& token = query(QStringLiteral(
            "INSERT INTO session_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)"));
        token.addBindValue(session.tokenHash);
        token.addBindValue(info.id);
        token.addBindValue(nowMs());
        if (auto ok = run(token); !ok)
            return ok;
        // The callers cannot know the new id, so it is filled in here, in this method's own copy
        // of the drafts.
        for (MessageDraft& draft : initial)
            draft.sessionId = info.id;
        return insertAll(initial, stored);
    });
    if (!done)
        return std::unexpected(done.error());
    return std::pair{info, stored};
}

// Adds a token and deletes the session's oldest ones beyond `keep`. With three stored and a keep
// of 3, the fourth pushes out the oldest. Both happen in one transaction, so a failed delete also
// takes back the new token.
std::expected<void, QString> Store::addToken(const QString& sessionId, const QString& tokenHash, int keep) {
    return transaction([&]() -> std::expected<void, QString> {
        QSqlQuery& add = query(QStringLiteral(
            "INSERT INTO session_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)"));
        add.addBindValue(tokenHash);
        add.addBindValue(sessionId);
        add.addBindValue(nowMs());
        if (auto ok = run(add); !ok)
            return ok;
        // The rowid decides between tokens handed out in the same millisecond.
        QSqlQuery& prune = query(QStringLiteral(
            "DELETE FROM session_tokens WHERE session_id = ? AND rowid NOT IN (SELECT rowid FROM "
            "session_tokens WHERE session_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?)"));
        prune.addBindValue(sessionId);
        prune.addBindValue(sessionId);
        prune.addBindValue(keep);
        return run(prune);
    });
}

// True only if the token exists, has not expired and belongs to this very session; the other cases
// all give false, and an error means the store could not be read. Using a token does not renew it.
Store::Read<bool> Store::hasToken(const QString& sessionId, const QString& tokenHash,
                                  std::chrono::milliseconds lifetime) const {
    QSqlQuery& q = query(
        QStringLiteral("SELECT session_id FROM session_tokens WHERE token_hash = ? AND created_at > ?"));
    q.addBindValue(tokenHash);
    // A token created at 1000000 with a lifetime of 60000 is good until 1059999. At 1060000 the
    // bound equals its creation time and it no longer matches.
    q.addBindValue(nowMs() - lifetime.count());
    const auto owner = row<QString>(q, [](const QSqlQuery& r) { return r.value(0).toString(); });
    if (!owner)
        return std::unexpected(owner.error());
    // An empty optional never equals a string, so an unknown token needs no case of its own.
    return *owner == sessionId;
}

// Returns true only for the call that closed the session. A later one matches no row, gives false
// and leaves the first closing time in place.
std::expected<bool, QString> Store::closeSession(const QString& id) {
    QSqlQuery& q =
        query(QStringLiteral("UPDATE sessions SET closed_at = ? WHERE id = ? AND closed_at IS NULL"));
    q.addBindValue(nowMs());
    q.addBindValue(id);
    if (auto ok = transaction([&] { return run(q); }); !ok)
        return std::unexpected(ok.error());
    return q.numRowsAffected() > 0;
}

// Writes the message and adds to the session's character count. It opens no transaction itself, so
// it must be called within one, or a failure between the two statements would leave the count
// wrong.
std::expected<MessageRecord, QString> Store::insertMessage(const MessageDraft& draft) {
    // Taken once, so that the returned record and the stored row carry the same time.
    const qint64 createdAt = nowMs();
    QSqlQuery& q =
        query(QStringLiteral("INSERT INTO messages (session_id, role, text, agent, file_name, file_url, "
                             "client_msg_id, created_at) VALUES (?, ?, COALESCE(?, ''), COALESCE(?, ''), "
                             "COALESCE(?, ''), COALESCE(?, ''), ?, ?)"));
    q.addBindValue(draft.sessionId);
    q.addBindValue(draft.role);
    q.addBindValue(draft.text);
    q.addBindValue(draft.agent);
    q.addBindValue(draft.fileName);
    q.addBindValue(draft.fileUrl);
    // A missing client id is stored as NULL, which keeps the message out of the unique index;
    // otherwise a second message without an id would be refused.
    q.addBindValue(draft.clientMsgId.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                               : QVariant(draft.clientMsgId));
    q.addBindValue(createdAt);
    // A client id already used in this session fails here on the unique index.
    if (auto ok = run(q); !ok)
        return std::unexpected(ok.error());
    // seq is the table's INTEGER PRIMARY KEY and thus the rowid that SQLite reports as last
    // inserted.
    const qint64 sequence = q.lastInsertId().toLongLong();
    // LENGTH counts whole characters, not UTF-16 units: an emoji outside the basic plane adds 1,
    // though QString::size() says 2. open() fills in older sessions by the same measure, so the
    // two must stay alike.
    QSqlQuery& count = query(QStringLiteral(
        "UPDATE sessions SET stored_characters = stored_characters + LENGTH(COALESCE(?, '')) WHERE id = ?"));
    count.addBindValue(draft.text);
    count.addBindValue(draft.sessionId);
    if (auto ok = run(count); !ok)
        return std::unexpected(ok.error());
    return MessageRecord{messageIdFor(sequence),
                         draft.sessionId,
                         draft.role,
                         draft.text,
                         draft.agent,
                         draft.fileName,
                         draft.fileUrl,
                         draft.clientMsgId,
                         QDateTime::fromMSecsSinceEpoch(createdAt, Qt::UTC)};
}

// Stops at the first failure, with the earlier records already in `stored`. The callers then roll
// back and do not return that list.
std::expected<void, QString> Store::insertAll(const QList<MessageDraft>& drafts,
                                              QList<MessageRecord>& stored) {
    for (const MessageDraft& draft : drafts) {
        auto message = insertMessage(draft);
        if (!message)
            return std::unexpected(message.error());
        stored.append(*message);
    }
    return {};
}

// Stores all drafts or none. The records come back in the order of the drafts, which is also the
// order of their ids.
std::expected<QList<MessageRecord>, QString> Store::addMessages(const QList<MessageDraft>& drafts) {
    QList<MessageRecord> stored;
    auto done = transaction([&] { return insertAll(drafts, stored); });
    if (!done)
        return std::unexpected(done.error());
    return stored;
}

// Finds the message a client already sent under this id. The unique index allows one at most per
// session; the same id in another session is not found.
Store::Read<std::optional<MessageRecord>> Store::messageByClientId(const QString& sessionId,
                                                                   const QString& clientMsgId) const {
    QSqlQuery& q = query(QStringLiteral("SELECT %1 FROM messages WHERE session_id = ? AND client_msg_id = ?")
                             .arg(messageColumns));
    q.addBindValue(sessionId);
    q.addBindValue(clientMsgId);
    return row<MessageRecord>(q, messageFrom);
}

// Counts what messages() would list for the same arguments, without reading the texts.
Store::Read<qint64> Store::messageCount(const QString& sessionId, const QString& afterId) const {
    const auto after = sequenceAfter(sessionId, afterId);
    if (!after)
        return std::unexpected(after.error());
    QSqlQuery& q = query(QStringLiteral("SELECT COUNT(*) FROM messages WHERE session_id = ? AND seq > ?"));
    q.addBindValue(sessionId);
    q.addBindValue(*after);
    const auto count = row<qint64>(q, [](const QSqlQuery& r) { return r.value(0).toLongLong(); });
    if (!count)
        return std::unexpected(count.error());
    return count->value_or(0);
}

// Reads the running count that insertMessage() keeps up, so the messages need not be added up each
// time. An unknown session counts as 0.
Store::Read<qint64> Store::storedCharacters(const QString& sessionId) const {
    QSqlQuery& q = query(QStringLiteral("SELECT stored_characters FROM sessions WHERE id = ?"));
    q.addBindValue(sessionId);
    const auto count = row<qint64>(q, [](const QSqlQuery& r) { return r.value(0).toLongLong(); });
    if (!count)
        return std::unexpected(count.error());
    return count->value_or(0);
}

// LIMIT 1 ends the search at the first match, as the number of messages does not matter.
Store::Read<bool> Store::hasMessageFrom(const QString& sessionId, const QString& role) const {
    QSqlQuery& q = query(QStringLiteral("SELECT 1 FROM messages WHERE session_id = ? AND role = ? LIMIT 1"));
    q.addBindValue(sessionId);
    q.addBindValue(role);
    const auto found = row<int>(q, [](const QSqlQuery& r) { return r.value(0).toInt(); });
    if (!found)
        return std::unexpected(found.error());
    return found->has_value();
}

// Turns the id a client last saw into a lower bound for seq. An id that is malformed, unknown or
// from another session gives 0, and as seq starts at 1 the whole session is then listed instead of
// an error returned.
Store::Read<qint64> Store::sequenceAfter(const QString& sessionId, const QString& afterId) const {
    const auto sequence = sequenceOf(afterId);
    if (!sequence)
        return 0;
    QSqlQuery& known = query(QStringLiteral("SELECT seq FROM messages WHERE seq = ? AND session_id = ?"));
    known.addBindValue(*sequence);
    known.addBindValue(sessionId);
    const auto found = row<qint64>(known, [](const QSqlQuery& r) { return r.value(0).toLongLong(); });
    if (!found)
        return std::unexpected(found.error());
    return found->value_or(0);
}

// Lists messages in the order they were stored, without the one named by afterId: after
// "m000000000007" the first possible seq is 8. The order follows seq and not the time, so a
// changed clock cannot reorder it.
Store::Read<QList<MessageRecord>> Store::messages(const QString& sessionId, const QString& afterId) const {
    const auto after = sequenceAfter(sessionId, afterId);
    if (!after)
        return std::unexpected(after.error());
    QSqlQuery& q =
        query(QStringLiteral("SELECT %1 FROM messages WHERE session_id = ? AND seq > ? ORDER BY seq")
                  .arg(messageColumns));
    q.addBindValue(sessionId);
    q.addBindValue(*after);
    return rows<MessageRecord>(q, messageFrom);
}

} // namespace seatserver
