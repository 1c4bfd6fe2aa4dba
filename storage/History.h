#pragma once

#include <QList>
#include <QString>
#include <service/Message.h>

namespace storage {

// What a seat's file holds: the messages of its current session, oldest first.
struct History {
    QString agentCode; // normalised
    QString sessionId; // empty: no session yet, and then no messages
    QList<ChatAPI::Message> messages;

    friend bool operator==(const History&, const History&) = default;
};

// A send that had no answer yet, kept so that a later start sends it again
// under the same client message id (the service stores an id once).
struct Unsent {
    QString sessionId;
    QString clientMsgId;
    QString text;

    friend bool operator==(const Unsent&, const Unsent&) = default;
};

// The limits of what is kept. A file beyond them is not read.
struct Limits {
    static constexpr qsizetype maxMessages = 10000;        // the newest are kept
    static constexpr qsizetype maxHistoryBytes = 64 << 20; // a file larger is set aside
    static constexpr qsizetype maxUnsent = 100;            // the oldest give way
    static constexpr qsizetype maxOutboxBytes = 8 << 20;
    static constexpr qsizetype maxFieldChars = 1 << 20; // any one text of a message
};

} // namespace storage
