/*
 * Posts the visitor's details to open or resume a session and reads the answer into a Session.
 * startSession only adds the client's fingerprint and hands over to startSessionAs.
 */
#include "Session.h"

#include "Answers.h"
#include "Request.h"

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

QCoro::Task<std::expected<Session, Error>> startSession(Client& client, QString agentCode, bool forceNew,
                                                        QObject* context) {
    return startSessionAs(client, client.deviceFp(), std::move(agentCode), forceNew, context);
}

QCoro::Task<std::expected<Session, Error>> startSessionAs(Client& client, QString deviceFp, QString agentCode,
                                                          bool forceNew, QObject* context) {
    const QJsonObject body{
        {u"slug"_s, u"8426lun"_s},  {u"name"_s, u"App访客"_s},  {u"agent_code"_s, agentCode},
        {u"device_fp"_s, deviceFp}, {u"force_new"_s, forceNew}, {u"from_host"_s, u"seat8426-ios"_s},
    };
    // The answer is what supplies the visitor token, so an empty one is passed here.
    auto answer = co_await client.post(u"/v1/visitor/sessions"_s, body, {}, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    // Captures the code by value, since readAs may run this on another thread.
    const auto read = [agentCode](const QJsonObject& object) { return sessionFromAnswer(object, agentCode); };
    co_return co_await readAs<Session>(client, std::move(*answer), read);
}

} // namespace ChatAPI
