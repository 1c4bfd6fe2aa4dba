#pragma once

#include "Store.h"
#include "VisitorSend.h"

#include <QObject>
#include <expected>
#include <functional>
#include <optional>

namespace seatserver {

class Committer;
class ListingReader;

struct StartRequest {
    QString seatCode; // normalised
    QString deviceFp;
    QString visitorName;
    QString fromHost;
    bool forceNew = false;
};

struct Started {
    SessionInfo session;
    SeatConfig seat;
    QString visitorToken; // handed out once; only its hash is kept
    bool resumed = false;
};

// The rules of sessions and messages, shared by the visitor API, the agent API
// and the in-process API. Every change is stored before it is announced.
class Conversations : public QObject {
    Q_OBJECT
public:
    // With a committer, visitor sends are stored by it, off this thread;
    // without one (an in-memory store), here.
    Conversations(Store& store, const Limits& limits, Committer* committer = nullptr,
                  ListingReader* reader = nullptr, QObject* parent = nullptr);

    Store& store() { return m_store; }
    const Limits& limits() const { return m_limits; }
    // The fault for a store operation that failed.
    Fault storageFault() const { return storageFaultOf(m_store); }
    // Reads a value from the store, turning a failure into its fault.
    template <typename T>
    std::expected<T, Fault> read(Store::Read<T> result) const {
        if (!result)
            return std::unexpected(storageFault());
        return std::move(*result);
    }
    // The session `sessionId` when `token` is one of its live tokens.
    enum class Access { Granted, UnknownSession, WrongToken };
    std::expected<std::pair<Access, std::optional<SessionInfo>>, Fault> authorise(const QString& sessionId,
                                                                                  const QString& token) const;

    std::expected<Started, Fault> start(const StartRequest& request);
    // `done` runs on this thread once the send is stored or refused: later
    // with a committer, at once without. What it stored is announced just before.
    void visitorSend(const SendRequest& send, std::function<void(std::expected<Sent, Fault>)> done);
    // The {"items"} answer of the session's messages after `afterId`. A short
    // one is read here and `done` runs at once; a long one is read by the
    // reader, when there is one, and `done` runs later on this thread.
    void listing(const QString& sessionId, const QString& afterId,
                 std::function<void(std::expected<QByteArray, Fault>)> done);
    std::expected<MessageRecord, Fault> agentPost(const QString& sessionId, const QString& text,
                                                  const QString& fileName = {}, const QString& fileUrl = {});
    std::expected<MessageRecord, Fault> systemPost(const QString& sessionId, const QString& text);
    // One step of a broadcast: the agent text in each of up to `limit` open
    // sessions (of one seat when `seatCode` is set) stored after row `afterRow`,
    // in one transaction. Gives the last row reached and the copies stored.
    struct BroadcastStep {
        qint64 lastRow = 0;
        qsizetype stored = 0;
        bool done = false; // no open session after `lastRow` was left
    };
    std::expected<BroadcastStep, Fault> broadcastStep(const QString& text, const QString& seatCode,
                                                      qint64 afterRow, int limit);
    std::expected<SessionInfo, Fault> close(const QString& sessionId);

    static QString faultText(Fault fault); // English, for the agent side

Q_SIGNALS:
    void sessionOpened(const seatserver::SessionInfo& session);
    void sessionClosed(const QString& sessionId);
    void messageCreated(const seatserver::MessageRecord& message);

private:
    std::expected<std::pair<SessionInfo, SeatConfig>, Fault> openSessionFor(const QString& sessionId) const;
    std::expected<QList<MessageRecord>, Fault> store(const QList<MessageDraft>& drafts);

    Store& m_store;
    const Limits& m_limits;
    Committer* m_committer;
    ListingReader* m_reader;
};

QString defaultOffDutyText();

} // namespace seatserver
