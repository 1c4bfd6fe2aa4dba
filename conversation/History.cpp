// The seat's kept history shown at once, and the sends an earlier run left
// unanswered.
#include "Conversation.h"

#include <QStringList>
#include <service/Log.h>
#include <storage/SeatStore.h>

void Conversation::keepHistoryIn(std::shared_ptr<storage::SeatStore> store) {
    assertThread();
    Q_ASSERT_X(!isStarted(), "Conversation::keepHistoryIn", "called after start()");
    m_history.keepIn(std::move(store));
}

void Conversation::restoreHistory() {
    if (!m_history.store())
        return;
    m_restoredSends = m_history.store()->takeRestored();
    if (!m_history.restore())
        return;
    Q_EMIT rowsChanged(RowsChange::Replaced);
    Q_EMIT merged();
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
            m_history.store()->settle(unsent.clientMsgId);
        }
    }
    if (!drafts.isEmpty())
        Q_EMIT unsent(drafts.join(u' '), QString());
}
