#pragma once

#include "Limits.h"

#include <QSslCipher>
#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>

class QSslSocket;

namespace seatserver {

// Accepts connections and runs their TLS handshakes itself, each under a
// time-out, so that connections failing before TLS completes never count
// against a pending limit: accepting never stops for them. When accept()
// fails (no descriptors left), it tries again after a short pause.
class Listener : public QTcpServer {
    Q_OBJECT
public:
    // `makeRoom` is asked before each new connection; false refuses it.
    Listener(QSslConfiguration tls, const Limits& limits, std::function<bool()> makeRoom,
             QObject* parent = nullptr);

Q_SIGNALS:
    void handshaking(QSslSocket* socket); // a new connection, its handshake started
    void secured(QSslSocket* socket);     // the handshake completed; the receiver takes the socket

protected:
    void incomingConnection(qintptr handle) override;

private:
    QSslConfiguration m_tls;
    const Limits& m_limits;
    std::function<bool()> m_makeRoom;
};

// Ciphers for TLS 1.2 that authenticate what they encrypt (AEAD) with forward
// secrecy, and every TLS 1.3 suite (all AEAD).
QList<QSslCipher> aeadCiphers();

} // namespace seatserver
