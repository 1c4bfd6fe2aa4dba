#pragma once

#include "Client.h"
#include "SocketFrame.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWebSocket;

// The visitor socket of a session, as the service offers it: where it is, what
// it may carry, and what a frame asks to be answered.
namespace ChatAPI {

// The socket's address for a session on `client`'s service; none when the
// host or the session make no valid URL.
std::optional<QUrl> visitorSocketUrl(const Client& client, const QString& sessionId,
                                     const QString& visitorToken);

// Gives `socket` the client's trust and the service's limits. A larger frame
// or message ends the socket: `tooLarge` is called, then it is aborted at
// once, since a polite close would go on reading, and decoding, the rest of a
// hostile message on this thread. The socket's own message limit stays as a
// backstop. The count ends with `context`, or once the socket's connections
// to it are cut.
void limitVisitorSocket(QWebSocket& socket, const Client& client, QObject* context,
                        std::function<void()> tooLarge);

// What goes back for a frame's action ("pong" for a ping); empty: nothing.
QString answerTo(const SocketFrame::Action& action);

} // namespace ChatAPI
