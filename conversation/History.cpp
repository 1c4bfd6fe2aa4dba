// The seat's kept history: shown at once, and kept after every merge.
#include "Conversation.h"

#include <service/Log.h>
#include <storage/SeatStore.h>

void Conversation::keepHistoryIn(std::shared_ptr<storage::SeatStore> store) {
    assertThread();
    Q_ASSERT_X(!m_started, "Conversation::keepHistoryIn", "called after start()");
    m_store = std::move(store);
}

void Conversation::restoreHistory() {
    if (!m_store)
        return;
    const storage::History& kept = m_store->history();
    if (kept.messages.isEmpty())
        return;
    qCDebug(lcConnect) << "showing" << kept.messages.size() << "kept messages of session" << kept.sessionId;
    merge(kept.messages, true);
    m_rowsRestored = true;
}

void Conversation::keepRows() {
    // Rows belong to a session; the stored ones before a session opens are kept already.
    if (m_store && !m_sessionId.isEmpty())
        m_store->save(m_sessionId, m_messages);
}
