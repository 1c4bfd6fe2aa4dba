// Binding a conversation to its widgets, and the visitor's actions.
#include "ChatViewController.h"

#include "StatusText.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <service/Config.h>
#include <toolkit/AlertController.h>
#include <toolkit/FocusRingButton.h>
#include <toolkit/TableView.h>

using namespace Qt::Literals::StringLiterals;

ChatViewController::ChatViewController(ChatAPI::Client& client, const QString& agentCode,
                                       const QString& seatName, QWidget* parent)
    : ChatViewController(std::make_unique<Conversation>(client, agentCode, seatName), parent) {}

ChatViewController::ChatViewController(std::unique_ptr<Conversation> conversation, QWidget* parent)
    : toolkit::ViewController(parent)
    , m_conversation(std::move(conversation))
    , m_table(new toolkit::TableView(this))
    , m_input(new QLineEdit(this))
    , m_sendBtn(new toolkit::FocusRingButton(this))
    , m_statusLabel(new toolkit::EmojiLabel(this)) {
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
    // Every kind of failure shows its text in the notice alert; an ended
    // session also closes the conversation, which the engine does itself.
    QObject::connect(
        c, &Conversation::notice, this,
        [this](Conversation::ErrorKind, const ChatAPI::Error& error) { showNotice(noticeText(error)); });
    QObject::connect(c, &Conversation::unsent, this, [this](const QString& text) { showUnsent(text); });
    QObject::connect(c, &Conversation::arrived, this, &ChatViewController::announceArrived);
    QObject::connect(c, &Conversation::rowsChanged, this, &ChatViewController::announceListing);
    showStatus(c->status());
    showInput();
}

void ChatViewController::showStatus(Conversation::Status status) {
    m_statusLabel->setText(statusText(m_conversation->agentCode(), status));
    announceStatus(status);
}

void ChatViewController::showInput() {
    const bool open = m_conversation->acceptsInput();
    // Off the field before it is disabled: else the focus passes through the
    // button on its way, and a screen reader says each stop.
    if (!open && (m_input->hasFocus() || m_sendBtn->hasFocus()))
        restoreFocusAfterInput();
    // A greyed field says why, and where the way on is, over a draft too
    // (its placeholder is set before it greys, for the cover to read); the
    // field also says it as its tip and to a reader.
    m_input->setPlaceholderText(open ? inputPlaceholder() : endedPlaceholder());
    m_input->setEnabled(open);
    m_sendBtn->setEnabled(m_conversation->sendReady());
    m_input->setToolTip(open ? QString() : endedPlaceholder());
    m_input->setAccessibleDescription(open ? QString() : endedPlaceholder());
}

QString ChatViewController::inputPlaceholder() {
    return tr("输入消息");
}

QString ChatViewController::endedPlaceholder() {
    return tr("会话已结束，可在“菜单”中开始新会话");
}

QString ChatViewController::noticeText(const ChatAPI::Error& error) {
    // The service's words and the network layer's are shown as they came.
    if (error.hasMessage)
        return error.message;
    if (!error.isService())
        return tr("回答超过 %1 MiB，未能读取").arg(ChatAPI::maxAnswerBytes / (qint64{1024} * 1024));
    // A refused session start is code 1; any other code is the HTTP status.
    if (error.code == 1)
        return tr("无法创建会话");
    return tr("请求失败 %1").arg(error.code);
}

void ChatViewController::showUnsent(const QString& text) {
    // The field keeps what the visitor typed since.
    if (m_input->text().isEmpty())
        m_input->setText(text);
}

void ChatViewController::restoreFocusAfterInput() {
    if (m_table->isVisible())
        m_table->setFocus(Qt::OtherFocusReason);
}

void ChatViewController::restoreDraft(const QString& text) {
    m_draft = text;
    if (m_input->hasFocus())
        applyDraft();
}

void ChatViewController::viewDidAppear(bool animated) {
    toolkit::ViewController::viewDidAppear(animated);
    applyDraft();
}

