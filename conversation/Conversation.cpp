#include "Conversation.h"

#include "AfterUpdates.h"
#include "LiveChannel.h"

#include <QDateTime>
#include <QStringList>
#include <QThread>
#include <QUuid>
#include <service/Client.h>
#include <service/HeadStart.h>
#include <service/Log.h>
#include <service/Messages.h>
#include <service/Normalize.h>
#include <service/Opening.h>
#include <service/Request.h>
#include <service/Session.h>
#include <storage/SeatStore.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

Conversation::Conversation(ChatAPI::Client& client, const QString& agentCode, const QString& seatName,
                           QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_agentCode(ChatAPI::normalize(agentCode))
    , m_seatName(seatName)
    , m_channel(std::make_unique<LiveChannel>(client, defaultPollInterval, this))
    , m_requests(std::make_unique<QObject>()) {
    Q_ASSERT_X(client.thread() == thread(), "Conversation", "made on another thread than its client's");
    bindChannel();
}

Conversation::~Conversation() {
    assertThread();
    m_destroying = true;
    m_requests.reset();
    stopRealtime();
    // An earlier run's sends not dealt with wait for the seat's next conversation.
    if (m_history.store() && !m_restoredSends.isEmpty())
        m_history.store()->giveBack(m_restoredSends);
}

void Conversation::assertThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "Conversation",
               "used from a thread it does not belong to");
}

Conversation::ErrorKind Conversation::kindOf(const ChatAPI::Error& error) {
    // The service says so only in its own words (never ours, nor a
    // translation of them); they are the one sign there is.
    if (error.message.contains(u"会话已结束"_s))
        return ErrorKind::SessionEnded;
    return error.isService() ? ErrorKind::Service : ErrorKind::Transport;
}

void Conversation::start() {
    assertThread();
    if (isStarted())
        return;
    setStatus(Status::Loading);
    restoreHistory();
    connectSession(false);
}

void Conversation::setStatus(Status status) {
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

void Conversation::setInput(bool sendReady) {
    m_sendReady = sendReady;
    Q_EMIT inputChanged();
}

// At second 1700000000, a UUID beginning 3f2a9c1b- gives "c_1700000000_3F2A9C1B"; the 8 characters
// end just before the UUID's first hyphen.
QString makeClientMsgId() {
    return u"c_"_s + QString::number(QDateTime::currentSecsSinceEpoch()) + u'_' +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}

// Starting or resuming the session, loading its history, handing over to realtime.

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

// The seat's kept history shown at once, and the sends an earlier run left
// unanswered.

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

// Pulling messages, and telling the screen what each merge did.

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
    Q_EMIT rowsChanged(done.replaced     ? RowsChange::Replaced
                       : done.own        ? RowsChange::OwnAdded
                       : done.added == 0 ? RowsChange::None
                                         : RowsChange::OthersAdded);
    Q_EMIT merged();
    if (done.shown >= 0 && messages().size() > done.shown)
        Q_EMIT arrived(messages().mid(done.shown));
}

void Conversation::pullInBackground(Trigger trigger) {
    if (m_pulls == Pulls::Idle) {
        backgroundPulls();
        return;
    }
    if (trigger == Trigger::Frame)
        m_pulls = Pulls::Again;
}

QCoro::Task<> Conversation::backgroundPulls() {
    const Ticket ticket = this->ticket();
    do {
        m_pulls = Pulls::Running;
        co_await pull(true);
        // A new session has a slot of its own; this one is no longer ours.
        if (!ticket.current())
            co_return;
    } while (m_pulls == Pulls::Again);
    m_pulls = Pulls::Idle;
}

// What the live channel brings, and the end of a session.

void Conversation::bindChannel() {
    LiveChannel* channel = m_channel.get();
    QObject::connect(channel, &LiveChannel::modeChanged, this, [this](LiveChannel::Mode mode) {
        setStatus(mode == LiveChannel::Mode::Realtime ? Status::Realtime : Status::Polling);
    });
    QObject::connect(channel, &LiveChannel::tick, this, [this] { pullInBackground(Trigger::Tick); });
    QObject::connect(channel, &LiveChannel::pullAsked, this, [this] { pullInBackground(Trigger::Frame); });
    QObject::connect(channel, &LiveChannel::sessionClosed, this, &Conversation::onClosed);
    QObject::connect(channel, &LiveChannel::messageArrived, this, [this](const ChatAPI::Message& message) {
        m_socketMessages.append(message);
        // A flood must not reload and scroll the table once per frame.
        if (!m_socketMergeQueued) {
            m_socketMergeQueued = true;
            QMetaObject::invokeMethod(this, &Conversation::mergeSocketMessages, Qt::QueuedConnection);
        }
    });
}

void Conversation::startRealtime() {
    m_channel->start(m_sessionId, m_visitorToken);
}

void Conversation::stopRealtime() {
    m_channel->stop();
}

void Conversation::setPollInterval(std::chrono::milliseconds interval) {
    m_channel->setPollInterval(interval);
}

void Conversation::handleWs(const QString& text) {
    m_channel->receive(text);
}

void Conversation::mergeSocketMessages() {
    m_socketMergeQueued = false;
    // Empty when the conversation moved on to another session meanwhile.
    if (!m_socketMessages.isEmpty())
        merge(std::exchange(m_socketMessages, {}), false, Origin::Single);
}

void Conversation::onClosed() {
    m_phase = Phase::Ended;
    setInput(false);
    setStatus(Status::Ended);
    stopRealtime();
}

// Sending the visitor's text.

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
