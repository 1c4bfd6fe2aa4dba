// seat8426-server under hostile peers, over real sockets: connections that
// fail before TLS completes, oversized and malformed requests, requests that
// never finish, too many connections and one peer holding most of them,
// abusive WebSocket frames and handshakes, peers that never read, text that
// is not Unicode, stale tokens, floods of session starts and weak TLS suites.
#include "RawClient.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCipher>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <TestCertificates.h>
#include <csignal>
#include <deque>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// Short time-outs, so that tests wait for them rather than for real ones.
void shortTimeouts(seatserver::Config& config) {
    // A test that passes this as its tweak also lives under these limits: its own TLS handshake
    // and each request have to be done within 300 ms, or the server drops the test's connection
    // instead of the one under test.
    config.limits.handshakeTimeout = 300ms;
    config.limits.headTimeout = 300ms;
    config.limits.bodyTimeout = 300ms;
    config.limits.idleTimeout = 300ms;
    config.limits.closeGrace = 300ms;
}

// Another peer address on loopback, for a greedy peer beside a fair one.
const QHostAddress greedyPeer(QStringLiteral("127.0.0.2"));

// A close frame carries its code as two bytes in network order, then the reason. Code 1000 is
// 0x03E8, so the payload starts with bytes 03 E8. The conversion overwrites both uninitialized
// bytes, and any code from 0 to 65535 fits.
QByteArray closePayload(int code, const QByteArray& reason = {}) {
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(code), payload.data());
    return payload + reason;
}

// Built by hand so that `key` reaches the server exactly as given, malformed or empty. The id and
// the token pass through segment() because they land in a query string.
QByteArray upgradeRequest(const Visitor& v, const QByteArray& key) {
    return "GET /v1/ws/visitor?session_id=" + segment(v.id).toUtf8() +
           "&visitor_token=" + segment(v.token).toUtf8() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A visitor's session and a raw peer upgraded on it, its greeting read.
struct UpgradedPeer {
    // Leaves `raw` connected but not upgraded. A test either calls upgrade() or, to try a
    // handshake of its own, writes one to `raw` itself.
    explicit UpgradedPeer(std::function<void(seatserver::Config&)> tweak = {})
        : h(std::move(tweak))
        , client(h.server())
        , v(startVisitor(client))
        , raw(h.server()) {}
    // The client can see its 101 before the server has counted the socket, so this waits for the
    // count as well. It expects exactly 1, which holds only for the first socket on the session.
    // Clearing `received` keeps the HTTP head out of what the tests later search for frames and
    // text.
    bool upgrade() {
        if (!raw.upgrade(v.id, v.token) ||
            !QTest::qWaitFor([this] { return h.server().openSocketCount(v.id) == 1; }, 5000))
            return false;
        raw.received.clear();
        return true;
    }
    // Declaration order is construction order: the client and the raw peer need the port of a
    // running server, and the visitor needs the client. Destruction runs backwards, so both peers
    // are gone before the server stops.
    Harness h;
    Client client;
    Visitor v;
    RawClient raw;
};

// The value of `name` in the head that starts at `at`.
QByteArray headerIn(const QByteArray& bytes, qsizetype at, const QByteArray& name) {
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. The status line has
    // no colon in front of a name and is skipped. The first match wins; a missing header gives an
    // empty array, which toInt() turns into 0, so callers that ask for more than 0 fail on it.
    const qsizetype end = bytes.indexOf("\r\n\r\n", at);
    for (const QByteArray& line : bytes.mid(at, end - at).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

class ServerDefencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenerRecoversFromFailedConnections_data();
    void listenerRecoversFromFailedConnections();
    void handshakesTimeOut();
    void refusesBadRequestsEarly_data();
    void refusesBadRequestsEarly();
    void incompleteRequestsTimeOut_data();
    void incompleteRequestsTimeOut();
    void connectionCapClosesTheOldestIdle();
    void greediestPeerGivesWay_data();
    void greediestPeerGivesWay();
    void bodiesPastTheBudgetGiveWay_data();
    void bodiesPastTheBudgetGiveWay();
    void headAnswerLeavesTheNextAnswerWhole();
    void upgradeNeedsARealKey_data();
    void upgradeNeedsARealKey();
    void socketRefusesBadCloseFrames_data();
    void socketRefusesBadCloseFrames();
    void socketRefusesReservedOpcodes_data();
    void socketRefusesReservedOpcodes();
    void pingFloodFromAPeerThatNeverReads();
    void oneSessionCannotHoardSockets();
    void acknowledgedWritesSurviveKills();
    void socketRefusesAbusiveFrames_data();
    void socketRefusesAbusiveFrames();
    void socketClosesAPeerThatDoesNotRead();
    void refusesTextThatIsNotUnicode_data();
    void refusesTextThatIsNotUnicode();
    void tokensExpireAndOnlyTheNewestAreKept();
    void sessionStartsAreRateLimited();
    void tlsTwelveOffersOnlyAeadSuites();
    void dataDirectoryModeIsKeptOrRefused();
};

// The three kinds fail at different points before TLS is up: the peer vanishes, sends bytes that
// are no TLS handshake, or stays connected and sends nothing.
void ServerDefencesTest::listenerRecoversFromFailedConnections_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::newRow("30 resets") << QStringLiteral("reset") << 30;
    QTest::newRow("30 plain HTTP requests") << QStringLiteral("plain") << 30;
    QTest::newRow("60 idle connections, still open") << QStringLiteral("idle") << 60;
}

void ServerDefencesTest::listenerRecoversFromFailedConnections() {
    QFETCH(QString, kind);
    QFETCH(int, count);
    Harness h;
    // Keeps the peers alive to the end of the test. Without it the idle ones would close at the
    // end of each loop pass and no longer occupy the server when the real client arrives.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < count; ++i) {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QStringLiteral("127.0.0.1"), h.server().port());
        QVERIFY(peer->waitForConnected(5000));
        if (kind == QStringLiteral("plain"))
            peer->write("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\n\r\n");
        if (kind == QStringLiteral("reset")) {
            // The option has to be set before abort(), which closes the descriptor. On with a time
            // of zero, it makes the close drop the connection at once instead of ending it in the
            // normal way.
            const linger hard{1, 0}; // close() then sends RST
            ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            peer->abort();
        }
        peers.push_back(std::move(peer));
    }
    QTest::qWait(50); // let the server see them all before the real request
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
}

