#include "Conversation.h"

#include "LiveChannel.h"

#include <QDateTime>
#include <QThread>
#include <QUuid>
#include <service/Client.h>
#include <service/Normalize.h>
#include <storage/SeatStore.h>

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

QString makeClientMsgId() {
    return u"c_"_s + QString::number(QDateTime::currentSecsSinceEpoch()) + u'_' +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}
