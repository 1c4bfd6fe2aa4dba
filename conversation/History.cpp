// The seat's kept history: shown at once, kept after every merge, and the
// sends an earlier run left unanswered.
#include "Conversation.h"

#include <QStringList>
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
    m_restoredSends = m_store->takeRestored();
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

void Conversation::sendRestored() {
    if (m_restoredSends.isEmpty())
        return;
    // The service stores a client message id once: sent again under it, a
    // send that had arrived is not doubled. A send to another session is the
    // visitor's to send again, or not.
    QStringList drafts;
    for (const storage::Unsent& unsent : std::exchange(m_restoredSends, {})) {
        if (unsent.sessionId == m_sessionId && !isClosed()) {
            qCDebug(lcSend) << "sending again" << unsent.clientMsgId;
            startSend(unsent.text, unsent.clientMsgId);
        } else {
            drafts << unsent.text;
            m_store->settle(unsent.clientMsgId);
        }
    }
    if (!drafts.isEmpty())
        Q_EMIT unsent(drafts.join(u' '), QString());
}