// The peer completes the TCP connection but never starts TLS, so handshakeTimeout is the limit
// that applies. With 300 ms configured, the 2 s wait leaves room for a slow machine.
void ServerDefencesTest::handshakesTimeOut() {
    Harness h(shortTimeouts);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), h.server().port());
    QVERIFY(silent.waitForConnected(5000));
    QSignalSpy gone(&silent, &QTcpSocket::disconnected);
    QVERIFY(gone.wait(2000)); // well before any default time-out of Qt's
}

void ServerDefencesTest::refusesBadRequestsEarly_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Only one byte of the announced body is sent, so a server that waited for the rest before
    // judging the size would not answer 413 here.
    QTest::newRow("Content-Length past the limit, body not sent")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n{")
        << 413;
    // The body limit is 64 KiB: 65536 bytes would pass, and 65537 is the smallest length to be
    // refused.
    QTest::newRow("Content-Length one past the limit")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n")
        << 413;
    QTest::newRow("header line without a colon")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n") << 400;
    QTest::newRow("head past its limit")
        << QByteArray("GET / HTTP/1.1\r\nX-Filler: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
    QTest::newRow("chunked body")
        << QByteArray(
               "POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n")
        << 411;
    QTest::newRow("bad request line") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::newRow("bare CR inside a header value")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n") << 400;
    // The length is given because the array would otherwise end at the NUL. It is 35 for the
    // request line, 9 for Host, 8 for "X-A: a", NUL and "b", and 4 for the two line ends: 56.
    // Count again when the text changes.
    QTest::newRow("NUL inside a header value")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 56) << 400;
    QTest::newRow("no Host") << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two Hosts") << QByteArray(
                                      "GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n")
                               << 400;
    // A server that looked at the first Transfer-Encoding alone would find it empty, fall back to
    // Content-Length: 2 and accept "{}" as the body. The answer is 400 rather than the 411 of a
    // plain chunked request.
    QTest::newRow("empty Transfer-Encoding, then chunked")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n"
                      "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}")
        << 400;
}

void ServerDefencesTest::refusesBadRequestsEarly() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    Harness h;
    RawClient raw(h.server());
    QVERIFY(raw.waitEncrypted());
    raw.socket.write(request);
    // The server has to close by itself after its answer, since the test never does. Once a
    // request is malformed, there is no telling where the next one would start.
    QVERIFY(raw.waitClosed());
    QVERIFY2(raw.received.startsWith(QByteArray(QByteArray("HTTP/1.1 ") + QByteArray::number(status))),
             raw.received.left(80).constData());
    // The body starts after the first blank line. If there is none, or the body isn't a JSON
    // object, `body` is empty and the check on "detail" fails, so each refusal must carry a
    // readable reason.
    const QJsonObject body =
        QJsonDocument::fromJson(raw.received.mid(raw.received.indexOf("\r\n\r\n") + 4)).object();
    QVERIFY(!body.value(QStringLiteral("detail")).toString().isEmpty());
    // A new connection must still be served, so the refusal cost the bad peer its connection and
    // nobody else anything.
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
}

void ServerDefencesTest::incompleteRequestsTimeOut_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer"); // the start of what the server says before closing
    QTest::newRow("head never finished")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHo") << QByteArray("HTTP/1.1 408");
    // Seven of the 100 announced bytes arrive. The head is complete, so this row runs into
    // bodyTimeout, while the row above runs into headTimeout.
    QTest::newRow("body never finished")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"slug\"")
        << QByteArray("HTTP/1.1 408");
    // Nothing is sent and nothing is expected. Every byte array starts with an empty one, so this
    // row checks only that the connection is closed, not what came before the close.
    QTest::newRow("idle keep-alive") << QByteArray() << QByteArray();
}

