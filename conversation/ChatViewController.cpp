/*
 * Builds the conversation's widgets and state, shows its status line and notices, and takes it
 * down in a fixed order. Status changes pass through setStatus(), which updates the label and then
 * signals the text it shows.
 */
#include "ChatViewController.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <service/Normalize.h>
#include <toolkit/AlertController.h>
#include <toolkit/TableView.h>

using namespace Qt::Literals::StringLiterals;

// Each suffix brings its own separator, so setStatus() simply appends it: code k9 gives "代号 k9 ·
// 已连接".
const QString ChatViewController::statusLoading = u" · 连接中…"_s;
const QString ChatViewController::statusStarting = u" · 创建会话…"_s;
const QString ChatViewController::statusConnected = u" · 已连接"_s;
const QString ChatViewController::statusOffDuty = u" · 非工作时间可留言"_s;
const QString ChatViewController::statusFailed = u" · 连接失败"_s;
const QString ChatViewController::statusRealtime = u" · 实时已连接"_s;
const QString ChatViewController::statusPolling = u" · 轮询中"_s;
const QString ChatViewController::statusEnded = u" · 会话已结束"_s;

ChatViewController::ChatViewController(const QString& agentCode, const QString& seatName, QWidget* parent)
    : toolkit::ViewController(parent)
    , m_agentCode(ChatAPI::normalize(agentCode))
    , m_seatName(seatName)
    , m_table(new toolkit::TableView(this))
    , m_input(new QLineEdit(this))
    , m_sendBtn(new QPushButton(this))
    , m_statusLabel(new QLabel(this))
    , m_requests(std::make_unique<QObject>()) {
    setTitle(m_seatName);
}

ChatViewController::~ChatViewController() {
    // Must come before the reset: aborted requests resume their coroutines inside it, while a
    // QPointer to this object is still set, and only this flag makes alive() false.
    m_destroying = true;
    m_requests.reset();
    stopRealtime();
}

void ChatViewController::setStatus(const QString& suffix) {
    m_statusLabel->setText(u"代号 "_s + m_agentCode + suffix);
    Q_EMIT statusChanged(m_statusLabel->text());
}

void ChatViewController::showNotice(const QString& message) {
    auto* alert = new toolkit::AlertController(u"提示"_s, message, toolkit::AlertController::Style::Alert);
    alert->addAction({u"好"_s, toolkit::AlertAction::Style::Default, {}});
    presentViewController(alert);
}

QString makeClientMsgId() {
    // Gives for example c_1767225600_1A2B3C4D. The first 8 characters of a UUID end before its
    // first dash, so they are all hex digits, and they alone tell apart ids made within the same
    // second.
    return u"c_"_s + QString::number(QDateTime::currentSecsSinceEpoch()) + u'_' +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}
