/*
 * Builds the status line from a prefix, the seat code as given and a suffix chosen by status,
 * translating the fixed pieces separately in the ChatViewController context.
 */
#include "StatusText.h"

#include <QCoreApplication>

namespace {

QString suffix(Conversation::Status status) {
    using Status = Conversation::Status;
    const auto tr = [](const char* text) { return QCoreApplication::translate("ChatViewController", text); };
    switch (status) {
    case Status::Loading:
        return tr(" · 连接中…");
    case Status::Starting:
        return tr(" · 创建会话…");
    case Status::Connected:
        return tr(" · 已连接");
    case Status::OffDuty:
        return tr(" · 非工作时间可留言");
    case Status::Failed:
        return tr(" · 连接失败");
    case Status::Realtime:
        return tr(" · 实时已连接");
    case Status::Polling:
        return tr(" · 轮询中");
    case Status::Ended:
        return tr(" · 会话已结束");
    }
    // Reaching this is undefined behaviour, so a new status needs its own case; without a default,
    // compilers can warn about a missing one.
    Q_UNREACHABLE();
}

} // namespace

QString statusText(const QString& agentCode, Conversation::Status status) {
    return QCoreApplication::translate("ChatViewController", "代号 ") + agentCode + suffix(status);
}