void ServerDefencesTest::incompleteRequestsTimeOut() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    Harness h(shortTimeouts);
    RawClient raw(h.server());
    QVERIFY(raw.waitEncrypted());
    raw.socket.write(sent);
    QVERIFY(raw.waitClosed());
    QVERIFY2(raw.received.startsWith(answer), raw.received.left(80).constData());
}

void ServerDefencesTest::connectionCapClosesTheOldestIdle() {
    Harness h([](seatserver::Config& config) { config.limits.maxConnections = 4; });
    std::vector<std::unique_ptr<RawClient>> idle;
    // Each handshake is finished before the next connection is opened, so the order in `idle` is
    // the order of age and front() is the oldest.
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawClient>(h.server()));
        QVERIFY(idle.back()->waitEncrypted());
    }
    // A fifth connection makes room by closing the oldest idle one.
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
    QVERIFY(idle.front()->waitClosed());
    // Exactly one connection had to go: the other three must still be open after the newcomer was
    // served.
    for (size_t i = 1; i < idle.size(); ++i)
        QCOMPARE(idle[i]->socket.state(), QAbstractSocket::ConnectedState);
}

void ServerDefencesTest::greediestPeerGivesWay_data() {
    QTest::addColumn<int>("cap");        // connections in all
    QTest::addColumn<int>("perAddress"); // connections of one address
    QTest::addColumn<bool>("sockets"); // the greedy peer holds WebSockets (never idle), else idle connections
    QTest::addColumn<int>("greedy");   // connections the greedy peer opens
    // A per-address cap of 0 means none, so only the total of 6 counts. The greedy peer fills it
    // with six sockets, none of them idle, and the server has to choose among busy connections
    // when the fresh client arrives.
    QTest::newRow("the table full of one peer's sockets") << 6 << 0 << true << 6;
    // The total of 100 is never reached here. The greedy peer's fourth connection exceeds its own
    // cap of 3, and the first of the four is closed for it.
    QTest::newRow("one peer past its own cap") << 100 << 3 << false << 4;
}

void ServerDefencesTest::greediestPeerGivesWay() {
    QFETCH(int, cap);
    QFETCH(int, perAddress);
    QFETCH(bool, sockets);
    QFETCH(int, greedy);
    Harness h([&](seatserver::Config& config) {
        config.limits.maxConnections = cap;
        config.limits.maxConnectionsPerAddress = perAddress;
    });
    Client client(h.server());
    // The session is started before the greedy peer fills the table, because its sockets need a
    // valid id and token to upgrade on.
    const Visitor v = startVisitor(client);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < greedy; ++i) {
        held.push_back(std::make_unique<RawClient>(h.server(), true, greedyPeer));
        QVERIFY(held.back()->waitEncrypted());
        if (sockets)
            QVERIFY(held.back()->upgrade(v.id, v.token));
    }
    // The oldest of the greedy peer's connections made room, not a newcomer.
    Client fresh(h.server());
    QCOMPARE(fresh.startSession(QStringLiteral("k9"), QStringLiteral("FRESH")).status, 200);
    // In both rows the connection given up is the greedy peer's oldest, while its newest stays
    // open. Closing the newest instead would pass the check on the fresh client but fail here.
    QVERIFY(held.front()->waitClosed());
    QCOMPARE(held.back()->socket.state(), QAbstractSocket::ConnectedState);
}

void ServerDefencesTest::bodiesPastTheBudgetGiveWay_data() {
    QTest::addColumn<bool>("sockets"); // WebSocket messages, else request bodies
    QTest::newRow("request bodies") << false;
    QTest::newRow("unfinished socket messages") << true;
}

void ServerDefencesTest::bodiesPastTheBudgetGiveWay() {
    // A budget of 160 KiB on their way. The greedy peer's three of 60 KiB
    // and another peer's 30 KiB pass it: one of the greedy peer's
    // connections gives way, and the rest finish within it.
    QFETCH(bool, sockets);
    Harness h([](seatserver::Config& config) { config.limits.maxBodyBytesHeld = 160 * 1024; });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // 64 KiB of spaces: as a body no JSON object, as a socket message no event.
    const QByteArray whole = sockets
                                 ? RawClient::frame(1, QByteArray(65536, ' '))
                                 : "POST /v1/visitor/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                   "application/json\r\nContent-Length: 65536\r\n\r\n" +
                                       QByteArray(65536, ' ');
    const QByteArray answered = sockets ? QByteArray("\"error\"") : QByteArray("HTTP/1.1 400");
    const QList<std::pair<QHostAddress, int>> sent{{greedyPeer, 60},
                                                   {greedyPeer, 60},
                                                   {QHostAddress(QStringLiteral("127.0.0.3")), 30},
                                                   {greedyPeer, 60}};
    std::vector<std::unique_ptr<RawClient>> peers;
    for (const auto& [from, kib] : sent) {
        peers.push_back(std::make_unique<RawClient>(h.server(), true, from));
        QVERIFY(peers.back()->waitEncrypted());
        if (sockets)
            QVERIFY(peers.back()->upgrade(v.id, v.token));
        peers.back()->socket.write(whole.left(whole.size() - 65536 + kib * 1024));
    }
    const auto closed = [&] {
        return std::count_if(peers.begin(), peers.end(), [](const auto& peer) {
            return peer->socket.state() == QAbstractSocket::UnconnectedState;
        });
    };
    QTRY_COMPARE(closed(), 1);
    QCOMPARE(peers.at(2)->socket.state(), QAbstractSocket::ConnectedState); // not the greedy peer's
    for (std::size_t i = 0; i < peers.size(); ++i) {
        RawClient& peer = *peers.at(i);
        if (peer.socket.state() != QAbstractSocket::ConnectedState)
            continue;
        peer.socket.write(whole.right(65536 - sent.at(qsizetype(i)).second * 1024));
        QVERIFY(peer.readUntil(answered).contains(answered)); // whole, it was read and answered
    }
    QCOMPARE(closed(), 1);
    Client fresh(h.server());
    QCOMPARE(fresh.startSession(QStringLiteral("k9"), QStringLiteral("FRESH")).status, 200);
}

