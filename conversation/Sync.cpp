// Pulling messages and folding every batch into the shown list.
#include "Conversation.h"

#include <service/Log.h>
#include <service/Messages.h>

using namespace Qt::Literals::StringLiterals;

QCoro::Task<> Conversation::pull(bool delta) {
    assertThread();
    if (m_sessionId.isEmpty())
        co_return;
    const Ticket ticket = this->ticket();
    // Named first: GCC 12 destroys a conditional's temporary inside co_await twice.
    const QString cursor = delta ? m_lastMsgId : QString();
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
    // The first listing over the stored rows: when they were current, nothing moves.
    if (std::exchange(m_rowsRestored, false) && replace && incoming == m_messages) {
        if (!incoming.isEmpty())
            m_lastMsgId = incoming.constLast().id;
        keepRows();
        Q_EMIT rowsChanged(RowsChange::None);
        Q_EMIT merged();
        return;
    }
    qsizetype added = 0;
    bool own = false;
    const qsizetype shown = replace ? -1 : m_messages.size();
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
            ++added;
            own = own || message.role == u"visitor"_s;
        }
    }
    // The cursor is the newest message the service has listed: polls then
    // never step over a message that only a socket event or a send skipped.
    if (origin == Origin::Listing && !incoming.isEmpty())
        m_lastMsgId = incoming.constLast().id;
    keepRows();
    Q_EMIT rowsChanged(replace      ? RowsChange::Replaced
                       : own        ? RowsChange::OwnAdded
                       : added == 0 ? RowsChange::None
                                    : RowsChange::OthersAdded);
    Q_EMIT merged();
    if (shown >= 0 && m_messages.size() > shown)
        Q_EMIT arrived(m_messages.mid(shown));
}

bool Conversation::takeListing(const QList<ChatAPI::Message>& incoming) {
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

void Conversation::forgetMessages() {
    m_messages.clear();
    m_knownIds.clear();
    m_rowKeys.clear();
}

void Conversation::pullInBackground(Trigger trigger) {
    if (!m_backgroundPull) {
        backgroundPulls();
        return;
    }
    if (trigger == Trigger::Frame)
        m_pullAgain = true;
}

QCoro::Task<> Conversation::backgroundPulls() {
    const Ticket ticket = this->ticket();
    m_backgroundPull = true;
    do {
        m_pullAgain = false;
        co_await pull(true);
        // A new session has a slot of its own; this one is no longer ours.
        if (!ticket.current())
            co_return;
    } while (m_pullAgain);
    m_backgroundPull = false;
}
