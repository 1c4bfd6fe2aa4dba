/*
 * Gives a visitor's socket its address, its limits and its reply to a ping. `limitVisitorSocket`
 * puts the client's TLS settings on the socket, so it has to run before the socket is opened. Its
 * handler then adds up each message across frames and cuts the connection once the sum passes the
 * limit.
 */
#include "VisitorSocket.h"

#include "Config.h"
#include "Messages.h"

#include <QWebSocket>
#include <memory>
#include <variant>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

std::optional<QUrl> visitorSocketUrl(const Client& client, const QString& sessionId,
                                     const QString& visitorToken) {
    const QByteArray endpoint =
        (u"wss://"_s + client.configuration().serviceHost + u"/v1/ws/visitor?session_id="_s +
         encodeComponent(sessionId) + u"&visitor_token="_s + encodeComponent(visitorToken))
            .toUtf8();
    // Strict parsing leaves a malformed address invalid instead of repairing it.
    QUrl url = QUrl::fromEncoded(endpoint, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void limitVisitorSocket(QWebSocket& socket, const Client& client, QObject* context,
                        std::function<void()> tooLarge) {
    socket.setSslConfiguration(client.tls());
    socket.setMaxAllowedIncomingFrameSize(maxSocketMessageBytes);
    socket.setMaxAllowedIncomingMessageSize(2 * maxSocketMessageBytes);
    // The frames of each message are counted as they come.
    auto messageBytes = std::make_shared<qint64>(0);
    QObject::connect(&socket, &QWebSocket::textFrameReceived, context,
                     [socket = &socket, messageBytes, tooLarge = std::move(tooLarge)](const QString& frame,
                                                                                      bool isLastFrame) {
                         *messageBytes += frame.size();
                         // A sum equal to the limit passes: with a limit of 10, frames of 6 and 4
                         // are let through, 6 and 5 are not.
                         if (*messageBytes > maxSocketMessageBytes) {
                             // Called before the abort, so the callback runs ahead of any signal
                             // the abort raises.
                             tooLarge();
                             socket->abort();
                         } else if (isLastFrame) {
                             *messageBytes = 0;
                         }
                     });
}

QString answerTo(const SocketFrame::Action& action) {
    // Empty means there is nothing to send back.
    return std::holds_alternative<SocketFrame::Ping>(action) ? u"pong"_s : QString();
}

} // namespace ChatAPI