void ServerDefencesTest::headAnswerLeavesTheNextAnswerWhole() {
    Harness h;
    RawClient raw(h.server());
    QVERIFY(raw.waitEncrypted());
    // Both requests go out in one write, so the answers come back to back on one connection. The
    // second is malformed on purpose: its 400 makes the server close, which is what ends
    // waitClosed().
    raw.socket.write("HEAD /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nbad line\r\n\r\n");
    QVERIFY(raw.waitClosed());
    const QByteArray& bytes = raw.received;
    QVERIFY2(bytes.startsWith("HTTP/1.1 405"), bytes.left(80).constData());
    // The HEAD answer still announces the length that a body would have. If the server sent that
    // body too, its JSON would sit where the next status line is expected, and the client would
    // read each later answer from the wrong place.
    QVERIFY(headerIn(bytes, 0, "content-length").toInt() > 0);
    // The HEAD answer has no body: the next answer follows its head at once.
    const qsizetype second = bytes.indexOf("\r\n\r\n") + 4;
    QVERIFY2(bytes.mid(second).startsWith("HTTP/1.1 400"), bytes.mid(second, 80).constData());
    const qsizetype body = bytes.indexOf("\r\n\r\n", second) + 4;
    // Here `body` is an offset. What follows the second head must be exactly as long as announced,
    // with nothing left over after it.
    QCOMPARE(bytes.size() - body, headerIn(bytes, second, "content-length").toInt());
    QVERIFY(QJsonDocument::fromJson(bytes.mid(body)).object().contains(QStringLiteral("detail")));
}

void ServerDefencesTest::upgradeNeedsARealKey_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("answer");
    // 16 bytes take 24 base64 characters, the last two of them '='.
    QTest::newRow("16 bytes in base64")
        << QByteArray("dGhlIHNhbXBsZSBub25jZQ==") << QByteArray("HTTP/1.1 101");
    QTest::newRow("three letters") << QByteArray("abc") << QByteArray("HTTP/1.1 400");
    // 15 bytes make 20 characters without padding: valid base64, but one byte short, so the
    // decoded length has to be checked.
    QTest::newRow("15 bytes in base64") << QByteArray("dGhlIHNhbXBsZSBub25j") << QByteArray("HTTP/1.1 400");
    // The right number of characters, but '!' is outside the base64 alphabet. A check of the
    // length alone, or a decoder that skips unknown characters, would not give the reason to
    // refuse it.
    QTest::newRow("24 characters, not base64")
        << QByteArray("dGhlIHNhbXBsZSBub25jZ!!!") << QByteArray("HTTP/1.1 400");
    QTest::newRow("empty") << QByteArray() << QByteArray("HTTP/1.1 400");
}

void ServerDefencesTest::upgradeNeedsARealKey() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, answer);
    // upgrade() is not called here: the session and the connection exist, but the handshake is the
    // one written below with the row's key.
    UpgradedPeer peer;
    RawClient& raw = peer.raw;
    QVERIFY(raw.waitEncrypted());
    raw.socket.write(upgradeRequest(peer.v, key));
    QVERIFY2(raw.readUntil("\r\n\r\n").startsWith(answer), raw.received.left(80).constData());
    if (answer.endsWith("101"))
        QTRY_COMPARE(peer.h.server().openSocketCount(peer.v.id), 1);
    else
        QVERIFY(raw.waitClosed());
    // The count without an id covers all sessions, so a refused handshake must not have left a
    // socket under any of them.
    QCOMPARE(peer.h.server().openSocketCount(), answer.endsWith("101") ? 1 : 0);
}

