// The whole conversation as text, for the clipboard.
#include "BubbleCell.h"
#include "ChatViewController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QShortcut>

using namespace Qt::Literals::StringLiterals;

// Ctrl+Shift+C, pressed with the focus on this screen or a widget inside it, turns each message
// into an entry of author, time and text and puts the entries on the clipboard, joined by line
// breaks.
void ChatViewController::setUpCopy() {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, &ChatViewController::copyConversation);
}

void ChatViewController::copyConversation() {
    QStringList lines;
    // shownText gives an attachment's notice as its bubble words it, rather than the raw message
    // text.
    for (const ChatAPI::Message& message : m_conversation->messages())
        lines.append(
            tr("%1（%2）：%3").arg(spokenAuthor(message), message.time, BubbleCell::shownText(message)));
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(lines.join(u'\n'));
    announce(tr("已复制全部 %n 条消息", nullptr, static_cast<int>(lines.size())));
}
