// Sending the visitor's text.
#include "ChatViewController.h"

#include <QLineEdit>
#include <QPushButton>
#include <service/Log.h>
#include <service/Messages.h>

using namespace Qt::Literals::StringLiterals;

void ChatViewController::sendTapped() {
    sendCurrent();
}

bool ChatViewController::textFieldShouldReturn() {
    sendCurrent();
    return true;
}

void ChatViewController::sendCurrent() {
    if (m_closed || m_sessionId.isEmpty())
        return;
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    m_input->setText(QString());
    m_sendBtn->setEnabled(false);
    sendTask(text, makeClientMsgId());
}

QCoro::Task<> ChatViewController::sendTask(QString text, QString clientMsgId) {
    const Ticket ticket = this->ticket();
    // Tied to no context: closing the conversation right after sending must not
    // lose the words. The time-out bounds the request; only its outcome is
    // skipped once the conversation or its session is gone.
    const ChatAPI::Stopwatch took;
    const auto sent = co_await ChatAPI::sendText(m_sessionId, m_visitorToken, text, clientMsgId);
    if (!ticket.current())
        co_return;
    m_sendBtn->setEnabled(!m_closed);
    qCDebug(lcSend) << clientMsgId << ChatAPI::outcome(sent) << "in" << took.ms() << "ms";
    if (sent) {
        merge(*sent, false, Origin::Single);
        Q_EMIT sendFinished(true);
        co_return;
    }
    // Nothing the visitor wrote is lost: it goes back unless they typed anew.
    if (m_input->text().isEmpty())
        m_input->setText(text);
    const QString message = sent.error().localizedDescription();
    showNotice(message);
    if (message.contains(u"会话已结束"_s))
        onClosed();
    Q_EMIT sendFinished(false);
}
