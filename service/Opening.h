#pragma once

#include "Client.h"
#include "Error.h"
#include "Messages.h"
#include "Session.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

namespace ChatAPI {

// A conversation's opening: its session started or resumed, then its messages listed.
struct Opening {
    std::expected<Session, Error> session;
    // Asked for only once the session started.
    std::optional<MessagesResult> history;
};

// Told the session before its messages are asked for; names the context the
// listing is tied to, or nullptr when nobody wants the opening any more.
using SessionStarted = std::function<QObject*(const Session&)>;

// Opens a conversation with a seat as the installation `deviceFp`, on the
// client's thread, whichever that is: the launch link's head start and the
// screen's connect open it alike. The session start is tied to `context`;
// without `started` the listing is too. `agentCode` is already normalised.
QCoro::Task<Opening> openSession(Client& client, QString deviceFp, QString agentCode, bool forceNew,
                                 QObject* context = nullptr, SessionStarted started = {});

} // namespace ChatAPI
