/*
 * Speaks the WebSocket protocol on a QSslSocket whose upgrade request has already been read.
 * Incoming bytes collect in m_buffer; process() cuts them into frames, checks and unmasks each,
 * and frame() joins fragments and emits whole messages. Outgoing messages, pongs and close frames
 * go through write(). Two flags steer both directions: once m_closeSent is set no message is sent
 * or delivered, though frames are still read to find the peer's Close, and once m_gone is set the
 * socket is left alone.
 */
#include "WsConnection.h"

#include <QCryptographicHash>
#include <QSslSocket>
#include <QStringDecoder>
#include <QtEndian>

namespace seatserver {
namespace {

// Two fixed bytes, up to eight of extended length and four of mask: 2 + 8 + 4.
constexpr qsizetype maxHeaderBytes = 14;
constexpr int codeProtocolError = 1002;
constexpr int codeInvalidText = 1007;
constexpr int codePolicy = 1008;
constexpr int codeTooBig = 1009;

} // namespace

QByteArray WsConnection::handshakeAnswer(const QByteArray& key) {
    // The text joined to the key is the fixed GUID of the WebSocket standard; the 20-byte SHA-1
    // digest becomes 28 base64 characters.
    const QByteArray accept =
        QCryptographicHash::hash(QByteArray(key.trimmed() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                 QCryptographicHash::Sha1)
            .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

WsConnection::WsConnection(QSslSocket* socket, QString target, QByteArray buffered, const Limits& limits)
    : m_socket(socket)
    , m_target(std::move(target))
    , m_limits(limits)
    , m_buffer(std::move(buffered)) {
    socket->setParent(this);
    socket->setReadBufferSize(limits.maxFrameBytes + maxHeaderBytes);
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, socket, &QSslSocket::abort);
    connect(socket, &QSslSocket::readyRead, this, &WsConnection::process);
    connect(socket, &QSslSocket::disconnected, this, [this] {
        if (std::exchange(m_gone, true))
            return;
        m_closeTimer.stop();
        Q_EMIT disconnected();
    });
    // Frames that came with the upgrade request wait until the owner listens.
    QMetaObject::invokeMethod(this, &WsConnection::process, Qt::QueuedConnection);
}

bool WsConnection::isOpen() const {
    return !m_gone && !m_closeSent;
}

void WsConnection::process() {
    while (!m_gone) {
        // Room for the largest allowed frame. An unfinished frame within the limit therefore means
        // that the socket had no more to give, and the next readyRead carries on from the same
        // buffer.
        const qsizetype want = maxHeaderBytes + m_limits.maxFrameBytes;
        if (m_buffer.size() < want)
            m_buffer += m_socket->read(want - m_buffer.size());
        if (m_buffer.size() < 2)
            return;
        const auto b0 = quint8(m_buffer[0]);
        const auto b1 = quint8(m_buffer[1]);
        const bool fin = b0 & 0x80;
        const quint8 opcode = b0 & 0x0f;
        const quint8 shortLength = b1 & 0x7f;
        if (b0 & 0x70)
            return close(codeProtocolError, QStringLiteral("reserved bits set"));
        if (!(b1 & 0x80))
            return close(codeProtocolError, QStringLiteral("client frames must be masked"));
        // A short length of 126 or 127 announces a wider one. The bytes 82 FE 01 2C give extra = 2
        // and length 0x012C = 300, so the header is 8 bytes and the frame is complete at 308.
        const qsizetype extra = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        if (m_buffer.size() < 2 + extra)
            return;
        quint64 length = shortLength;
        if (extra == 2)
            length = qFromBigEndian<quint16>(m_buffer.constData() + 2);
        else if (extra == 8)
            length = qFromBigEndian<quint64>(m_buffer.constData() + 2);
        const bool control = opcode >= Close;
        if (control && (!fin || length > 125))
            return close(codeProtocolError, QStringLiteral("bad control frame"));
        if (!control && opcode > Binary)
            return close(codeProtocolError, QStringLiteral("unknown opcode"));
        // Compared as unsigned before the casts below, since a huge length would turn negative
        // there, and refused from the header alone, before the payload has arrived.
        if (length > quint64(m_limits.maxFrameBytes))
            return close(codeTooBig, QStringLiteral("frame over %1 bytes").arg(m_limits.maxFrameBytes));
        const qsizetype header = 2 + extra + 4;
        if (m_buffer.size() < header + qsizetype(length))
            return;
        const QByteArray mask = m_buffer.mid(2 + extra, 4);
        QByteArray payload = m_buffer.mid(header, qsizetype(length));
        m_buffer.remove(0, header + qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        if (!frame(opcode, fin, std::move(payload)))
            return;
    }
}

bool WsConnection::frame(quint8 opcode, bool fin, QByteArray payload) {
    switch (opcode) {
    case Ping:
        write(Pong, payload);
        return true;
    case Pong:
        Q_EMIT pongReceived();
        return true;
    case Close:
        // A Close that opens the handshake is echoed with its status code only; one that answers
        // ours is not. Either way the socket closes after its pending writes, and the timer cuts
        // it off if that takes too long.
        if (!m_closeSent) {
            m_closeSent = true;
            write(Close, payload.left(2));
        }
        m_socket->disconnectFromHost();
        m_closeTimer.start(m_limits.closeGrace);
        return false;
    case Continuation:
        // m_messageOpcode is 0 while no message is open. Pings and pongs return above, so they may
        // come between fragments without disturbing the message.
        if (m_messageOpcode == 0)
            return close(codeProtocolError, QStringLiteral("continuation without a message")), false;
        m_message += payload;
        break;
    default:
        if (m_messageOpcode != 0)
            return close(codeProtocolError, QStringLiteral("a new message inside another")), false;
        m_messageOpcode = opcode;
        m_message = std::move(payload);
        break;
    }
    // Checked after each fragment, so a message that never ends cannot grow past the limit by more
    // than one frame.
    if (m_message.size() > m_limits.maxMessageBytes)
        return close(codeTooBig, QStringLiteral("message over %1 bytes").arg(m_limits.maxMessageBytes)),
               false;
    if (!fin)
        return true;
    const quint8 kind = std::exchange(m_messageOpcode, 0);
    const QByteArray message = std::exchange(m_message, {});
    if (m_closeSent)
        return true;
    if (kind == Binary) {
        Q_EMIT binaryMessageReceived(message);
        // A slot may have ended the connection. It must not delete this object directly, because
        // m_gone is read after the signal.
        return !m_gone;
    }
    // Decoded only once the message is complete, because a character may be split across two
    // fragments.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(message);
    if (decoder.hasError())
        return close(codeInvalidText, QStringLiteral("text is not UTF-8")), false;
    Q_EMIT textMessageReceived(text);
    return !m_gone;
}

void WsConnection::write(quint8 opcode, const QByteArray& payload) {
    if (m_gone)
        return;
    const bool control = opcode >= Close;
    const qint64 unsent = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    // Control frames pass the limit, so the Close sent from here does not run into it again.
    if (!control && unsent + payload.size() > m_limits.maxUnsentBytes)
        return close(codePolicy, QStringLiteral("too much unsent data: the client does not read"));
    QByteArray head(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        head += char(payload.size());
    } else if (payload.size() <= 0xffff) {
        head += char(126);
        head.resize(4);
        qToBigEndian<quint16>(quint16(payload.size()), head.data() + 2);
    } else {
        head += char(127);
        head.resize(10);
        qToBigEndian<quint64>(quint64(payload.size()), head.data() + 2);
    }
    m_socket->write(head + payload);
}

void WsConnection::sendTextMessage(const QString& text) {
    if (isOpen())
        write(Text, text.toUtf8());
}

void WsConnection::sendBinaryMessage(const QByteArray& data) {
    if (isOpen())
        write(Binary, data);
}

void WsConnection::close(int code, const QString& reason) {
    if (m_gone || m_closeSent)
        return;
    m_closeSent = true;
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(code), payload.data());
    // Two bytes of code and 123 of reason make 125, the most a control frame may carry.
    payload += reason.toUtf8().left(123);
    write(Close, payload);
    m_closeTimer.start(m_limits.closeGrace);
}

void WsConnection::abort() {
    if (!m_gone)
        m_socket->abort();
}

} // namespace seatserver
