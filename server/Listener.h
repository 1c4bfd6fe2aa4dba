#pragma once

#include "Limits.h"

#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <deque>
#include <functional>

namespace seatserver {

// Accepts connections and runs their TLS handshakes itself, each under a
// time-out, so that connections failing before TLS completes never count
// against a pending limit: accepting never stops for them. When accept()
// fails (no descriptors left), it tries again after a short pause.
//
// A handshake's first step costs the server about a millisecond of CPU (a new
// TLS context, key exchange, signature), and a thousand at once would hold every
// open connection's request back for a second. So new connections are taken a
// few per event-loop turn, and a few of those whose first bytes have come
// start their handshake per turn; one that sends nothing costs nothing but its
// place until the handshake time-out.
class Listener : public QTcpServer {
    Q_OBJECT
public:
    // `makeRoom` is asked before each new connection; false refuses it.
    Listener(const QSslConfiguration& tls, const Limits& limits, std::function<bool()> makeRoom,
             QObject* parent = nullptr);

Q_SIGNALS:
    void handshaking(QSslSocket* socket); // a new connection, its handshake started
    void secured(QSslSocket* socket);     // the handshake completed; the receiver takes the socket

protected:
    void incomingConnection(qintptr handle) override;

private:
    void queueTurn();
    void turn();
    void admit(QSslSocket* socket);

    QSslConfiguration m_tls;
    const Limits& m_limits;
    std::function<bool()> m_makeRoom;
    std::deque<QPointer<QSslSocket>> m_greeted; // first bytes in, handshake not started
    bool m_turnQueued = false;
};

// Ciphers for TLS 1.2 that authenticate what they encrypt (AEAD) with forward
// secrecy, and every TLS 1.3 suite (all AEAD).
QList<QSslCipher> aeadCiphers();

} // namespace seatserver
