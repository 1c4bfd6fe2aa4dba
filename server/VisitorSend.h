#pragma once

#include "Limits.h"
#include "Records.h"

#include <QList>
#include <QString>
#include <expected>

namespace seatserver {

class Store;

enum class Fault {
    UnknownSeat,
    UnknownSession,
    SessionClosed,
    SessionFull,     // the session holds Limits::maxMessagesPerSession messages
    SessionTextFull, // the text would take it past Limits::maxSessionCharacters
    Storage,
    Busy, // the database is locked by another connection: try again shortly
};

// The fault for a store operation that failed.
Fault storageFaultOf(const Store& store);

struct SendRequest {
    QString sessionId;
    QString text;
    QString clientMsgId; // empty: none
};

struct Sent {
    MessageRecord message;
    QList<MessageRecord> items; // created by the same send
    bool repeated = false;      // a repeated client_msg_id: nothing was stored
};

// A visitor's message, stored by the rules of sessions: a repeated client id
// gets its first message again, even after the session ended; a closed or
// full session takes nothing; an off-duty seat's first message left gets a
// receipt. Reads and writes go through `store` alone, so that the rules and
// the write meet in one transaction.
std::expected<Sent, Fault> storeVisitorSend(Store& store, const Limits& limits, const SendRequest& send);

} // namespace seatserver
