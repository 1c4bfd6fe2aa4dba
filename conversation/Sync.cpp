// Pulling messages, and telling the screen what each merge did.
#include "Conversation.h"

#include <service/Log.h>
#include <service/Messages.h>

using namespace Qt::Literals::StringLiterals;

// Fetches messages, merges them into m_history and signals what changed. A delta pull passes the
// last known id as cursor; a full one replaces the history, and only its failure raises a notice.
// An answer for a session left meanwhile is dropped without pullFinished. Background pulls run one
// at a time, in a loop guarded by m_pulls.
QCoro::Task<> Conversation::pull(bool delta) {
    assertThread();
    if (m_sessionId.isEmpty())
        co_return;
    const Ticket ticket = this->ticket();
    // Named first: GCC 12 destroys a conditional's temporary inside co_await twice.
    const QString cursor = delta ? m_history.lastMsgId() : QString();
    const ChatAPI::Stopwatch took;
    const auto result =
        co_await ChatAPI::listMessages(m_client, m_sessionId, m_visitorToken, cursor, m_requests.get());
    if (!ticket.current())
        co_return;
    qCDebug(lcSync) << (delta ? "delta" : "full") << "pull after" << cursor << ChatAPI::outcome(result)
                    << (result ? result->size() : 0) << "messages in" << took.ms() << "ms";
    if (result)
        merge(*result, !delta);
    else if (!delta)
        Q_EMIT notice(kindOf(result.error()), result.error());
    Q_EMIT pullFinished(delta, result.has_value());
}

void Conversation::merge(const QList<ChatAPI::Message>& incoming, bool replace, Origin origin) {
    const MessageHistory::Merged done = m_history.merge(incoming, replace, origin, m_sessionId);
    // The first match wins: a replacing merge reports Replaced even when it also added rows.
    Q_EMIT rowsChanged(done.replaced     ? RowsChange::Replaced
                       : done.own        ? RowsChange::OwnAdded
                       : done.added == 0 ? RowsChange::None
                                         : RowsChange::OthersAdded);
    Q_EMIT merged();
    // With five messages and shown at 3, arrived carries the last two; a negative shown announces
    // nothing.
    if (done.shown >= 0 && messages().size() > done.shown)
        Q_EMIT arrived(messages().mid(done.shown));
}

void Conversation::pullInBackground(Trigger trigger) {
    if (m_pulls == Pulls::Idle) {
        backgroundPulls();
        return;
    }
    // The running pull may have missed what this frame announces, so one more round follows,
    // however many frames come; a tick is simply dropped.
    if (trigger == Trigger::Frame)
        m_pulls = Pulls::Again;
}

QCoro::Task<> Conversation::backgroundPulls() {
    const Ticket ticket = this->ticket();
    do {
        // Reset each round, so only frames that come during this pull cause another.
        m_pulls = Pulls::Running;
        co_await pull(true);
        // A new session has a slot of its own; this one is no longer ours.
        if (!ticket.current())
            co_return;
    } while (m_pulls == Pulls::Again);
    m_pulls = Pulls::Idle;
}
