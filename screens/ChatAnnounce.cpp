// What a screen reader hears of the conversation without moving the focus:
// others' new messages and the status changes that matter.
#include "BubbleCell.h"
#include "ChatViewController.h"
#include "StatusText.h"

#include <QLabel>
#include <toolkit/Announcer.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Messages said in full when several arrive at once; of more, the newest.
constexpr qsizetype foldedMessages = 3;

} // namespace

QString ChatViewController::arrivalAnnouncement(const QList<ChatAPI::Message>& messages) {
    QList<ChatAPI::Message> others;
    for (const ChatAPI::Message& message : messages)
        if (message.role != u"visitor"_s)
            others.append(message);
    if (others.isEmpty())
        return {};
    QStringList said;
    if (others.size() > foldedMessages)
        said.append(tr("%n 条新消息，最新的几条：", nullptr, static_cast<int>(others.size())));
    for (qsizetype i = std::max<qsizetype>(0, others.size() - foldedMessages); i < others.size(); ++i)
        said.append(tr("%1：%2").arg(spokenAuthor(others.at(i)), BubbleCell::shownText(others.at(i))));
    return said.join(u'\n');
}

QString ChatViewController::lastAnnouncement() const {
    return m_announcer ? m_announcer->lastAnnouncement() : QString();
}

void ChatViewController::announce(const QString& text, const QString& topic) {
    if (m_announcer && isVisible() && isActiveWindow())
        m_announcer->announce(text, topic);
}

void ChatViewController::announceArrived(const QList<ChatAPI::Message>& messages) {
    announce(arrivalAnnouncement(messages));
}

void ChatViewController::announceListing(Conversation::RowsChange change) {
    if (change != Conversation::RowsChange::Replaced)
        return;
    // A new session empties the list first; its first listing brings the
    // greeting, which is news, unlike a history reloaded.
    const QList<ChatAPI::Message>& messages = m_conversation->messages();
    if (messages.isEmpty()) {
        m_greetNext = true;
        return;
    }
    if (std::exchange(m_greetNext, false))
        announce(arrivalAnnouncement(messages));
}

void ChatViewController::announceStatus(Conversation::Status status) {
    using Status = Conversation::Status;
    const bool matters = status == Status::Ended || status == Status::OffDuty || status == Status::Failed ||
                         status == Status::Polling;
    if (!matters) {
        m_statusSaid.reset();
        return;
    }
    if (m_statusSaid == status)
        return;
    m_statusSaid = status;
    // The end says where the way on is.
    announce(status == Status::Ended ? endedPlaceholder() : m_statusLabel->text(), u"status"_s);
}
