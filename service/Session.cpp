#include "Session.h"

#include "JsonRead.h"
#include "Request.h"

#include <QSettings>
#include <QUuid>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

QString deviceFp() {
    QSettings settings(u"seat8426"_s, u"seat8426"_s);
    const QString key = u"seat8426.device_fp"_s;
    if (QString stored = settings.value(key).toString(); !stored.isEmpty())
        return stored;
    QString fp = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(u'-').left(32);
    settings.setValue(key, fp);
    return fp;
}

QCoro::Task<std::expected<Session, Error>> startSession(QString agentCode, bool forceNew, QObject* context) {
    const QJsonObject body{
        {u"slug"_s, u"8426lun"_s},    {u"name"_s, u"App访客"_s},  {u"agent_code"_s, agentCode},
        {u"device_fp"_s, deviceFp()}, {u"force_new"_s, forceNew}, {u"from_host"_s, u"seat8426-ios"_s},
    };
    const JsonResult answer = co_await postJSON(u"/v1/visitor/sessions"_s, body, {}, context);
    if (!answer)
        co_return std::unexpected(answer.error());

    const auto sessionId = json::text(*answer, "session_id"_L1);
    const auto token = json::text(*answer, "visitor_token"_L1);
    if (!sessionId || sessionId->isEmpty() || !token || token->isEmpty())
        co_return std::unexpected(
            Error::service(1, json::text(*answer, "detail"_L1).value_or(u"无法创建会话"_s)));

    co_return Session{*sessionId, *token, json::text(*answer, "assigned_agent"_L1).value_or(agentCode),
                      json::boolean(*answer, "offline"_L1).value_or(false)};
}

} // namespace ChatAPI
