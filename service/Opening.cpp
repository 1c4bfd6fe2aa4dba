/*
 * Chains the session start and the first message listing into one coroutine, which ends with
 * `history` unset when the start fails.
 */
#include "Opening.h"

#include <QPointer>

namespace ChatAPI {

QCoro::Task<Opening> openSession(Client& client, QString deviceFp, QString agentCode, bool forceNew,
                                 QObject* context, SessionStarted started) {
    // Guards against `context` dying during the first await; a raw pointer would dangle when read
    // below.
    const QPointer<QObject> tied(context);
    Opening opening;
    opening.session =
        co_await startSessionAs(client, std::move(deviceFp), std::move(agentCode), forceNew, context);
    if (!opening.session)
        co_return opening;
    // Without `started`, a null `context` still lists, tied to nothing.
    QObject* listing = started ? started(*opening.session) : tied.data();
    // Nobody wants the listing, or its context went meanwhile.
    if (started ? !listing : context && !tied)
        co_return opening;
    opening.history =
        co_await listMessages(client, opening.session->sessionId, opening.session->visitorToken, {}, listing);
    co_return opening;
}

} // namespace ChatAPI
