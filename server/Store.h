#pragma once

#include "Config.h"
#include "Records.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3_stmt;

namespace seatserver {

// A message about to be stored; the store gives it its id and time.
struct MessageDraft {
    QString sessionId;
    QString role;
    QString text;
    QString agent;
    QString fileName;
    QString fileUrl;
    QString clientMsgId; // empty: none
};

struct NewSession {
    QString seatCode;
    QString deviceFp;
    QString visitorName;
    QString fromHost;
    QString tokenHash;
};

class WriteGate;

// SQLite in WAL mode with synchronous=FULL: a write is on disk before it is
// acknowledged, and every change that spans rows runs in one transaction. One
// connection, used only on the thread that opened it; a process may open
// several on one file (readers go on while one of them writes).
class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::expected<void, QString> open(const QString& path, std::chrono::milliseconds busyTimeout);
    // Every write of this connection waits for its turn at `gate`, shared with
    // the process's other connections to the file.
    void setWriteGate(WriteGate* gate) { m_gate = gate; }

    // Runs `work` in one transaction, all or nothing; within another one, as
    // a savepoint of it, so that a part can fail alone.
    std::expected<void, QString> transaction(const std::function<std::expected<void, QString>()>& work);

    std::expected<void, QString> upsertSeat(const SeatConfig& seat); // code already normalised
    // Reads fail as writes do: a database that cannot answer is an error, not "none".
    template <typename T>
    using Read = std::expected<T, QString>;

    Read<std::optional<SeatConfig>> seat(const QString& code) const;
    Read<QList<SeatConfig>> seats() const;
    std::expected<bool, QString> setOffDuty(const QString& code, bool offDuty); // false: no such seat

    Read<std::optional<SessionInfo>> session(const QString& id) const;
    Read<std::optional<SessionInfo>> openSession(const QString& deviceFp, const QString& seatCode) const;
    Read<std::optional<SessionInfo>> latestSession(const QString& deviceFp, const QString& seatCode) const;
    Read<QList<SessionInfo>> sessions(bool openOnly = false) const;
    // Up to `limit` open sessions (of one seat when `seatCode` is set) stored
    // after the row `afterRow`, with their rows, oldest first.
    Read<QList<std::pair<qint64, SessionInfo>>> openSessionsAfter(qint64 afterRow, const QString& seatCode,
                                                                  int limit) const;

    // Closes `closeFirst` (when set), creates the session with its token and
    // stores `initial` in it, all or nothing.
    std::expected<std::pair<SessionInfo, QList<MessageRecord>>, QString>
    createSession(const NewSession& session, const std::optional<QString>& closeFirst,
                  QList<MessageDraft> initial);
    // Keeps only the session's newest `keep` tokens.
    std::expected<void, QString> addToken(const QString& sessionId, const QString& tokenHash, int keep);
    // A token names its session until `lifetime` after it was handed out.
    Read<bool> hasToken(const QString& sessionId, const QString& tokenHash,
                        std::chrono::milliseconds lifetime) const;
    std::expected<bool, QString> closeSession(const QString& id); // false: already closed or unknown

    // All or nothing; ids increase in the order given.
    std::expected<QList<MessageRecord>, QString> addMessages(const QList<MessageDraft>& drafts);
    Read<std::optional<MessageRecord>> messageByClientId(const QString& sessionId,
                                                         const QString& clientMsgId) const;
    // Those after `afterId` as messages() reads them.
    Read<qint64> messageCount(const QString& sessionId, const QString& afterId = {}) const;
    // The characters of all its messages' texts, as SQLite's LENGTH() counts them.
    Read<qint64> storedCharacters(const QString& sessionId) const;
    Read<bool> hasMessageFrom(const QString& sessionId, const QString& role) const;
    // After `afterId` when it names a message of this session, else all.
    Read<QList<MessageRecord>> messages(const QString& sessionId, const QString& afterId = {}) const;
    // The {"items"} answer of those messages(), written straight from the
    // rows: a long listing's cells, records and values would cost several
    // times the reading.
    Read<QByteArray> listing(const QString& sessionId, const QString& afterId = {}) const;

    // Whether the last failure was a lock held by another connection: worth
    // trying again shortly.
    bool busy() const { return m_busy; }
    // A fault hook for tests: every statement fails while set (from any thread).
    void setFailing(bool failing) { m_failing = failing; }

private:
    Read<std::optional<SessionInfo>> newestSession(const QString& deviceFp, const QString& seatCode,
                                                   bool openOnly) const;
    // The sequence a listing after `afterId` starts past: 0 when it names no message of the session.
    Read<qint64> sequenceAfter(const QString& sessionId, const QString& afterId) const;
    // Runs a prepared statement; notes whether a failure was a busy database.
    std::expected<void, QString> run(QSqlQuery& q) const;
    std::expected<void, QString> execute(QSqlQuery& q) const; // as run(), fault hook aside
    template <typename T, typename From>
    Read<QList<T>> rows(QSqlQuery& q, From from) const;
    template <typename T, typename From>
    Read<std::optional<T>> row(QSqlQuery& q, From from) const;
    // BEGIN, COMMIT and the like: run even while failing, so no transaction stays open.
    std::expected<void, QString> control(const char* sql);
    std::expected<MessageRecord, QString> insertMessage(const MessageDraft& draft);
    std::expected<void, QString> insertAll(const QList<MessageDraft>& drafts, QList<MessageRecord>& stored);
    // Prepared once per statement and reused; callers finish() it when done.
    QSqlQuery& query(const QString& sql) const;

    // The listing's statement on SQLite's own interface, prepared once.
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3_stmt* listingStatement() const;

    QString m_connection;
    mutable QHash<QString, QSqlQuery> m_statements;
    mutable std::unique_ptr<sqlite3_stmt, Finalize> m_listing;
    mutable bool m_busy = false;
    std::atomic<bool> m_failing = false;
    WriteGate* m_gate = nullptr;
    int m_depth = 0; // transactions open, the outermost one included
};

} // namespace seatserver
