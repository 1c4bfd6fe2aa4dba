/*
 * Opens a connection to a running server and lets a test write any bytes it likes, while the
 * reading methods gather whatever comes back in one buffer, received. The constructor only starts
 * the connection, so a test waits for it before it expects an answer. After upgrade() the buffer
 * begins at the first WebSocket frame, and closeCode() depends on that, since it walks the frames
 * from byte 0.
 */
#include "RawClient.h"

#include "ServerTestSupport.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QtEndian>

namespace servertest {

RawClient::RawClient(seatserver::Server& server, bool encrypt, const QHostAddress& local) {
    socket.setSslConfiguration(trustingRunCa());
    socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
    if (!local.isNull())
        socket.bind(local);
    if (encrypt)
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    else
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
}

bool RawClient::waitEncrypted() {
    if (socket.isEncrypted())
        return true;
    // The signal would not come a second time, which is why the state is checked before waiting
    // for it.
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    return encrypted.wait(10000);
}

bool RawClient::waitClosed(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        QSignalSpy changed(&socket, &QSslSocket::stateChanged);
        // The time can run out between the loop's check and this line; the floor of 1 ms keeps the
        // wait positive.
        changed.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        received += socket.readAll();
    }
    received += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
}

QByteArray RawClient::readUntil(const QByteArray& marker, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // A socket that is not connected yet ends the loop at once, so wait for the connection before
    // reading.
    while (!received.contains(marker) && socket.state() == QAbstractSocket::ConnectedState &&
           !deadline.hasExpired()) {
        received += socket.readAll();
        if (received.contains(marker))
            break;
        QSignalSpy ready(&socket, &QSslSocket::readyRead);
        ready.wait(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    received += socket.readAll();
    return received;
}

bool RawClient::upgrade(const QString& sessionId, const QString& token) {
    if (!waitEncrypted())
        return false;
    socket.write("GET /v1/ws/visitor?session_id=" + segment(sessionId).toUtf8() +
                 "&visitor_token=" + segment(token).toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const bool switched = readUntil("\r\n\r\n").startsWith("HTTP/1.1 101");
    // Drops the response head with its blank line but keeps what follows, as the first frame may
    // have arrived in the same read.
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    return switched;
}

QByteArray RawClient::frame(quint8 opcode, const QByteArray& payload, bool masked, bool fin) {
    QByteArray out(1, char((fin ? 0x80 : 0) | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        out += char(maskBit | char(payload.size()));
    } else if (payload.size() <= 0xffff) { // the shortest length that fits, as a client must
        // 200 bytes, masked, give 0xfe 0x00 0xc8: the marker 126 with the mask bit, then the
        // length in two bytes.
        out += char(maskBit | 126);
        out.resize(4);
        qToBigEndian<quint16>(quint16(payload.size()), out.data() + 2);
    } else {
        out += char(maskBit | 127);
        out.resize(10);
        qToBigEndian<quint64>(quint64(payload.size()), out.data() + 2);
    }
    if (!masked)
        return out + payload;
    const QByteArray mask("\x12\x34\x56\x78", 4);
    QByteArray body = payload;
    // XOR with the same four bytes restores the payload on the other side.
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ mask[i % 4]);
    return out + mask + body;
}

int RawClient::closeCode() {
    // Server frames are unmasked; walk them to the close frame.
    qsizetype at = 0;
    while (at + 2 <= received.size()) {
        const quint8 opcode = quint8(received[at]) & 0x0f;
        qsizetype length = quint8(received[at + 1]) & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            length = qFromBigEndian<quint16>(received.constData() + at + 2);
            header = 4;
        } else if (length == 127) {
            length = qsizetype(qFromBigEndian<quint64>(received.constData() + at + 2));
            header = 10;
        }
        if (opcode == 8 && at + header + 2 <= received.size())
            return qFromBigEndian<quint16>(received.constData() + at + header);
        // A text frame 81 05 with five bytes of payload moves on by 7. A close frame 88 02 03 e8
        // ends the walk with 1000.
        at += header + length;
    }
    return 0;
}

} // namespace servertest
