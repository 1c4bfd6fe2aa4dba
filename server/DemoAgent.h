#pragma once

#include "Conversations.h"

#include <QObject>
#include <chrono>

namespace seatserver {

// The agent of the demo seat: greets each new session at once and answers each
// visitor message after a short pause, as a person would.
class DemoAgent : public QObject {
    Q_OBJECT
public:
    DemoAgent(Conversations& conversations, QString seatCode, std::chrono::milliseconds replyDelay,
              QObject* parent = nullptr);

private:
    void greet(const SessionInfo& session);
    void answerLater(const MessageRecord& message);
    bool onDuty() const;

    Conversations& m_conversations;
    QString m_seatCode;
    std::chrono::milliseconds m_replyDelay;
};

} // namespace seatserver
