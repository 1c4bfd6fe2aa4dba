// Starting or resuming the session, loading its history, handing over to realtime.
#include "Conversation.h"

#include <service/Log.h>
#include <service/Messages.h>
#include <service/Session.h>

void Conversation::connect(bool forceNew) {
    m_started = true;
    stopRealtime();
    moveOn();
    m_closed = false;
    setInput(true);
    setStatus(statusStarting);
    if (forceNew) {
        forgetMessages();
        m_lastMsgId.clear();
        Q_EMIT rowsChanged(RowsChange::Replaced);
    }
    connectTask(forceNew);
}

QCoro::Task<> Conversation::connectTask(bool forceNew) {
    Ticket ticket = this->ticket();
    const ChatAPI::Stopwatch took;
    const auto session = co_await ChatAPI::startSession(m_agentCode, forceNew, m_requests.get());
    if (!ticket.current())
        co_return;
    if (!session) {
        connectFailed(session.error());
        co_return;
    }
    // A reload asked for while starting went to the earlier session.
    moveOn();
    ticket = this->ticket();
    m_sessionId = session->sessionId;
    m_visitorToken = session->visitorToken;
    if (!session->assignedAgent.isEmpty()) {
        m_seatName = session->assignedAgent;
        Q_EMIT seatNameChanged(m_seatName);
    }
    setStatus(session->offline ? statusOffDuty : statusConnected);

    const auto history = co_await ChatAPI::listMessages(m_sessionId, m_visitorToken, {}, m_requests.get());
    if (!ticket.current())
        co_return;
    if (!history) {
        connectFailed(history.error());
        co_return;
    }
    qCDebug(lcConnect) << "session" << m_sessionId << "offline" << session->offline << "history"
                       << history->size() << "in" << took.ms() << "ms";
    merge(*history, true);
    startRealtime();
    Q_EMIT connectFinished(true);
}

// Either step failing ends the attempt; nothing is retried.
void Conversation::connectFailed(const ChatAPI::Error& error) {
    qCDebug(lcConnect) << "failed:" << error.domain << error.code;
    setStatus(statusFailed);
    Q_EMIT notice(error.localizedDescription());
    Q_EMIT connectFinished(false);
}

void Conversation::moveOn() {
    ++m_session;
    m_backgroundPull = false;
    m_pullAgain = false;
    m_socketMessages.clear();
    // The aborted requests' coroutines resume inside this call; their tickets
    // are stale by now, so they end without touching anything.
    m_requests = std::make_unique<QObject>();
}
