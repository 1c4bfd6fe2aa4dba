// A listing read on SQLite's own interface, from the connection Qt opened:
// the texts stay the UTF-8 the file holds, on their way to the JSON answer.
#include "ListingJson.h"
#include "Store.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <sqlite3.h>

namespace seatserver {

namespace {

constexpr char listingSql[] = "SELECT seq, role, text, agent, file_name, file_url, created_at FROM messages "
                              "WHERE session_id = ?1 AND seq > ?2 ORDER BY seq";

QByteArrayView textOf(sqlite3_stmt* statement, int column) {
    // Text first, then its length: the order that keeps the pointer valid.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text, sqlite3_column_bytes(statement, column)};
}

// Ends a read, so that no statement keeps a snapshot open (it would hold back WAL checkpoints).
struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

} // namespace

void Store::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

sqlite3_stmt* Store::listingStatement() const {
    if (m_listing)
        return m_listing.get();
    const QVariant handle = QSqlDatabase::database(m_connection, false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v3(db, listingSql, sizeof listingSql, SQLITE_PREPARE_PERSISTENT, &statement,
                                  nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_listing.reset(statement);
    return statement;
}

Store::Read<QByteArray> Store::listing(const QString& sessionId, const QString& afterId) const {
    const auto after = sequenceAfter(sessionId, afterId);
    if (!after)
        return std::unexpected(after.error());
    if (m_failing)
        return std::unexpected(QStringLiteral("database: failing on purpose (fault hook)"));
    sqlite3_stmt* statement = listingStatement();
    if (!statement)
        return std::unexpected(QStringLiteral("database: the listing cannot be read from this connection"));
    // Bound as it is, so it outlives the statement's use of it.
    const QByteArray session = sessionId.toUtf8();
    const Reset reset{statement};
    sqlite3_bind_text(statement, 1, session.constData(), static_cast<int>(session.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, *after);
    ListingWriter writer;
    int step = SQLITE_OK;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        writer.append({sqlite3_column_int64(statement, 0), textOf(statement, 1), textOf(statement, 2),
                       textOf(statement, 3), textOf(statement, 4), textOf(statement, 5),
                       sqlite3_column_int64(statement, 6)});
    if (step != SQLITE_DONE) {
        // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the lock.
        const int primary = step & 0xff;
        m_busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
        return std::unexpected(QStringLiteral("database: %1")
                                   .arg(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement)))));
    }
    m_busy = false;
    return std::move(writer).finish();
}

} // namespace seatserver