void ServerDefencesTest::socketRefusesBadCloseFrames_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("closeCode"); // of the server's close frame
    // These lie outside the codes a peer may send: below 1000, above 4999, or, like 1005 and 1006,
    // reserved and never allowed in a frame. The server answers 1002 instead of echoing them. 999,
    // 1016, 2999 and 5000 sit right at the edges of the ranges.
    for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
        QTest::addRow("code %d", code) << closePayload(code) << 1002;
    // A payload is either empty or holds at least the two bytes of the code, so a single byte is a
    // protocol error.
    QTest::newRow("one byte") << QByteArray(1, char(3)) << 1002;
    // The code is valid here, only the reason is not. The expected answer is 1002, while a text
    // message that is not UTF-8 gets 1007.
    QTest::newRow("reason not UTF-8") << closePayload(1000, "\xff\xfe") << 1002;
    // What a well-behaved peer sends is echoed.
    for (const int code : {1000, 1001, 3000, 4999})
        QTest::addRow("code %d echoed", code) << closePayload(code, "bye") << code;
    // An empty close frame is legal and names no code, so there is nothing to echo and the server
    // answers with the normal 1000.
    QTest::newRow("empty echoed as 1000") << QByteArray() << 1000;
}

void ServerDefencesTest::socketRefusesBadCloseFrames() {
    QFETCH(QByteArray, payload);
    QFETCH(int, closeCode);
    UpgradedPeer peer(shortTimeouts);
    QVERIFY(peer.upgrade());
    peer.raw.socket.write(RawClient::frame(8, payload));
    QVERIFY(peer.raw.waitClosed());
    QCOMPARE(peer.raw.closeCode(), closeCode);
    QTRY_COMPARE(peer.h.server().openSocketCount(), 0);
}

void ServerDefencesTest::socketRefusesReservedOpcodes_data() {
    QTest::addColumn<int>("opcode");
    // WebSocket defines opcodes 0 to 2 for data and 8 to 10 for control; these ten are all the
    // others that fit in four bits.
    for (const int opcode : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15})
        QTest::addRow("opcode %d", opcode) << opcode;
}

void ServerDefencesTest::socketRefusesReservedOpcodes() {
    QFETCH(int, opcode);
    UpgradedPeer peer(shortTimeouts);
    QVERIFY(peer.upgrade());
    // As text, this payload would be answered with a pong. That makes the missing "pong" below
    // proof that the frame was refused and not handled as a message first.
    peer.raw.socket.write(RawClient::frame(quint8(opcode), R"({"event":"ping"})"));
    QVERIFY(peer.raw.waitClosed());
    QCOMPARE(peer.raw.closeCode(), 1002);
    QVERIFY2(!peer.raw.received.contains("pong"), peer.raw.received.constData()); // not read as text
}

void ServerDefencesTest::pingFloodFromAPeerThatNeverReads() {
    UpgradedPeer peer;
    QVERIFY(peer.upgrade());
    RawClient& raw = peer.raw;
    raw.socket.setReadBufferSize(1024); // and never read: our kernel buffers fill, then the server's
    // 125 bytes is the most a control frame may carry. With 2 bytes of header and 4 of mask each
    // ping is 131 bytes, so 2000 of them make 262,000 bytes and 128 writes about 32 MiB.
    const QByteArray ping = RawClient::frame(9, QByteArray(125, 'p'));
    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += ping;
    for (int i = 0; i < 128; ++i) // 32 MiB of pings, each asking for a pong
        raw.socket.write(flood);
    // The server answers pings only as fast as the peer takes the pongs: once
    // its own buffers are full it stops reading, so the flood stays with the peer.
    QSignalSpy taken(&raw.socket, &QSslSocket::encryptedBytesWritten);
    // The loop ends once a whole second passes without a byte leaving for the network. Until then,
    // bytes are still moving into the kernel's buffers and the server's.
    while (taken.wait(1000))
        taken.clear();
    // The sum covers data already encrypted and data still waiting for encryption, as the rest of
    // the flood may sit in either buffer. At 0 the server would have taken all of it.
    QVERIFY2(raw.socket.encryptedBytesToWrite() + raw.socket.bytesToWrite() > 0,
             "the server kept reading pings that its peer never took the pongs of");
    // Meanwhile everyone else is served.
    Client other(peer.h.server());
    QCOMPARE(other.startSession(QStringLiteral("k9"), QStringLiteral("OTHER")).status, 200);
    // The server is to stop reading, not to hang up: the flooding peer's socket is still counted
    // as open.
    QCOMPARE(peer.h.server().openSocketCount(peer.v.id), 1);
}