void ChatViewController::applyDraft() {
    if (m_draft.isEmpty())
        return;
    restoreFocus();
    if (m_input->text().isEmpty())
        m_input->setText(m_draft);
    m_draft.clear();
}

void ChatViewController::showNotice(const QString& message) {
    auto* alert = new toolkit::AlertController(tr("提示"), message, toolkit::AlertController::Style::Alert);
    alert->addAction({tr("好"), toolkit::AlertAction::Style::Default, {}});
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
    // The engine sends the words of a failed send again under their id.
    m_input->setText(QString());
    m_conversation->send(text);
}

namespace {

// Text a key would type: not a shortcut, not a control key.
bool typesText(const QKeyEvent& key) {
    return !key.text().isEmpty() && key.text().front().isPrint() &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

// Keys that no widget of the screen took (the list, the send button and the
// screen itself take no text): typing goes into the field (the find field
// while finding), wherever the focus was, as in a messenger.
void ChatViewController::keyPressEvent(QKeyEvent* event) {
    QWidget* field = firstResponder();
    if (event->key() == Qt::Key_Escape && m_table->focusedRow() >= 0) {
        restoreFocus();
        return;
    }
    if (typesText(*event) && field && field->isEnabled() && field->isVisible() &&
        !presentedViewController()) {
        field->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(field, event);
        return;
    }
    toolkit::ViewController::keyPressEvent(event);
}

// The list's keys for reading work from the field (and the find field),
// which keeps the focus.
bool ChatViewController::scrollsByKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const int rows = m_table->numberOfRows();
    if (modifiers == Qt::NoModifier && key.key() == Qt::Key_PageUp) {
        m_table->scrollByPages(-1);
        return true;
    }
    if (modifiers == Qt::NoModifier && key.key() == Qt::Key_PageDown) {
        m_table->scrollByPages(1);
        return true;
    }
    if (modifiers == Qt::ControlModifier && key.key() == Qt::Key_Home) {
        if (rows > 0)
            m_table->scrollToRow({0, 0}, toolkit::ScrollPosition::Top, false);
        return true;
    }
    if (modifiers == Qt::ControlModifier && key.key() == Qt::Key_End) {
        if (rows > 0)
            m_table->scrollToRow({0, rows - 1}, toolkit::ScrollPosition::Bottom, false);
        return true;
    }
    return false;
}

bool ChatViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == firstResponder() && event->type() == QEvent::KeyPress &&
        scrollsByKey(*static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == m_input && refusesFile(event))
        return true;
    // Up from the field reads the messages, from the newest; Escape comes back.
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            m_table->focusRow(m_table->numberOfRows() - 1))
            return true;
    }
    return toolkit::ViewController::eventFilter(watched, event);
}

// A press or a click in the list that no bubble kept for a selection of its
// own gives the keyboard back to the field.
void ChatViewController::mousePressEvent(QMouseEvent* event) {
    toolkit::ViewController::mousePressEvent(event);
    if (m_table->geometry().contains(event->position().toPoint()))
        restoreFocus();
}

void ChatViewController::mouseReleaseEvent(QMouseEvent* event) {
    toolkit::ViewController::mouseReleaseEvent(event);
    if (m_table->geometry().contains(event->position().toPoint()))
        restoreFocus();
}

namespace {

bool carriesFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

bool ChatViewController::refusesFile(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!carriesFile(drag->mimeData()))
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!carriesFile(drop->mimeData()))
            return false;
        // The service takes text only.
        drop->acceptProposedAction();
        showNotice(tr("这里只能发送文字，不能发送文件"));
        return true;
    }
    default:
        return false;
    }
}

void ChatViewController::dragEnterEvent(QDragEnterEvent* event) {
    if (!refusesFile(event))
        toolkit::ViewController::dragEnterEvent(event);
}

void ChatViewController::dragMoveEvent(QDragMoveEvent* event) {
    if (!refusesFile(event))
        toolkit::ViewController::dragMoveEvent(event);
}

void ChatViewController::dropEvent(QDropEvent* event) {
    if (!refusesFile(event))
        toolkit::ViewController::dropEvent(event);
}
