#pragma once

#include "Message.h"

#include <QString>
#include <variant>

namespace ChatAPI {

// What one text frame of the visitor socket asks of a conversation. Any text
// at all is a frame: what is not understood asks for a pull, so that nothing
// the service announces is missed.
namespace SocketFrame {

struct Ping {};          // answer "pong"
struct Quiet {};         // "pong" and "hello": nothing to do
struct SessionClosed {}; // the session has ended
struct Pull {};          // something may be new: pull the messages
struct NewMessage {      // a message, whole
    Message message;
};
using Action = std::variant<Ping, Quiet, SessionClosed, Pull, NewMessage>;

struct Parsed {
    QString event; // for the log: one of the known event names, or "(other)"
    Action action;
};

// A pure function of the text.
Parsed parse(const QString& text);

} // namespace SocketFrame

} // namespace ChatAPI