void ServerDefencesTest::oneSessionCannotHoardSockets() {
    // Raised for this test alone: the client side may hold thousands of descriptors.
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    // No cap per address here: only the cap per session holds the hoard back.
    Harness h([](seatserver::Config& config) {
        // Sockets the server closes are given up after 300 ms, so those waiting for the peer's
        // side of the close don't pile up during the test.
        config.limits.closeGrace = 300ms;
        config.limits.maxConnectionsPerAddress = 0;
    });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // Taken from the default limits, which the tweak above leaves alone for this field, so the
    // test follows a changed default by itself.
    const int cap = seatserver::Limits{}.maxSocketsPerSession;
    const int attempts = 4100;
    const int inFlight = 64;
    std::vector<std::unique_ptr<RawClient>> held; // every socket the server has not closed
    // Connections are opened 64 at a time and then upgraded in order, which is quicker than one by
    // one and keeps `held` sorted by age. 4100 attempts make 64 full waves and a last one of 4.
    for (int opened = 0; opened < attempts;) {
        std::vector<std::unique_ptr<RawClient>> wave;
        for (int i = 0; i < inFlight && opened < attempts; ++i, ++opened)
            wave.push_back(std::make_unique<RawClient>(h.server(), true, greedyPeer));
        for (auto& socket : wave) {
            // Each upgrade must succeed, even far past the cap: the server admits the newcomer and
            // closes an older socket for it.
            QVERIFY(socket->upgrade(v.id, v.token));
            held.push_back(std::move(socket));
        }
        // Drops the sockets that the server has closed, which frees their descriptors on this
        // side. Those still closing stay in the list until they are done.
        std::erase_if(held,
                      [](const auto& s) { return s->socket.state() == QAbstractSocket::UnconnectedState; });
    }
    QTRY_VERIFY(h.server().openSocketCount(v.id) <= cap);
    // The server closed all but the newest; the hoarder keeps those.
    QTRY_VERIFY(std::count_if(held.begin(), held.end(), [](const auto& s) {
                    return s->socket.state() != QAbstractSocket::UnconnectedState;
                }) <= cap);
    // The last socket opened must be among the survivors, which tells closing the oldest from
    // refusing the newest.
    QCOMPARE(held.back()->socket.state(), QAbstractSocket::ConnectedState);
    // A fresh visitor is served.
    Client fresh(h.server());
    const Answer started = fresh.startSession(QStringLiteral("k9"), QStringLiteral("FRESH"));
    QCOMPARE(started.status, 200);
    // A start over HTTP is not enough: the new visitor must also get a WebSocket and its greeting
    // while the hoarder still holds its share.
    Socket socket(h.server(), started.sessionId(), started.token());
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
}

void ServerDefencesTest::acknowledgedWritesSurviveKills() {
    QTemporaryDir dir;
    const QString seats = writeSeatsFile(dir.path());
    QVERIFY(!seats.isEmpty());
    ServerProcess server(QStringLiteral(SEAT8426_SERVER_EXE), dir.filePath(QStringLiteral("data")));
    QVERIFY(server.start(seats));
    Visitor v;
    {
        Client client(server.hostPort);
        v = startVisitor(client);
        QVERIFY(!v.id.isEmpty());
    }
    QStringList acknowledged; // texts, in the order their sends were answered
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        Client client(server.hostPort);
        for (int i = 0; i < 25; ++i, ++next) {
            const QString text = QStringLiteral("m%1").arg(next);
            const bool killNow = i == 24;
            QTimer killer;
            killer.setSingleShot(true);
            QObject::connect(&killer, &QTimer::timeout, [&server] { server.kill(); });
            if (killNow) // while this send is on its way or being stored
                killer.start(std::chrono::milliseconds(QRandomGenerator::global()->bounded(4)));
            const Answer sent = client.send(v.id, v.token, text, QStringLiteral("c_%1").arg(next));
            killer.stop();
            if (sent.status == 200)
                acknowledged.append(text);
            else
                QVERIFY(killNow);
            if (killNow)
                server.kill();
        }
        QVERIFY(server.start(seats));
        // The send cut short is sent again, as a client would: once stored, it stays one message.
        Client again(server.hostPort);
        const QString last = QStringLiteral("m%1").arg(next - 1);
        QCOMPARE(again.send(v.id, v.token, last, QStringLiteral("c_%1").arg(next - 1)).status, 200);
        if (acknowledged.isEmpty() || acknowledged.last() != last)
            acknowledged.append(last);
    }
    Client client(server.hostPort);
    const Answer listed = client.list(v.id, v.token);
    QCOMPARE(listed.status, 200);
    QStringList stored;
    for (const QJsonValue& item : listed.json.value(QStringLiteral("items")).toArray())
        if (item[QStringLiteral("role")].toString() == QStringLiteral("visitor"))
            stored.append(item[QStringLiteral("text")].toString());
    // Nothing acknowledged was lost, doubled or reordered.
    QCOMPARE(stored, acknowledged);
}

