#include "Conversation.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <service/Normalize.h>

using namespace Qt::Literals::StringLiterals;

const QString Conversation::statusLoading = u" · 连接中…"_s;
const QString Conversation::statusStarting = u" · 创建会话…"_s;
const QString Conversation::statusConnected = u" · 已连接"_s;
const QString Conversation::statusOffDuty = u" · 非工作时间可留言"_s;
const QString Conversation::statusFailed = u" · 连接失败"_s;
const QString Conversation::statusRealtime = u" · 实时已连接"_s;
const QString Conversation::statusPolling = u" · 轮询中"_s;
const QString Conversation::statusEnded = u" · 会话已结束"_s;

Conversation::Conversation(const QString& agentCode, const QString& seatName, QObject* parent)
    : QObject(parent)
    , m_agentCode(ChatAPI::normalize(agentCode))
    , m_seatName(seatName)
    , m_status(u"代号 "_s + m_agentCode + statusLoading)
    , m_requests(std::make_unique<QObject>()) {}

Conversation::~Conversation() {
    m_destroying = true;
    m_requests.reset();
    stopRealtime();
}

void Conversation::start() {
    if (m_started)
        return;
    setStatus(statusLoading);
    connect(false);
}

void Conversation::setStatus(const QString& suffix) {
    m_status = u"代号 "_s + m_agentCode + suffix;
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
