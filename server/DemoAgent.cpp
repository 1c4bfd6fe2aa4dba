#include "DemoAgent.h"

#include <QTimer>

namespace seatserver {

DemoAgent::DemoAgent(Conversations& conversations, QString seatCode, std::chrono::milliseconds replyDelay,
                     QObject* parent)
    : QObject(parent)
    , m_conversations(conversations)
    , m_seatCode(std::move(seatCode))
    , m_replyDelay(replyDelay) {
    connect(&conversations, &Conversations::sessionOpened, this, &DemoAgent::greet);
    connect(&conversations, &Conversations::messageCreated, this, &DemoAgent::answerLater);
}

bool DemoAgent::onDuty() const {
    // A seat that cannot be read is as good as gone.
    const std::optional<SeatConfig> seat = m_conversations.store().seat(m_seatCode).value_or(std::nullopt);
    return seat && !seat->offDuty;
}

void DemoAgent::greet(const SessionInfo& session) {
    if (session.seatCode != m_seatCode || !onDuty())
        return;
    const QString name =
        m_conversations.store().seat(m_seatCode).value_or(std::nullopt).value_or(SeatConfig{}).name;
    // Every kind of message a visitor can see: a system line, the agent's
    // greeting, and an attachment without text.
    m_conversations.systemPost(session.id, QStringLiteral("客服%1已接入会话").arg(name));
    m_conversations.agentPost(session.id,
                              QStringLiteral("您好，我是%1，很高兴为您服务。请问有什么可以帮您？").arg(name));
    m_conversations.agentPost(session.id, QString(), QStringLiteral("服务指南.pdf"),
                              QStringLiteral("https://127.0.0.1/files/guide.pdf"));
}

void DemoAgent::answerLater(const MessageRecord& message) {
    if (message.role != QStringLiteral("visitor"))
        return;
    const std::optional<SessionInfo> session =
        m_conversations.store().session(message.sessionId).value_or(std::nullopt);
    if (!session || session->seatCode != m_seatCode)
        return;
    const QString sessionId = message.sessionId;
    const QString text = message.text.trimmed();
    QTimer::singleShot(m_replyDelay, this, [this, sessionId, text] {
        // The session may have ended or the seat gone off duty meanwhile; then stay silent.
        if (!onDuty())
            return;
        m_conversations.agentPost(sessionId,
                                  QStringLiteral("收到您的消息：“%1”。我来帮您看一下。").arg(text.left(200)));
    });
}

} // namespace seatserver