void ServerDefencesTest::socketRefusesAbusiveFrames_data() {
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("closeCode");
    QTest::newRow("unmasked frame") << RawClient::frame(1, "pong", false) << 1002;
    // One byte past 64 KiB in a single frame, which the server can refuse by the announced length.
    QTest::newRow("frame past the limit") << RawClient::frame(2, QByteArray(64 * 1024 + 1, 'x')) << 1009;
    QByteArray fragments;
    // Each fragment is 30 KiB, well under the limit. Two make 61,440 bytes, still below 65,536,
    // and the third brings the message to 92,160. The first carries the text opcode, the others 0
    // for a continuation, and none is marked as final, so the server must count as it goes and not
    // wait for the end.
    for (int i = 0; i < 3; ++i)
        fragments += RawClient::frame(i == 0 ? 1 : 0, QByteArray(30 * 1024, 'x'), true, false);
    QTest::newRow("message past the limit in fragments") << fragments << 1009;
    // These three bytes are the surrogate U+D800 written in the pattern of UTF-8, which UTF-8
    // forbids. A decoder that checks only the bit pattern would let them through.
    QTest::newRow("text that is not UTF-8") << RawClient::frame(1, "\xed\xa0\x80") << 1007;
    QByteArray junk;
    // Well-formed frames whose text is not JSON. There must be more of them than junkBurst, or the
    // server would answer them all and never close.
    for (int i = 0; i < 200; ++i)
        junk += RawClient::frame(1, "junk");
    QTest::newRow("junk faster than the allowance") << junk << 1008;
}

void ServerDefencesTest::socketRefusesAbusiveFrames() {
    QFETCH(QByteArray, frames);
    QFETCH(int, closeCode);
    UpgradedPeer peer;
    QVERIFY(peer.upgrade());
    Harness& h = peer.h;
    RawClient& raw = peer.raw;
    raw.socket.write(frames);
    QVERIFY(raw.waitClosed());
    QCOMPARE(raw.closeCode(), closeCode);
    // The close frame reaching the peer is not enough; the server must also have dropped the
    // socket from its count.
    QTRY_COMPARE(h.server().openSocketCount(), 0);
    if (closeCode == 1008) // every allowed junk frame was answered, then no more
        QCOMPARE(raw.received.count("\"error\""), seatserver::Limits{}.junkBurst);
}

void ServerDefencesTest::socketClosesAPeerThatDoesNotRead() {
    Harness h([](seatserver::Config& config) { config.limits.maxUnsentBytes = 256 * 1024; });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    RawClient raw(h.server());
    QVERIFY(raw.upgrade(v.id, v.token));
    raw.socket.setReadBufferSize(1024); // and never read: the kernel's buffers fill, then ours
    // Set up before the first push, so that a close during the loop is recorded.
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    QTRY_COMPARE(h.server().openSocketCount(v.id), 1);
    const QString big(60 * 1024, u'x');
    // At most 400 pushes of 60 KiB, about 23 MiB, in case the kernel's buffers take a lot first.
    // Once they are full, five more pushes come to 300 KiB and pass the 256 KiB allowed. The short
    // wait lets the event loop send and notice the close, and the loop stops at the first one.
    for (int i = 0; i < 400 && closed.isEmpty(); ++i) {
        h.server().pushText(v.id, big);
        QTest::qWait(5);
    }
    // wait() reports only a signal that comes while it waits, so the second condition covers a
    // close already recorded in the loop.
    QVERIFY(closed.wait(10000) || !closed.isEmpty());
    QCOMPARE(h.server().openSocketCount(v.id), 0);
}

void ServerDefencesTest::refusesTextThatIsNotUnicode_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("send") << QStringLiteral("send");
    QTest::newRow("session start") << QStringLiteral("start");
    QTest::newRow("agent message") << QStringLiteral("agent");
}

void ServerDefencesTest::refusesTextThatIsNotUnicode() {
    QFETCH(QString, route);
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // A raw string, so the server receives the six characters of the escape and not a converted
    // character. The JSON is plain ASCII and well formed; only after decoding does a high
    // surrogate stand without its partner. Checking the request's bytes for UTF-8 would therefore
    // not catch it.
    const QByteArray lone = R"("a\ud800b")";
    Answer answer;
    if (route == QStringLiteral("send")) {
        answer = client.request("POST", QStringLiteral("/v1/visitor/sessions/%1/messages").arg(v.id),
                                R"({"text":)" + lone + R"(,"msg_type":"text","client_msg_id":"c1"})",
                                {{"X-Visitor-Token", v.token.toUtf8()}});
    } else if (route == QStringLiteral("start")) {
        answer =
            client.request("POST", QStringLiteral("/v1/visitor/sessions"),
                           R"({"slug":"8426lun","name":)" + lone +
                               R"(,"agent_code":"k9","device_fp":"FP9","force_new":false,"from_host":"x"})");
    } else {
        answer = client.request("POST", QStringLiteral("/v1/agent/sessions/%1/messages").arg(v.id),
                                R"({"text":)" + lone + "}", {{"Authorization", bearer(h.server())}});
    }
    QCOMPARE(answer.status, 422);
    QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
    // Holds for all three routes: a refused text must not be stored, not even in a repaired form.
    QCOMPARE(h.server().messages(v.id).size(), 0);
    // The one session is the visitor's from above. On the "start" route a second would mean that
    // the server created it before checking the name.
    QCOMPARE(h.server().sessions().size(), 1);
}

