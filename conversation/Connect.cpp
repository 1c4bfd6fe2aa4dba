// Starting or resuming the session, loading its history, handing over to realtime.
#include "AfterUpdates.h"
#include "Conversation.h"

#include <service/Client.h>
#include <service/HeadStart.h>
#include <service/Log.h>
#include <service/Messages.h>
#include <service/Opening.h>
#include <service/Request.h>
#include <service/Session.h>
#include <storage/SeatStore.h>

void Conversation::connectSession(bool forceNew) {
    assertThread();
    m_phase = Phase::Starting;
    stopRealtime();
    moveOn();
    setInput(true);
    setStatus(Status::Starting);
    if (forceNew) {
        m_history.forget();
        Q_EMIT rowsChanged(RowsChange::Replaced);
    }
    // A launch link's seat may have been opened already, away from the GUI thread.
    const auto opened = [this](ChatAPI::Opening opening) { connectTask(false, std::move(opening)); };
    if (ChatAPI::HeadStart* ahead = m_client.headStart();
        !forceNew && ahead && ahead->take(m_agentCode, m_requests.get(), opened))
        return;
    connectTask(forceNew, std::nullopt);
}

QCoro::Task<> Conversation::connectTask(bool forceNew, std::optional<ChatAPI::Opening> ahead) {
    Ticket ticket = this->ticket();
    const ChatAPI::Stopwatch took;
    ChatAPI::Opening opening;
    if (ahead) {
        opening = std::move(*ahead);
        if (opening.session)
            ticket = sessionStarted(*opening.session);
    } else {
        // `ticket` lives in this frame, suspended until the opening is done.
        const auto started = [&ticket](const ChatAPI::Session& session) -> QObject* {
            if (!ticket.current())
                return nullptr;
            ticket = ticket.self->sessionStarted(session);
            return ticket.self->m_requests.get();
        };
        opening = co_await ChatAPI::openSession(m_client, m_client.deviceFp(), m_agentCode, forceNew,
                                                m_requests.get(), started);
    }
    if (!ticket.current() || (opening.session && !opening.history))
        co_return;
    const auto& session = opening.session;
    if (!session) {
        connectFailed(session.error());
        co_return;
    }
    const auto& history = *opening.history;
    if (!history) {
        connectFailed(history.error());
        co_return;
    }
    qCDebug(lcConnect) << "session" << m_sessionId << "offline" << session->offline << "history"
                       << history->size() << "in" << took.ms() << "ms";
    merge(*history, true);
    // A send may have met the session's end while the history was on its way.
    if (!isClosed()) {
        startRealtime();
        sendRestored();
    }
    // The worker's connections went with it: this thread's own are opened
    // now, so that the first send and poll find them ready.
    if (ahead)
        callAfterUpdates(this, [this] { m_client.warmUp(); });
    if (!isClosed())
        m_phase = Phase::Open;
    Q_EMIT connectFinished(true);
}

Conversation::Ticket Conversation::sessionStarted(const ChatAPI::Session& session) {
    // A reload asked for while starting went to the earlier session.
    moveOn();
    m_phase = Phase::Listing;
    m_sessionId = session.sessionId;
    m_visitorToken = session.visitorToken;
    if (!session.assignedAgent.isEmpty()) {
        m_seatName = session.assignedAgent;
        Q_EMIT seatNameChanged(m_seatName);
    }
    setStatus(session.offline ? Status::OffDuty : Status::Connected);
    return ticket();
}

// Either step failing ends the attempt; nothing is retried.
void Conversation::connectFailed(const ChatAPI::Error& error) {
    qCDebug(lcConnect) << "failed:" << error.domain() << error.code;
    setStatus(Status::Failed);
    Q_EMIT notice(kindOf(error), error);
    if (!isClosed())
        m_phase = Phase::Failed;
    Q_EMIT connectFinished(false);
}

void Conversation::moveOn() {
    ++m_session;
    m_pulls = Pulls::Idle;
    m_socketMessages.clear();
    // The aborted requests' coroutines resume inside this call; their tickets
    // are stale by now, so they end without touching anything.
    m_requests = std::make_unique<QObject>();
}
