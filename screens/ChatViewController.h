#pragma once

#include "FindIndex.h"

#include <QList>
#include <QString>
#include <chrono>
#include <conversation/Conversation.h>
#include <memory>
#include <service/Message.h>
#include <toolkit/TableViewDataSource.h>
#include <toolkit/ViewController.h>

class FindBar;
class NewMessagesMarker;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWebSocket;

namespace toolkit {
class TableView;
}

// The conversation screen: one Conversation and the widgets that show it,
// bound together. The engine's state and signals are reachable from here as
// well, so that the app and its tests speak to one object per conversation.
class ChatViewController : public toolkit::ViewController, public toolkit::TableViewDataSource {
    Q_OBJECT
public:
    // The seat code is normalised; the seat name is the first title.
    ChatViewController(const QString& agentCode, const QString& seatName, QWidget* parent = nullptr);
    // Shows a conversation that may already be under way.
    explicit ChatViewController(std::unique_ptr<Conversation> conversation, QWidget* parent = nullptr);
    ~ChatViewController() override;

    static inline const QString& statusLoading = Conversation::statusLoading;
    static inline const QString& statusStarting = Conversation::statusStarting;
    static inline const QString& statusConnected = Conversation::statusConnected;
    static inline const QString& statusOffDuty = Conversation::statusOffDuty;
    static inline const QString& statusFailed = Conversation::statusFailed;
    static inline const QString& statusRealtime = Conversation::statusRealtime;
    static inline const QString& statusPolling = Conversation::statusPolling;
    static inline const QString& statusEnded = Conversation::statusEnded;
    static constexpr std::chrono::milliseconds defaultPollInterval = Conversation::defaultPollInterval;

    Conversation& conversation() const { return *m_conversation; }

    // Read access for the app, tests and benchmarks.
    const QString& agentCode() const { return m_conversation->agentCode(); }
    const QString& seatName() const { return m_conversation->seatName(); }
    const QString& sessionId() const { return m_conversation->sessionId(); }
    const QList<ChatAPI::Message>& messages() const { return m_conversation->messages(); }
    const QString& lastMsgId() const { return m_conversation->lastMsgId(); }
    bool isClosed() const { return m_conversation->isClosed(); }
    QTimer* pollTimer() const { return m_conversation->pollTimer(); }
    QWebSocket* webSocket() const { return m_conversation->webSocket(); }
    toolkit::TableView* table() const { return m_table; }
    QLineEdit* input() const { return m_input; }
    QPushButton* sendBtn() const { return m_sendBtn; }
    QLabel* statusLabel() const { return m_statusLabel; }

    // Shorter polling for tests; takes effect at the next start of the channel.
    void setPollInterval(std::chrono::milliseconds interval) { m_conversation->setPollInterval(interval); }

    // The user's actions, callable as the widgets call them.
    void sendTapped();
    bool textFieldShouldReturn();
    void showMenu();
    // Ctrl+F: the find bar over the list, its field focused; Escape closes it.
    void openFind();
    void closeFind();
    bool isFinding() const;
    FindBar* findBar() const { return m_findBar; }

    // The field's placeholder while the conversation takes text, and once it has ended.
    static QString inputPlaceholder();
    static QString endedPlaceholder();

    // toolkit::TableViewDataSource
    int numberOfRows(toolkit::TableView& tableView, int section) override;
    toolkit::TableViewCell* cellForRow(toolkit::TableView& tableView, toolkit::IndexPath indexPath) override;
    std::optional<std::size_t> rowContentKey(toolkit::TableView& tableView,
                                             toolkit::IndexPath indexPath) override;

Q_SIGNALS:
    // The conversation's own, passed on.
    void statusChanged(const QString& text);
    void merged();
    void arrived(const QList<ChatAPI::Message>& messages);
    void connectFinished(bool ok);
    void pullFinished(bool delta, bool ok);
    void sendFinished(bool ok);

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct ChatViewControllerTestAccess;

    // Binds the widgets to the conversation's signals.
    void bind();
    void showNotice(const QString& message);
    void sendCurrent();
    void showStatus(const QString& text);
    void showInput();
    void showUnsent(const QString& text, const QString& clientMsgId);
    void showRows(Conversation::RowsChange change);
    // PageUp, PageDown, Ctrl+Home and Ctrl+End typed in the field move the list.
    bool scrollsByKey(const QKeyEvent& key);

    // Finding (ChatFind.cpp).
    using Hit = FindIndex::Hit;
    void setUpFind();
    // Finds the query again; `moveTo` scrolls to the hit chosen, else the
    // hit shown stays where it is.
    void runFind(bool moveTo);
    void stepFind(int step);
    void showHit(qsizetype index);
    void markHit(qsizetype index);
    std::pair<qsizetype, qsizetype> hitIn(int row) const;

    std::unique_ptr<Conversation> m_conversation;
    toolkit::TableView* m_table;
    QLineEdit* m_input;
    QPushButton* m_sendBtn;
    QLabel* m_statusLabel;
    NewMessagesMarker* m_newMessages = nullptr; // made with the first rows
    FindBar* m_findBar = nullptr;               // made when first opened
    std::unique_ptr<FindIndex> m_findIndex;
    QList<Hit> m_hits;
    qsizetype m_hit = -1;           // the hit shown, in m_hits
    bool m_findRowsChanged = false; // since the index was last brought up to the rows
    // The text a failed send put back into the field, and its client message id.
    QString m_unsentText;
    QString m_unsentId;
};
