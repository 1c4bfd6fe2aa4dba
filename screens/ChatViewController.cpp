// Binding a conversation to its widgets, and the visitor's actions.
#include "ChatViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <toolkit/AlertController.h>
#include <toolkit/TableView.h>

using namespace Qt::Literals::StringLiterals;

ChatViewController::ChatViewController(const QString& agentCode, const QString& seatName, QWidget* parent)
    : ChatViewController(std::make_unique<Conversation>(agentCode, seatName), parent) {}

ChatViewController::ChatViewController(std::unique_ptr<Conversation> conversation, QWidget* parent)
    : toolkit::ViewController(parent)
    , m_conversation(std::move(conversation))
    , m_table(new toolkit::TableView(this))
    , m_input(new QLineEdit(this))
    , m_sendBtn(new QPushButton(this))
    , m_statusLabel(new QLabel(this)) {
    setTitle(m_conversation->seatName());
    bind();
}

ChatViewController::~ChatViewController() {
    m_conversation->disconnect(this);
}

void ChatViewController::bind() {
    Conversation* c = m_conversation.get();
    QObject::connect(c, &Conversation::statusChanged, this, &ChatViewController::showStatus);
    QObject::connect(c, &Conversation::seatNameChanged, this, &ChatViewController::setTitle);
    QObject::connect(c, &Conversation::rowsChanged, this, &ChatViewController::showRows);
    QObject::connect(c, &Conversation::inputChanged, this, &ChatViewController::showInput);
    QObject::connect(c, &Conversation::notice, this, &ChatViewController::showNotice);
    QObject::connect(c, &Conversation::unsent, this, &ChatViewController::showUnsent);
    QObject::connect(c, &Conversation::merged, this, &ChatViewController::merged);
    QObject::connect(c, &Conversation::arrived, this, &ChatViewController::arrived);
    QObject::connect(c, &Conversation::connectFinished, this, &ChatViewController::connectFinished);
    QObject::connect(c, &Conversation::pullFinished, this, &ChatViewController::pullFinished);
    QObject::connect(c, &Conversation::sendFinished, this, &ChatViewController::sendFinished);
    m_statusLabel->setText(c->status());
    showInput();
}

void ChatViewController::showStatus(const QString& text) {
    m_statusLabel->setText(text);
    Q_EMIT statusChanged(text);
}

void ChatViewController::showInput() {
    m_input->setEnabled(m_conversation->acceptsInput());
    m_sendBtn->setEnabled(m_conversation->sendReady());
}

void ChatViewController::showUnsent(const QString& text) {
    // The field keeps what the visitor typed since.
    if (m_input->text().isEmpty())
        m_input->setText(text);
}

void ChatViewController::showNotice(const QString& message) {
    auto* alert = new toolkit::AlertController(u"提示"_s, message, toolkit::AlertController::Style::Alert);
    alert->addAction({u"好"_s, toolkit::AlertAction::Style::Default, {}});
    presentViewController(alert);
}

void ChatViewController::sendTapped() {
    sendCurrent();
}

bool ChatViewController::textFieldShouldReturn() {
    sendCurrent();
    return true;
}

void ChatViewController::sendCurrent() {
    const QString text = m_input->text();
    if (!m_conversation->canSend(text))
        return;
    // Out of the field before the send: one that fails at once hands it back.
    m_input->setText(QString());
    m_conversation->send(text);
}
