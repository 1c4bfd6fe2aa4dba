#pragma once

#include "FindIndex.h"

#include <QList>
#include <QString>
#include <chrono>
#include <conversation/Conversation.h>
#include <memory>
#include <optional>
#include <service/Error.h>
#include <service/Message.h>
#include <toolkit/EmojiLabel.h>
#include <toolkit/TableViewDataSource.h>
#include <toolkit/ViewController.h>

class FindBar;
class NewMessagesMarker;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ChatAPI {
class Client;
}

namespace toolkit {
class Announcer;
class TableView;
} // namespace toolkit

// The conversation screen: one Conversation and the widgets that show it,
// bound together. The conversation's state and its names (agentCode,
// messages, lastMsgId, closed …) are the engine's, reached through
// conversation(); this class turns them into what the visitor sees.
class ChatViewController : public toolkit::ViewController, public toolkit::TableViewDataSource {
    Q_OBJECT
public:
    // A new conversation with a seat, through `client`, which outlives the
    // screen. The seat code is normalised; the seat name is the first title.
    ChatViewController(ChatAPI::Client& client, const QString& agentCode, const QString& seatName,
                       QWidget* parent = nullptr);
    // Shows a conversation that may already be under way.
    explicit ChatViewController(std::unique_ptr<Conversation> conversation, QWidget* parent = nullptr);
    ~ChatViewController() override;

    Conversation& conversation() const { return *m_conversation; }

    toolkit::TableView* table() const { return m_table; }
    QLineEdit* input() const { return m_input; }
    QPushButton* sendBtn() const { return m_sendBtn; }
    QLabel* statusLabel() const { return m_statusLabel; }

    // Puts a kept draft into the empty field once the field holds the focus,
    // so that a screen reader hears the focus before the text.
    void restoreDraft(const QString& text);

    // The user's actions, callable as the widgets call them.
    void sendTapped();
    bool textFieldShouldReturn();
    void showMenu();
    // Ctrl+Shift+C: the whole conversation onto the clipboard as text, a
    // message a line with its author and time.
    void copyConversation();
    // Ctrl+F: the find bar over the list, its field focused; Escape closes it.
    void openFind();
    void closeFind();
    bool isFinding() const;
    FindBar* findBar() const { return m_findBar; }

    // Who wrote a message, as a screen reader says it ("我" for the visitor).
    static QString spokenAuthor(const ChatAPI::Message& message);
    // What a screen reader hears when messages arrive, the visitor's own left out;
    // empty when none of them is another's.
    static QString arrivalAnnouncement(const QList<ChatAPI::Message>& messages);
    // Says the latest announcement, for tests; empty before the first.
    QString lastAnnouncement() const;

    // The field's placeholder while the conversation takes text, and once it has ended.
    static QString inputPlaceholder();
    static QString endedPlaceholder();
    // What the notice alert says of a failure.
    static QString noticeText(const ChatAPI::Error& error);

    // toolkit::TableViewDataSource
    int numberOfRows(toolkit::TableView& tableView, int section) override;
    toolkit::TableViewCell* cellForRow(toolkit::TableView& tableView, toolkit::IndexPath indexPath) override;
    std::optional<std::size_t> rowContentKey(toolkit::TableView& tableView,
                                             toolkit::IndexPath indexPath) override;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend struct ChatViewControllerTestAccess;

    // Binds the widgets to the conversation's signals.
    void bind();
    void showNotice(const QString& message);
    void applyDraft();
    // The focus's resting place once the field takes no text: the list.
    void restoreFocusAfterInput();
    void sendCurrent();
    void showStatus(Conversation::Status status);
    // Announcements (ChatAnnounce.cpp): said while the window is active,
    // without moving the focus; an inactive window has the desktop's
    // notifications instead.
    void announce(const QString& text, const QString& topic = {});
    void announceArrived(const QList<ChatAPI::Message>& messages);
    void announceStatus(Conversation::Status status);
    void announceListing(Conversation::RowsChange change);
    void showInput();
    void showUnsent(const QString& text);
    void showRows(Conversation::RowsChange change);
    // PageUp, PageDown, Ctrl+Home and Ctrl+End typed in the field move the list.
    bool scrollsByKey(const QKeyEvent& key);
    // A file dragged over the screen or the field: taken, so that its drop
    // can be refused in words rather than typed in as a path.
    bool refusesFile(QEvent* event);

    void setUpCopy();

    // Finding (ChatFind.cpp).
    using Hit = FindIndex::Hit;
    void setUpFind();
    // Finds the query again; `moveTo` scrolls to the hit chosen, else the
    // hit shown stays where it is.
    void runFind(bool moveTo);
    void stepFind(int step);
    // Folds rows into the find index, at most `maxNewRows`; true once it has caught up.
    bool indexForFind(qsizetype maxNewRows);
    void showHit(const Hit& hit, qsizetype rank);
    void markHit(const std::optional<Hit>& hit, qsizetype rank = -1);
    std::pair<qsizetype, qsizetype> hitIn(int row) const;

    std::unique_ptr<Conversation> m_conversation;
    toolkit::TableView* m_table;
    QLineEdit* m_input;
    QPushButton* m_sendBtn;
    toolkit::EmojiLabel* m_statusLabel;
    NewMessagesMarker* m_newMessages = nullptr; // made with the first rows
    FindBar* m_findBar = nullptr;               // made when first opened
    std::unique_ptr<FindIndex> m_findIndex;
    QTimer* m_findIndexing = nullptr; // folds a long history a slice per turn while the bar stands empty
    QString m_needle;                 // the query, folded
    std::optional<Hit> m_hit;         // the hit shown
    qsizetype m_hitRank = -1;         // its place among the hits
    qsizetype m_hitCount = 0;
    bool m_findRowsChanged = false;                   // since the index was last brought up to the rows
    QString m_findText;                               // an attachment notice, worded for the index
    QString m_draft;                                  // waiting for the first appearance
    toolkit::Announcer* m_announcer = nullptr;        // made with the view
    std::optional<Conversation::Status> m_statusSaid; // the status announced last
    bool m_greetNext = false;                         // a new session's first listing is said
};
