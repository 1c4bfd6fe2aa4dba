#pragma once

#include <QByteArray>
#include <QSslSocket>
#include <server/Server.h>

namespace servertest {

// A TLS connection to the server that writes and reads raw bytes: requests
// and WebSocket frames that no well-behaved client would send.
class RawClient {
public:
    // From `local` when given (e.g. 127.0.0.2, another peer address on loopback).
    explicit RawClient(seatserver::Server& server, bool encrypt = true, const QHostAddress& local = {});
    bool waitEncrypted();
    bool waitClosed(int timeoutMs = 10000);
    // Reads until `marker` arrives or the connection ends; returns all read so far.
    QByteArray readUntil(const QByteArray& marker, int timeoutMs = 10000);
    // Sends the WebSocket upgrade for this session and waits for 101.
    bool upgrade(const QString& sessionId, const QString& token);
    // A client frame: masked unless said otherwise.
    static QByteArray frame(quint8 opcode, const QByteArray& payload, bool masked = true, bool fin = true);
    // The close code of the server's close frame among the bytes read, or 0.
    int closeCode();
    QSslSocket socket;
    QByteArray received;
};

} // namespace servertest
