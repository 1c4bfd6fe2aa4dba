/*
 * Turns a conversation status and a seat code into one translated line, looked up in
 * ChatViewController's translation context.
 */
#include "StatusText.h"

#include "ChatViewController.h"

QString statusText(const QString& agentCode, Conversation::Status status) {
    using Status = Conversation::Status;
    // There is no default, so a compiler can warn when a new status lacks its case. Without one,
    // that status would reach Q_UNREACHABLE(), which is undefined behaviour.
    switch (status) {
    case Status::Loading:
        return ChatViewController::tr("代号 %1 · 连接中…").arg(agentCode);
    case Status::Starting:
        return ChatViewController::tr("代号 %1 · 创建会话…").arg(agentCode);
    case Status::Connected:
        return ChatViewController::tr("代号 %1 · 已连接").arg(agentCode);
    case Status::OffDuty:
        return ChatViewController::tr("代号 %1 · 非工作时间可留言").arg(agentCode);
    case Status::Failed:
        return ChatViewController::tr("代号 %1 · 连接失败").arg(agentCode);
    case Status::Realtime:
        return ChatViewController::tr("代号 %1 · 实时已连接").arg(agentCode);
    case Status::Polling:
        return ChatViewController::tr("代号 %1 · 轮询中").arg(agentCode);
    case Status::Ended:
        return ChatViewController::tr("代号 %1 · 会话已结束").arg(agentCode);
    }
    Q_UNREACHABLE();
}
