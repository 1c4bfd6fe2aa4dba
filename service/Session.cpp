#include "Session.h"

#include "Answers.h"
#include "Preferences.h"
#include "Request.h"

#include <QUuid>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

QString deviceFp() {
    QSettings settings = preferences();
    const QString key = u"seat8426.device_fp"_s;
    if (QString stored = settings.value(key).toString(); !stored.isEmpty())
        return stored;
    QString fp = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(u'-').left(32);
    settings.setValue(key, fp);
    return fp;
}

QCoro::Task<std::expected<Session, Error>> startSession(QString agentCode, bool forceNew, QObject* context) {
    return startSessionAs(deviceFp(), std::move(agentCode), forceNew, context);
}

QCoro::Task<std::expected<Session, Error>> startSessionAs(QString deviceFp, QString agentCode, bool forceNew,
                                                          QObject* context) {
    const QJsonObject body{
        {u"slug"_s, u"8426lun"_s},  {u"name"_s, u"App访客"_s},  {u"agent_code"_s, agentCode},
        {u"device_fp"_s, deviceFp}, {u"force_new"_s, forceNew}, {u"from_host"_s, u"seat8426-ios"_s},
    };
    auto answer = co_await postAnswer(u"/v1/visitor/sessions"_s, body, {}, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    const auto read = [agentCode](const QJsonObject& object) { return sessionFromAnswer(object, agentCode); };
    co_return co_await readAs<Session>(std::move(*answer), read);
}

} // namespace ChatAPI
