// Folding every batch into the shown list, and keeping it.
#include "MessageHistory.h"

#include <service/Log.h>
#include <storage/SeatStore.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

bool MessageHistory::restore() {
    if (!m_store)
        return false;
    const storage::History& kept = m_store->history();
    if (kept.messages.isEmpty())
        return false;
    qCDebug(lcConnect) << "showing" << kept.messages.size() << "kept messages of session" << kept.sessionId;
    merge(kept.messages, true, Origin::Listing, QString());
    m_rowsRestored = true;
    return true;
}

MessageHistory::Merged MessageHistory::merge(const QList<ChatAPI::Message>& incoming, bool replace,
                                             Origin origin, const QString& sessionId) {
    Merged merged;
    // The first listing over the stored rows: when they were current, nothing moves.
    if (std::exchange(m_rowsRestored, false) && replace && incoming == m_messages) {
        if (!incoming.isEmpty())
            m_lastMsgId = incoming.constLast().id;
        keepRows(sessionId);
        return merged;
    }
    merged.replaced = replace;
    merged.shown = replace ? -1 : m_messages.size();
    if (replace)
        forgetMessages();
    if (!replace || !takeListing(incoming)) {
        // The first copy of an id wins. Appending keeps the shown list (already
        // unique) and checks only the new messages against the known ids.
        for (const ChatAPI::Message& message : incoming) {
            if (m_knownIds.contains(message.id))
                continue;
            m_knownIds.insert(message.id);
            m_messages.append(message);
            m_rowKeys.push_back(qHash(message));
            ++merged.added;
            merged.own = merged.own || message.role == u"visitor"_s;
        }
    }
    // The cursor is the newest message the service has listed: polls then
    // never step over a message that only a socket event or a send skipped.
    if (origin == Origin::Listing && !incoming.isEmpty())
        m_lastMsgId = incoming.constLast().id;
    keepRows(sessionId);
    return merged;
}

bool MessageHistory::takeListing(const QList<ChatAPI::Message>& incoming) {
    // A listing seldom repeats an id; then it is shown as it came, shared
    // rather than copied message by message.
    m_knownIds.reserve(incoming.size());
    m_rowKeys.reserve(static_cast<std::size_t>(incoming.size()));
    for (const ChatAPI::Message& message : incoming) {
        const qsizetype known = m_knownIds.size();
        m_knownIds.insert(message.id);
        if (m_knownIds.size() == known) {
            forgetMessages();
            return false;
        }
        m_rowKeys.push_back(qHash(message));
    }
    m_messages = incoming;
    return true;
}

void MessageHistory::forgetMessages() {
    m_messages.clear();
    m_knownIds.clear();
    m_rowKeys.clear();
}

void MessageHistory::forget() {
    forgetMessages();
    m_lastMsgId.clear();
    m_rowsRestored = false;
    if (m_store)
        m_store->forget();
}

void MessageHistory::keepRows(const QString& sessionId) {
    // Rows belong to a session; the stored ones before a session opens are kept already.
    if (m_store && !sessionId.isEmpty())
        m_store->save(sessionId, m_messages);
}