void ServerDefencesTest::tokensExpireAndOnlyTheNewestAreKept() {
    Harness h([](seatserver::Config& config) {
        config.limits.tokensPerSession = 2;
        config.limits.tokenLifetime = 1500ms;
    });
    Client client(h.server());
    // Three starts by the same visitor lead to one session with three tokens. With room for two,
    // the third start pushes out the first token, and the second and third stay valid.
    const Visitor first = startVisitor(client);
    const Visitor second = startVisitor(client);
    const Visitor third = startVisitor(client);
    QCOMPARE(second.id, first.id);
    QCOMPARE(third.id, first.id);
    QCOMPARE(client.list(first.id, first.token).status, 403);
    QCOMPARE(client.list(first.id, second.token).status, 200);
    QCOMPARE(client.list(first.id, third.token).status, 200);
    // The newest token, accepted just before, must fail once its 1.5 s are over. The polling uses
    // the token again and again, so the check passes only if use doesn't extend its life.
    QTRY_COMPARE_WITH_TIMEOUT(client.list(first.id, third.token).status, 403, 10000);
}

void ServerDefencesTest::sessionStartsAreRateLimited() {
    Harness h([](seatserver::Config& config) {
        config.limits.sessionStartBurst = 3;
        config.limits.sessionStartsPerMinute = 1;
    });
    Client client(h.server());
    // Each start names another device, so each makes a session of its own. The three use up the
    // burst, and at one per minute the allowance has not recovered when the fourth follows
    // directly.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.startSession(QStringLiteral("k9"), QStringLiteral("D%1").arg(i)).status, 200);
    const Answer refused = client.startSession(QStringLiteral("k9"), QStringLiteral("D9"));
    QCOMPARE(refused.status, 429);
    // At least 1, because a client told to wait 0 seconds would come straight back.
    QVERIFY(refused.header("retry-after").toInt() >= 1);
    QVERIFY(!refused.json.value(QStringLiteral("detail")).toString().isEmpty());
    // The refused start must not have created a session.
    QCOMPARE(h.server().sessions().size(), 3);
}

void ServerDefencesTest::tlsTwelveOffersOnlyAeadSuites() {
    Harness h;
    // The TLS 1.2 suites of the local library whose names show no AEAD mode: neither GCM, ChaCha20
    // nor CCM.
    QList<QSslCipher> cbc;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
        if (cipher.protocol() == QSsl::TlsV1_2 && !cipher.name().contains(QStringLiteral("GCM")) &&
            !cipher.name().contains(QStringLiteral("CHACHA20")) &&
            !cipher.name().contains(QStringLiteral("CCM")))
            cbc.append(cipher);
    // With an empty list the first pass below would offer nothing and its failed handshake would
    // prove nothing.
    QVERIFY(!cbc.isEmpty());
    for (const bool weak : {true, false}) {
        RawClient raw(h.server(), false);
        QSslConfiguration tls = trustingRunCa();
        // Pinned to 1.2, since TLS 1.3 has only AEAD suites and a connection using it would say
        // nothing about the server's 1.2 list.
        tls.setProtocol(QSsl::TlsV1_2);
        if (weak)
            tls.setCiphers(cbc);
        raw.socket.setSslConfiguration(tls);
        // The configuration counts for the next handshake, so the socket is reset and connected
        // after it is set.
        raw.socket.abort();
        raw.socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), h.server().port());
        if (weak) {
            // Client and server have no suite in common, so the handshake has to fail. The second
            // pass keeps the client's default suites and shows that TLS 1.2 as such is accepted.
            QVERIFY(!raw.waitEncrypted());
            continue;
        }
        QVERIFY(raw.waitEncrypted());
        const QString used = raw.socket.sessionCipher().name();
        QVERIFY2(used.contains(QStringLiteral("GCM")) || used.contains(QStringLiteral("CHACHA20")),
                 qPrintable(used));
    }
}

void ServerDefencesTest::dataDirectoryModeIsKeptOrRefused() {
    QTemporaryDir parent;
    const QString shared = parent.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    // In octal this is 0755. The second pass adds write access for group and others, which makes
    // it 0777.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    for (const bool othersWrite : {false, true}) {
        const auto mode =
            othersWrite ? readable | QFileDevice::WriteGroup | QFileDevice::WriteOther : readable;
        // Set explicitly in each pass, because the mode that mkdir() leaves depends on the umask.
        QVERIFY(QFile::setPermissions(shared, mode));
        seatserver::Config config;
        config.dataDir = shared;
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服小李"), false, {}}};
        auto started = seatserver::Server::start(config);
        // A directory that others can only read is accepted; one that they can write to must stop
        // the start, with an error that names the path.
        QCOMPARE(started.has_value(), !othersWrite);
        if (!started)
            QVERIFY(started.error().contains(shared));
        // Assigning an error destroys the server held in `started`, so that it no longer runs on
        // this directory when the next pass starts another.
        started = std::unexpected(QString()); // stop it
        // permissions() also reports the rights of the current user in the User flags, which
        // `mode` doesn't contain, so they are masked out. The rest must equal what was set: the
        // server neither tightens the mode on success nor repairs it when it refuses.
        QCOMPARE(QFile::permissions(shared) &
                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 mode);
    }
}

SEAT_TEST_MAIN_NO_GUI(ServerDefencesTest)
#include "tst_server_defences.moc"
