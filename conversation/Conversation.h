#pragma once

#include "MessageHistory.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <service/Error.h>
#include <service/HeadStart.h>
#include <service/Message.h>
#include <storage/History.h>
#include <vector>

class LiveChannel;

namespace ChatAPI {
class Client;
}

namespace storage {
class SeatStore;
}

// One conversation with one seat: its state and everything that changes it
// (connect, sync, realtime, sending, the menu's commands), without a screen.
// It tells a screen what changed through its signals, as values: the screen
// turns them into text. It belongs to the thread that made it, the client's
// (asserted).
class Conversation : public QObject {
    Q_OBJECT
public:
    // The seat code is normalised; the seat name is the first title. The
    // client outlives the conversation.
    Conversation(ChatAPI::Client& client, const QString& agentCode, const QString& seatName,
                 QObject* parent = nullptr);
    ~Conversation() override;

    // Where the conversation stands, as its status line says it.
    enum class Status {
        Loading,   // the screen is up, nothing asked yet
        Starting,  // a session is being started or resumed
        Connected, // the session is open and the seat on duty
        OffDuty,   // the session is open, the seat off duty
        Failed,    // the session start or the history failed
        Realtime,  // the socket is opening or open
        Polling,   // the socket failed; only the poll goes on
        Ended,     // the service ended the session
    };
    Q_ENUM(Status)

    // What kind of failure a notice reports.
    enum class ErrorKind {
        Transport,    // the network layer's: no answer, TLS, a time-out
        Service,      // the service answered with an error
        SessionEnded, // the service says the session has ended; the conversation closes
    };
    Q_ENUM(ErrorKind)
    // A failure's kind: a session-ended error is one whose service text says "会话已结束".
    static ErrorKind kindOf(const ChatAPI::Error& error);

    static constexpr std::chrono::milliseconds defaultPollInterval{3000};

    // What a merge did to the list, for the screen to show: the list stays
    // where the visitor reads unless it was replaced, the visitor's own
    // message arrived, or it already stood at the newest row.
    enum class RowsChange { None, OthersAdded, OwnAdded, Replaced };
    Q_ENUM(RowsChange)

    ChatAPI::Client& client() const { return m_client; }
    const QString& agentCode() const { return m_agentCode; }
    const QString& seatName() const { return m_seatName; }
    const QString& sessionId() const { return m_sessionId; }
    const QList<ChatAPI::Message>& messages() const { return m_history.messages(); }
    // Each message's content hash, in the order of messages().
    std::size_t rowKey(qsizetype row) const { return m_history.rowKey(row); }
    const QString& lastMsgId() const { return m_history.lastMsgId(); }
    // The service ended the session; only a new connect opens one again.
    bool isClosed() const { return m_phase == Phase::Ended; }
    Status status() const { return m_status; }
    // Whether the visitor can type, and whether the send button takes a tap.
    bool acceptsInput() const { return !isClosed(); }
    bool sendReady() const { return m_sendReady; }

    // Keeps the seat's messages and its unanswered sends in `store`, and starts
    // from what it kept: call before start(). Without one nothing is kept.
    void keepHistoryIn(std::shared_ptr<storage::SeatStore> store);
    storage::SeatStore* store() const { return m_history.store(); }

    // Shorter polling for tests; takes effect at the next start of the channel.
    void setPollInterval(std::chrono::milliseconds interval);

    // Shows the loading status and the kept messages, and connects, once;
    // later calls do nothing.
    void start();
    bool isStarted() const { return m_phase != Phase::NotStarted; }
    // From connectSession() until connectFinished.
    bool isConnecting() const { return m_phase == Phase::Starting || m_phase == Phase::Listing; }
    // `connect(forceNew:)`: starts or resumes a session and loads its history;
    // a new session forgets the shown messages first. Named apart from
    // QObject::connect, which a member of that name would hide in the class.
    void connectSession(bool forceNew);
    // Lists the messages after the cursor (delta) or all of them.
    QCoro::Task<> pull(bool delta);
    // Whether send() would take the text: there is an open session, and the
    // text is more than white space.
    bool canSend(const QString& text) const;
    // Sends the visitor's text, trimmed, under `clientMsgId`; false, sending
    // nothing, unless canSend(). Without an id, the words of a send that came
    // back through unsent() go again under theirs (the service then stores
    // them once, also when only its answer was lost), and other words under a
    // new one.
    bool send(const QString& text, const QString& clientMsgId = {});

Q_SIGNALS:
    // The status was set (also to the same one).
    void statusChanged(Conversation::Status status);
    // The seat's name changed: the session named the seat that serves it.
    void seatNameChanged(const QString& name);
    // The shown messages changed; the screen shows them as `change` says.
    void rowsChanged(Conversation::RowsChange change);
    // acceptsInput() or sendReady() may have changed.
    void inputChanged();
    // Something the visitor must read and acknowledge: a failure, as the
    // service or the network layer reported it; the screen words it.
    void notice(Conversation::ErrorKind kind, const ChatAPI::Error& error);
    // A send failed, also one to a session left since: its text goes back to
    // the visitor with its client message id, so that the same words sent
    // again are stored once even if the service had stored them. Texts an
    // earlier run left unanswered for a session that did not open again come
    // back without an id (joined by a space when there are several).
    void unsent(const QString& text, const QString& clientMsgId);
    // After every merge: the rows are shown.
    void merged();
    // Messages a merge newly added to the shown list, except a loaded history.
    void arrived(const QList<ChatAPI::Message>& messages);
    // The connect task ended, successfully or not.
    void connectFinished(bool ok);
    // A pull ended (delta or full), successfully or not.
    void pullFinished(bool delta, bool ok);
    // A send ended, successfully or not.
    void sendFinished(bool ok);

private:
    friend struct ConversationTestAccess;

