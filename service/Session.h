#pragma once

#include "Client.h"
#include "Error.h"

#include <QCoroTask>
#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <expected>

namespace ChatAPI {

// A started or resumed visitor session.
struct Session {
    QString sessionId;     // never empty
    QString visitorToken;  // never empty; authorises every later request
    QString assignedAgent; // the seat the service put the visitor with; may be empty
    bool offline = false;  // the seat is off duty; messages may still be left

    friend bool operator==(const Session&, const Session&) = default;
};

inline size_t qHash(const Session& s, size_t seed = 0) noexcept {
    return qHashMulti(seed, s.sessionId, s.visitorToken, s.assignedAgent, s.offline);
}

// Starts, or resumes unless `forceNew`, the visitor's session with a seat,
// as the installation's fingerprint (Client::deviceFp()).
// `agentCode` is already normalised by the caller.
QCoro::Task<std::expected<Session, Error>> startSession(Client& client, QString agentCode, bool forceNew,
                                                        QObject* context = nullptr);
// The same with the fingerprint read beforehand, for a thread that leaves the settings alone.
QCoro::Task<std::expected<Session, Error>> startSessionAs(Client& client, QString deviceFp, QString agentCode,
                                                          bool forceNew, QObject* context = nullptr);

} // namespace ChatAPI
