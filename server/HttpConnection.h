#pragma once

#include "HttpFront.h"
#include "Limits.h"

#include <QObject>
#include <QTimer>

class QSslSocket;

namespace seatserver {

// One HTTPS connection: reads requests one at a time under the size limits and
// time-outs, hands each complete request on, and writes its answer. Bodies are
// refused (413) from their Content-Length, before they are read.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(HttpRequest, ReplyPtr)> request;
        // A WebSocket upgrade request: takes the socket (and the bytes read past
        // the head) when it accepts; false leaves the refusal to us.
        std::function<bool(const HttpRequest&, QSslSocket*, const QByteArray&)> upgrade;
        std::function<void(QSslSocket*, bool)> idle; // waiting for a request, or not
    };
    HttpConnection(QSslSocket* socket, const Limits& limits, Handlers handlers);

    // The answer to the request being handled; the next one is read after it.
    void respond(int status, const HeaderPairs& headers, const QByteArray& body);
    void cutShort(const QByteArray& partial); // writes `partial`, then closes

private:
    enum class State { Head, Body, Handling, Closing };
    void process();
    void parseHead(const QByteArray& head);
    void dispatch();
    void refuse(int status, const QString& detail, qsizetype drain = 0);
    void closeAfterWrite();
    void onTimeout();
    void setState(State state);

    QSslSocket* m_socket;
    const Limits& m_limits;
    Handlers m_handlers;
    State m_state = State::Head;
    QByteArray m_buffer;
    HttpRequest m_request;
    qsizetype m_bodyLength = 0;
    qsizetype m_drain = 0; // bytes still read and dropped before closing
    bool m_keepAlive = true;
    bool m_headRequest = false;
    QTimer m_timer;
};

} // namespace seatserver