    // Whether a coroutine that held `self` across a co_await may go on: the
    // conversation exists and is not in its destructor, where in-flight
    // requests are aborted and their coroutines resume one last time.
    static bool alive(const QPointer<Conversation>& self) { return self && !self->m_destroying; }

    // What an answer was asked for: this conversation, on the session it was on
    // then. Once the conversation has moved on (a new connect, a new session
    // stored) the answer is dropped without a word.
    struct Ticket {
        QPointer<Conversation> self;
        quint64 session = 0;
        bool current() const { return alive(self) && self->m_session == session; }
    };
    Ticket ticket() { return {this, m_session}; }
    // Answers asked for until now are dropped from here on, and the pulls and
    // session start still under way are aborted. Sends go on to the service.
    void moveOn();

    void setStatus(Status status);
    void assertThread() const;
    void setInput(bool sendReady);

    // Connect.
    QCoro::Task<> connectTask(bool forceNew, std::optional<ChatAPI::Opening> ahead);
    // The session is open: its answers count from here on.
    Ticket sessionStarted(const ChatAPI::Session& session);
    void connectFailed(const ChatAPI::Error& error);

    // Kept history: the stored rows shown before any request, and the sends
    // an earlier run left unanswered sent again under their ids once their
    // session is open again.
    void restoreHistory();
    void sendRestored();

    // Sync: the history's merge, told to the screen.
    using Origin = MessageHistory::Origin;
    void merge(const QList<ChatAPI::Message>& incoming, bool replace, Origin origin = Origin::Listing);
    // Pulls of the timer and the socket never pile up on a slow service: one is
    // under way at a time. A frame that asks for one meanwhile leaves a single
    // follow-up (the answer under way may predate what it announces); a tick
    // leaves nothing, the next tick comes anyway.
    enum class Trigger { Tick, Frame };
    void pullInBackground(Trigger trigger);
    QCoro::Task<> backgroundPulls();

    // Realtime: the live channel's news.
    void bindChannel();
    void startRealtime();
    void stopRealtime();
    void handleWs(const QString& text);
    // The "message" events of one turn of the event loop, merged at once.
    void mergeSocketMessages();
    void onClosed();

    // Sending.
    void startSend(const QString& text, const QString& clientMsgId);
    // Hands a failed send back to the visitor, and keeps its id for the same words.
    void giveBack(const QString& text, const QString& clientMsgId);
    QCoro::Task<> sendTask(QString text, QString clientMsgId);

    ChatAPI::Client& m_client;
    QString m_agentCode;
    QString m_seatName;
    QString m_sessionId;
    QString m_visitorToken;
    Status m_status = Status::Loading;
    MessageHistory m_history;
    // Where the session stands, the one state that the status line, the input
    // and the connect read: the line adds the live channel's realtime and
    // polling over an open session (and the screen's loading before a start).
    enum class Phase {
        NotStarted,
        Starting, // the session is being started or resumed
        Listing,  // it is open (on or off duty), its history is being loaded
        Open,     // on or off duty, as the session said
        Failed,   // the start or the history failed
        Ended,    // the service ended it
    };
    Phase m_phase = Phase::NotStarted;
    bool m_sendReady = true;
    std::unique_ptr<LiveChannel> m_channel; // a child, so that the object tree shows its socket
    // Every pull and session start of the current session is tied to this
    // object; destroying it aborts them, so none outlives the conversation or
    // its session. Sends are not: the visitor's words reach the service.
    std::unique_ptr<QObject> m_requests;
    bool m_destroying = false;
    quint64 m_session = 0;                     // counts moveOn()
    enum class Pulls { Idle, Running, Again }; // Again: one more follows the one under way
    Pulls m_pulls = Pulls::Idle;
    QList<ChatAPI::Message> m_socketMessages; // this turn's, not yet merged
    bool m_socketMergeQueued = false;
    QList<storage::Unsent> m_restoredSends; // an earlier run's, until a session opens
    QHash<QString, QString> m_givenBack; // the texts unsent() handed back since the last send, and their ids
};

// "c_", whole seconds since 1970, "_", and the first 8 characters of a new UUID.
QString makeClientMsgId();
