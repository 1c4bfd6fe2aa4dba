#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <optional>
#include <service/Messages.h>
#include <service/Session.h>

// A launch link's conversation, begun on a thread of its own while the GUI
// thread builds and paints the window. The CA file is trusted there, the
// session started and its history loaded; the conversation takes the outcome
// when it connects. Were the requests made from the GUI thread, the session's
// answer would wait for the window before the history could even be asked for.
namespace HeadStart {

struct Opening {
    std::expected<ChatAPI::Session, ChatAPI::Error> session;
    // Asked for only once the session started.
    std::optional<ChatAPI::MessagesResult> history;
};

// What setting up the trust said: nothing, or why the CA file was refused.
using Trusted = std::expected<void, QString>;

// Starts the worker, which runs `trust` at once (loading the TLS back end is
// a good part of a start); requests from the GUI thread wait for it. Once per
// process, after the application object exists. A worker that is never given
// a seat ends with the application.
void prepare(std::function<Trusted()> trust);

// Has the prepared worker open the conversation with the seat `agentCode`
// (normalised), once. When the trust failed nothing is asked. The future says
// how the trust went, for the launch to report a refused file; it is empty
// without prepare().
QFuture<Trusted> begin(const QString& agentCode);

// Hands the opening of `agentCode` to `done`, once it is there, unless
// `receiver` is gone by then. False, and nothing is handed, when no opening
// was begun for that seat or it was already taken.
bool take(const QString& agentCode, QObject* receiver, std::function<void(Opening)> done);

} // namespace HeadStart
