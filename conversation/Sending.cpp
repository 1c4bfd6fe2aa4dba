// Sending the visitor's text.
#include "Conversation.h"

#include <service/Client.h>
#include <service/Log.h>
#include <service/Messages.h>
#include <storage/SeatStore.h>

bool Conversation::canSend(const QString& text) const {
    return !isClosed() && !m_sessionId.isEmpty() && !text.trimmed().isEmpty();
}

bool Conversation::send(const QString& text, const QString& clientMsgId) {
    assertThread();
    if (!canSend(text))
        return false;
    const QString words = text.trimmed();
    const QString id = clientMsgId.isEmpty() ? m_givenBack.value(words) : clientMsgId;
    m_givenBack.clear();
    startSend(words, id.isEmpty() ? makeClientMsgId() : id);
    return true;
}

void Conversation::giveBack(const QString& text, const QString& clientMsgId) {
    // The first copy of the same words keeps its id.
    if (!clientMsgId.isEmpty() && !m_givenBack.contains(text))
        m_givenBack.insert(text, clientMsgId);
    Q_EMIT unsent(text, clientMsgId);
}

void Conversation::startSend(const QString& text, const QString& clientMsgId) {
    setInput(false);
    sendTask(text, clientMsgId);
}

QCoro::Task<> Conversation::sendTask(QString text, QString clientMsgId) {
    const Ticket ticket = this->ticket();
    // In the outbox until answered: a send the application's end cuts off
    // goes again, under its id, at the seat's next start.
    const std::shared_ptr<storage::SeatStore> store = m_history.sharedStore();
    if (store)
        store->hold({m_sessionId, clientMsgId, text});
    ChatAPI::Client& client = m_client;
    // Tied to no context: closing the conversation right after sending must not
    // lose the words. The time-out bounds the request; only its outcome is
    // skipped once the conversation is gone.
    const ChatAPI::Stopwatch took;
    const auto sent = co_await ChatAPI::sendText(m_client, m_sessionId, m_visitorToken, text, clientMsgId);
    // Without an answer, with the conversation gone or the application ending,
    // nobody is there to give the text back to: it stays in the outbox.
    const bool answered = sent || sent.error().isService();
    const bool cutOff = !answered && (!alive(ticket.self) || client.isFinishing());
    if (store && !cutOff)
        store->settle(clientMsgId);
    if (!alive(ticket.self))
        co_return;
    // The visitor may have started a new session meanwhile. The outcome is
    // still theirs to know, but it belongs to the session the text went to:
    // that one's answer is not merged, and its end closes nothing now.
    const bool current = ticket.current();
    if (current)
        setInput(!isClosed());
    qCDebug(lcSend) << clientMsgId << ChatAPI::outcome(sent) << "in" << took.ms() << "ms"
                    << (current ? "" : "for a session left since");
    if (sent) {
        if (current)
            merge(*sent, false, Origin::Single);
        Q_EMIT sendFinished(true);
        co_return;
    }
    if (cutOff && store) {
        Q_EMIT sendFinished(false);
        co_return;
    }
    // Nothing the visitor wrote is lost.
    giveBack(text, clientMsgId);
    const ErrorKind kind = kindOf(sent.error());
    Q_EMIT notice(kind, sent.error());
    if (current && kind == ErrorKind::SessionEnded)
        onClosed();
    Q_EMIT sendFinished(false);
}
