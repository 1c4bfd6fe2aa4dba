#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <service/Message.h>
#include <vector>

namespace storage {
class SeatStore;
}

// A conversation's history: the shown messages, the delta cursor
// (`lastMsgId`), the merge keyed by message id, and the seat's store that
// keeps them. It knows nothing of signals; the conversation tells the screen
// what a merge did.
class MessageHistory {
public:
    // A listing (a pull's answer) holds every message up to its last one, so
    // it may move the delta cursor; a socket event or a send's answer can skip
    // messages not yet seen, so it never does.
    enum class Origin { Listing, Single };

    // What one merge did to the list.
    struct Merged {
        bool replaced = false; // the list was shown anew
        bool own = false;      // a visitor's message was added
        qsizetype added = 0;   // messages appended
        qsizetype shown = -1;  // the size of the list before an append; -1 for a replacement
    };

    const QList<ChatAPI::Message>& messages() const { return m_messages; }
    std::size_t rowKey(qsizetype row) const { return m_rowKeys.at(static_cast<std::size_t>(row)); }
    const QString& lastMsgId() const { return m_lastMsgId; }

    void keepIn(std::shared_ptr<storage::SeatStore> store) { m_store = std::move(store); }
    storage::SeatStore* store() const { return m_store.get(); }
    const std::shared_ptr<storage::SeatStore>& sharedStore() const { return m_store; }

    // Shows the stored rows, if any, as a replacing merge; false when there were none.
    bool restore();
    // `merge`: folds `incoming` into the list, or shows it as the whole list
    // (`replace`), keeping the rows for `sessionId` once there is one.
    Merged merge(const QList<ChatAPI::Message>& incoming, bool replace, Origin origin,
                 const QString& sessionId);
    // A new session: the shown and the stored rows and the cursor are forgotten.
    void forget();

private:
    // Shows a listing as the whole list when its ids are unique; else false, with nothing shown.
    bool takeListing(const QList<ChatAPI::Message>& incoming);
    void forgetMessages();
    void keepRows(const QString& sessionId);

    QList<ChatAPI::Message> m_messages;
    QSet<QString> m_knownIds;           // the ids of m_messages, so appending costs only the new messages
    std::vector<std::size_t> m_rowKeys; // each message's content hash, so a reload need not hash them all
    QString m_lastMsgId;
    std::shared_ptr<storage::SeatStore> m_store;
    bool m_rowsRestored = false; // the rows shown are the stored ones
};
