#pragma once

#include "Limits.h"

#include <QObject>
#include <QTimer>

class QSslSocket;

namespace seatserver {

// The server side of one WebSocket (RFC 6455) over an upgraded TLS connection.
// It refuses what a client must not send (unmasked or reserved frames, text
// that is not UTF-8), bounds frames and messages, and closes a peer that
// leaves too much unsent (it stops reading while we keep writing).
class WsConnection : public QObject {
    Q_OBJECT
public:
    // Takes `socket`; `buffered` holds bytes read past the upgrade request.
    WsConnection(QSslSocket* socket, QString target, QByteArray buffered, const Limits& limits);

    const QString& target() const { return m_target; } // path and query of the upgrade request
    void sendTextMessage(const QString& text);
    void sendBinaryMessage(const QByteArray& data);
    void close(int code, const QString& reason = {}); // a close frame, then the connection ends
    void abort();                                     // ends the connection without a close frame
    bool isOpen() const;

    // The answer to the upgrade request with this Sec-WebSocket-Key.
    static QByteArray handshakeAnswer(const QByteArray& key);

Q_SIGNALS:
    void textMessageReceived(const QString& text);
    void binaryMessageReceived(const QByteArray& data);
    void pongReceived();
    void disconnected();

private:
    enum Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
    void process();
    bool frame(quint8 opcode, bool fin, QByteArray payload); // false: the connection is closing
    void write(quint8 opcode, const QByteArray& payload);

    QSslSocket* m_socket;
    QString m_target;
    const Limits& m_limits;
    QByteArray m_buffer;
    QByteArray m_message;
    quint8 m_messageOpcode = 0;
    bool m_closeSent = false;
    bool m_gone = false;
    QTimer m_closeTimer;
};

} // namespace seatserver
