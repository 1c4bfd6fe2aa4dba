#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <service/Error.h>
#include <service/Message.h>
#include <toolkit/TableViewDataSource.h>
#include <toolkit/ViewController.h>
#include <vector>

class NewMessagesMarker;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWebSocket;

namespace toolkit {
class TableView;
}

// One conversation with one seat: its state, everything that changes it, and
// its screen. The engine (connect, sync, realtime, sending, menu) lives in
// conversation/, the screen set-up and the table's data source in screens/.
// All of it runs on the GUI thread.
class ChatViewController : public toolkit::ViewController, public toolkit::TableViewDataSource {
    Q_OBJECT
public:
    // The seat code is normalised; the seat name is the first title.
    ChatViewController(const QString& agentCode, const QString& seatName, QWidget* parent = nullptr);
    ~ChatViewController() override;

    // Status line suffixes, each shown after the seat's code.
    static const QString statusLoading;   // the screen is up, nothing asked yet
    static const QString statusStarting;  // a session is being started or resumed
    static const QString statusConnected; // the session is open and the seat on duty
    static const QString statusOffDuty;   // the session is open, the seat off duty
    static const QString statusFailed;    // the session start or the history failed
    static const QString statusRealtime;  // the socket is opening or open
    static const QString statusPolling;   // the socket failed; only the poll goes on
    static const QString statusEnded;     // the service ended the session

    static constexpr std::chrono::milliseconds defaultPollInterval{3000};

    // Read access for the screen, tests and benchmarks.
    const QString& agentCode() const { return m_agentCode; }
    const QString& seatName() const { return m_seatName; }
    const QString& sessionId() const { return m_sessionId; }
    const QList<ChatAPI::Message>& messages() const { return m_messages; }
    const QString& lastMsgId() const { return m_lastMsgId; }
    bool isClosed() const { return m_closed; }
    toolkit::TableView* table() const { return m_table; }
    QLineEdit* input() const { return m_input; }
    QPushButton* sendBtn() const { return m_sendBtn; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QTimer* pollTimer() const { return m_pollTimer; }
    QWebSocket* webSocket() const { return m_webSocket.get(); }

    // Shorter polling for tests; takes effect at the next start of the channel.
    void setPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

    // The user's actions, callable as the widgets call them.
    void sendTapped();
    bool textFieldShouldReturn();
    void showMenu();

    // toolkit::TableViewDataSource
    int numberOfRows(toolkit::TableView& tableView, int section) override;
    toolkit::TableViewCell* cellForRow(toolkit::TableView& tableView, toolkit::IndexPath indexPath) override;
    std::optional<std::size_t> rowContentKey(toolkit::TableView& tableView,
                                             toolkit::IndexPath indexPath) override;

Q_SIGNALS:
    // The status line was set (also to the same text).
    void statusChanged(const QString& text);
    // After every merge: the table is reloaded and scrolled.
    void merged();
    // Messages a merge newly added to the shown list, except a loaded history.
    void arrived(const QList<ChatAPI::Message>& messages);
    // The connect task ended, successfully or not.
    void connectFinished(bool ok);
    // A pull ended (delta or full), successfully or not.
    void pullFinished(bool delta, bool ok);
    // A send ended, successfully or not.
    void sendFinished(bool ok);

protected:
    void viewDidLoad() override;

private:
    friend struct ChatViewControllerTestAccess;

    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };
    using SocketPtr = std::unique_ptr<QWebSocket, SocketDeleter>;

    // Whether a coroutine that held `self` across a co_await may go on: the
    // conversation exists and is not in its destructor, where in-flight
    // requests are aborted and their coroutines resume one last time.
    static bool alive(const QPointer<ChatViewController>& self) { return self && !self->m_destroying; }

    // What an answer was asked for: this conversation, on the session it was on
    // then. Once the conversation has moved on (a new connect, a new session
    // stored) the answer is dropped without a word.
    struct Ticket {
        QPointer<ChatViewController> self;
        quint64 session = 0;
        bool current() const { return alive(self) && self->m_session == session; }
    };
    Ticket ticket() { return {this, m_session}; }
    // Answers asked for until now are dropped from here on, and the pulls and
    // session start still under way are aborted. Sends go on to the service.
    void moveOn();

    // Status line and notice alert.
    void setStatus(const QString& suffix);
    void showNotice(const QString& message);

    // Connect.
    void connect(bool forceNew);
    QCoro::Task<> connectTask(bool forceNew);
    void connectFailed(const ChatAPI::Error& error);

    // Sync. A listing (a pull's answer) holds every message up to its last one,
    // so it may move the delta cursor; a socket event or a send's answer can
    // skip messages not yet seen, so it never does.
    enum class Origin { Listing, Single };
    QCoro::Task<> pull(bool delta);
    void merge(const QList<ChatAPI::Message>& incoming, bool replace, Origin origin = Origin::Listing);
    void forgetMessages();
    // Pulls of the timer and the socket never pile up on a slow service: one is
    // under way at a time. A frame that asks for one meanwhile leaves a single
    // follow-up (the answer under way may predate what it announces); a tick
    // leaves nothing, the next tick comes anyway.
    enum class Trigger { Tick, Frame };
    void pullInBackground(Trigger trigger);
    QCoro::Task<> backgroundPulls();
    // What a merge did to the list, for the screen to show: the list stays
    // where the visitor reads unless it was replaced, the visitor's own
    // message arrived, or it already stood at the newest row.
    enum class RowsChange { None, OthersAdded, OwnAdded, Replaced };
    void showRows(RowsChange change); // in screens/

    // Realtime.
    void startRealtime();
    void stopRealtime();
    void connectWs();
    void receiveFailed(QWebSocket* socket);
    void handleWs(const QString& text);
    // The "message" events of one turn of the event loop, merged at once.
    void mergeSocketMessages();
    void onClosed();

    // Sending.
    void sendCurrent();
    QCoro::Task<> sendTask(QString text, QString clientMsgId);

    QString m_agentCode;
    QString m_seatName;
    QString m_sessionId;
    QString m_visitorToken;
    QList<ChatAPI::Message> m_messages;
    QSet<QString> m_knownIds;           // the ids of m_messages, so appending costs only the new messages
    std::vector<std::size_t> m_rowKeys; // each message's content hash, so a reload need not hash them all
    QString m_lastMsgId;
    bool m_closed = false;
    toolkit::TableView* m_table;
    QLineEdit* m_input;
    QPushButton* m_sendBtn;
    QLabel* m_statusLabel;
    NewMessagesMarker* m_newMessages = nullptr; // made with the first rows
    QTimer* m_pollTimer = nullptr;
    SocketPtr m_webSocket;
    std::chrono::milliseconds m_pollInterval = defaultPollInterval;
    // Every pull and session start of the current session is tied to this
    // object; destroying it aborts them, so none outlives the conversation or
    // its session. Sends are not: the visitor's words reach the service.
    std::unique_ptr<QObject> m_requests;
    bool m_destroying = false;
    quint64 m_session = 0; // counts moveOn()
    bool m_backgroundPull = false;
    bool m_pullAgain = false;
    QList<ChatAPI::Message> m_socketMessages; // this turn's, not yet merged
    bool m_socketMergeQueued = false;
};

// "c_", whole seconds since 1970, "_", and the first 8 characters of a new UUID.
QString makeClientMsgId();
