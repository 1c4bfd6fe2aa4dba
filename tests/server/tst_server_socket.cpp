// The visitor WebSocket of seat8426-server over TLS: token check, hello,
// message fan-out, ping and pong, session end, and the socket fault hooks.
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace servertest;

// Runs a live server from Harness and checks it from both ends: the frames and close codes a
// Socket receives, and the server's own signals and socket counts. The usual path is a Harness
// with a fresh server, a Client that starts a session over HTTP, then a Socket opened with that
// session's id and token. Waiting for "hello" comes before most steps, because it shows that the
// server has accepted the socket. Two tests are run once per row of their _data function. Signal
// counts are mostly polled, since the server's side of an event may land after the client's.
class ServerSocketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void greetsWithHello();
    void rejectsBadTokens_data();
    void rejectsBadTokens();
    void fansOutEveryMessage();
    void pingsAndHearsPong();
    void closesSilentSockets();
    void announcesTheEndOfASession();
    void answersUnexpectedFrames_data();
    void answersUnexpectedFrames();
    void pushesRawFrames();
    void dropsAndClosesSockets();
    void refusesUpgradesOnRequest();
};

void ServerSocketTest::greetsWithHello() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // Attached before the socket exists, so the signal cannot fire unseen.
    QSignalSpy opened(&h.server(), &seatserver::Server::socketOpened);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitConnected());
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), v.id);
    QCOMPARE(h.server().openSocketCount(v.id), 1);
    QCOMPARE(h.server().openSocketCount(), 1);
    // The whole text is compared, so an event without data must leave the "data" key out rather
    // than send it empty.
    QCOMPARE(socket.frames.first(), QStringLiteral(R"({"event":"hello"})"));
}

void ServerSocketTest::rejectsBadTokens_data() {
    QTest::addColumn<QString>("session"); // "=" the real one
    QTest::addColumn<QString>("token");
    QTest::newRow("wrong token") << QStringLiteral("=") << QStringLiteral("wrong");
    QTest::newRow("empty token") << QStringLiteral("=") << QString();
    // The token here is the real one of the visitor's session, so the unknown id alone must cause
    // the refusal.
    QTest::newRow("unknown session") << QStringLiteral("s_nothing") << QStringLiteral("=");
    QTest::newRow("another session's token") << QStringLiteral("=") << QStringLiteral("other");
}

// A close code travels in a close frame, which exists only once the upgrade is done. The refusal
// is therefore seen as a connection that opens and is then closed with 1008, without a hello, and
// not as a failed handshake.
void ServerSocketTest::rejectsBadTokens() {
    QFETCH(QString, session);
    QFETCH(QString, token);
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // Started with a different third value, FP2, to get a second session whose token is genuine
    // but belongs elsewhere.
    const Visitor other = startVisitor(client, QStringLiteral("FP2"));
    QSignalSpy opened(&h.server(), &seatserver::Server::socketOpened);
    // "=" is replaced by the real id or token and "other" by the second session's token; anything
    // else goes out as written. The row "=", "other" thus joins v's id with a token that is valid
    // for another session.
    Socket socket(h.server(), session == QStringLiteral("=") ? v.id : session,
                  token == QStringLiteral("=")       ? v.token
                  : token == QStringLiteral("other") ? other.token
                                                     : token);
    QVERIFY(socket.waitClosed());
    QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QVERIFY(!socket.events().contains(QStringLiteral("hello")));
    // The refused socket must not be announced as opened, nor be counted below.
    QCOMPARE(opened.size(), 0);
    QCOMPARE(h.server().openSocketCount(), 0);
}

void ServerSocketTest::fansOutEveryMessage() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    Socket first(h.server(), v.id, v.token);
    Socket second(h.server(), v.id, v.token);
    // Both sockets must be greeted before the send, or the message could go out while one of them
    // is not yet registered.
    QVERIFY(first.waitEvent(QStringLiteral("hello")));
    QVERIFY(second.waitEvent(QStringLiteral("hello")));

    const Answer sent = client.send(v.id, v.token, QStringLiteral("我的消息"), QStringLiteral("c1"));
    for (Socket* socket : {&first, &second}) {
        const auto event = socket->waitEvent(QStringLiteral("message"));
        QVERIFY(event);
        // The pushed message must equal the one in the HTTP answer field for field, so a client
        // can match the two copies.
        QCOMPARE(event->value(QStringLiteral("data"))[QStringLiteral("message")],
                 sent.json.value(QStringLiteral("message")));
    }
    const auto attached =
        h.server().agentAttach(v.id, QStringLiteral("a.pdf"), QStringLiteral("https://files.example/a.pdf"));
    QVERIFY(attached);
    // The first socket has already had one "message" event. This wait must yield the next one,
    // which the id check below confirms.
    const auto event = first.waitEvent(QStringLiteral("message"));
    QVERIFY(event);
    const QJsonObject message = (*event)[QStringLiteral("data")][QStringLiteral("message")].toObject();
    QCOMPARE(message.value(QStringLiteral("id")).toString(), attached->id);
    QCOMPARE(message.value(QStringLiteral("role")).toString(), QStringLiteral("agent"));
    QCOMPARE(message.value(QStringLiteral("agent")).toString(), QStringLiteral("客服小李"));
    QCOMPARE(message.value(QStringLiteral("file_name")).toString(), QStringLiteral("a.pdf"));
    QCOMPARE(message.value(QStringLiteral("file_url")).toString(),
             QStringLiteral("https://files.example/a.pdf"));

    // Another session's socket hears none of it.
    const Visitor other = startVisitor(client, QStringLiteral("FP2"));
    Socket stranger(h.server(), other.id, other.token);
    QVERIFY(stranger.waitEvent(QStringLiteral("hello")));
    QVERIFY(h.server().agentSay(v.id, QStringLiteral("only for v")));
    // Once v's socket has the message, the push has taken place, so the 200 ms of silence on the
    // other socket means something.
    QVERIFY(first.waitEvent(QStringLiteral("message")));
    QVERIFY(!stranger.waitEvent(QStringLiteral("message"), 200));
}

void ServerSocketTest::pingsAndHearsPong() {
    Harness h([](seatserver::Config& config) { config.pingInterval = std::chrono::milliseconds(150); });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    Socket socket(h.server(), v.id, v.token);
    // Answers each ping with a bare "pong". It is connected before the event loop runs again, so
    // the first ping is answered too, and the socket as context object ends the connection along
    // with it.
    QObject::connect(&socket.socket, &QWebSocket::textMessageReceived, &socket.socket,
                     [&socket](const QString& text) {
                         if (QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("event")) ==
                             QJsonValue(QStringLiteral("ping")))
                             socket.socket.sendTextMessage(QStringLiteral("pong"));
                     });
    QSignalSpy heard(&h.server(), &seatserver::Server::textFrameReceived);
    QVERIFY(socket.waitEvent(QStringLiteral("ping")));
    QVERIFY(socket.waitEvent(QStringLiteral("ping")));
    // Two pings were seen, so at least two pongs must reach the server. More may come, as pinging
    // goes on meanwhile.
    QTRY_VERIFY(heard.size() >= 2);
    QCOMPARE(heard.at(0).at(0).toString(), v.id);
    QCOMPARE(heard.at(0).at(1).toString(), QStringLiteral("pong"));
    // Answered pings keep the socket open well past the pong deadline, with no error events.
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    // With a 150 ms interval, 700 ms spans four more pings (600 ms), so one that went unanswered
    // would have time to show.
    QVERIFY(!closed.wait(700));
    QVERIFY(!socket.events().contains(QStringLiteral("error")));
}

// The pings are JSON text frames, which QWebSocket hands to the application; it answers
// protocol-level pings by itself, but not these. Nothing replies here, so the server must give up
// and close with 1001.
void ServerSocketTest::closesSilentSockets() {
    Harness h([](seatserver::Config& config) { config.pingInterval = std::chrono::milliseconds(100); });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("ping")));
    QVERIFY(socket.waitClosed());
    QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(h.server().openSocketCount(v.id), 0);
}

void ServerSocketTest::announcesTheEndOfASession() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    // A new session forced by the visitor ends the old one.
    client.startSession(QStringLiteral("k9"), QStringLiteral("FP1"), true);
    // The third argument of startSession forces a new session for the same visitor, and the old
    // session's socket must hear of its end without asking.
    QVERIFY(socket.waitEvent(QStringLiteral("session_closed")));

    // The agent ends a session.
    const Visitor w = startVisitor(client, QStringLiteral("FP2"));
    Socket other(h.server(), w.id, w.token);
    QVERIFY(other.waitEvent(QStringLiteral("hello")));
    QVERIFY(h.server().closeSession(w.id));
    QVERIFY(other.waitEvent(QStringLiteral("session_closed")));
    QCOMPARE(other.frames.last(), QStringLiteral(R"({"event":"session_closed"})"));

    // A socket opened on an ended session hears so at once.
    Socket late(h.server(), w.id, w.token);
    // The token of an ended session is still accepted: hello comes first, then the notice, so the
    // client learns that the session is over instead of seeing a token refusal.
    QVERIFY(late.waitEvent(QStringLiteral("hello")));
    QVERIFY(late.waitEvent(QStringLiteral("session_closed")));
}

void ServerSocketTest::answersUnexpectedFrames_data() {
    QTest::addColumn<QString>("frame");
    // The name of the event expected in reply; empty means that no error may follow.
    QTest::addColumn<QString>("answer");
    QTest::newRow("bare pong") << QStringLiteral("pong") << QString();
    QTest::newRow("JSON pong") << QStringLiteral(R"({"event":"pong"})") << QString();
    QTest::newRow("JSON ping") << QStringLiteral(R"({"event":"ping"})") << QStringLiteral("pong");
    QTest::newRow("invalid JSON") << QStringLiteral("{nope") << QStringLiteral("error");
    QTest::newRow("unknown event") << QStringLiteral(R"({"event":"subscribe"})") << QStringLiteral("error");
    QTest::newRow("empty frame") << QString() << QStringLiteral("error");
}

void ServerSocketTest::answersUnexpectedFrames() {
    QFETCH(QString, frame);
    QFETCH(QString, answer);
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    QSignalSpy heard(&h.server(), &seatserver::Server::textFrameReceived);
    socket.socket.sendTextMessage(frame);
    QTRY_COMPARE(heard.size(), 1);
    // The frame is reported unchanged, including those answered with an error. A null QString
    // equals an empty one, so the comparison also holds for the empty frame.
    QCOMPARE(heard.at(0).at(1).toString(), frame);
    if (answer.isEmpty()) {
        // Silence can only be shown by waiting, so these rows cost 200 ms each.
        QVERIFY(!socket.waitEvent(QStringLiteral("error"), 200));
    } else {
        const auto reply = socket.waitEvent(answer);
        QVERIFY(reply);
        if (answer == QStringLiteral("error"))
            QVERIFY(!reply->value(QStringLiteral("detail")).toString().isEmpty());
    }
    // Binary frames are refused the same way, and the socket stays open.
    socket.socket.sendBinaryMessage(QByteArray("\x01\x02", 2));
    // In the rows that already drew an error for the text frame, this must be a second one.
    QVERIFY(socket.waitEvent(QStringLiteral("error")));
    QCOMPARE(h.server().openSocketCount(v.id), 1);
}

// The push calls send what they are given, malformed or not, and return the number of sockets
// reached: 1 for the one open here, 0 for an unknown session.
void ServerSocketTest::pushesRawFrames() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    QSignalSpy binary(&socket.socket, &QWebSocket::binaryMessageReceived);

    QCOMPARE(h.server().pushText(v.id, QStringLiteral("{not json")), 1);
    // The length is given explicitly because the data starts with a zero byte, which would end a C
    // string at once.
    QCOMPARE(h.server().pushBinary(v.id, QByteArray("\x00\xff", 2)), 1);
    QCOMPARE(h.server().pushEvent(v.id, QStringLiteral("Message")), 1);
    QCOMPARE(h.server().pushEvent(v.id, QStringLiteral("message"),
                                  {{QStringLiteral("message"), QJsonObject{{QStringLiteral("id"), 42}}}}),
             1);
    // Hello plus three text pushes make four; the binary frame is counted by its own spy.
    QTRY_COMPARE(socket.frames.size(), 4);
    QCOMPARE(socket.frames.at(1), QStringLiteral("{not json"));
    QCOMPARE(socket.frames.at(2), QStringLiteral(R"({"event":"Message"})"));
    // QJsonObject keeps its keys sorted, so "data" precedes "event" whatever the order of
    // insertion.
    QCOMPARE(socket.frames.at(3), QStringLiteral(R"({"data":{"message":{"id":42}},"event":"message"})"));
    QTRY_COMPARE(binary.size(), 1);
    QCOMPARE(binary.at(0).at(0).toByteArray(), QByteArray("\x00\xff", 2));
    QCOMPARE(h.server().pushText(QStringLiteral("s_none"), QStringLiteral("x")), 0);
}

void ServerSocketTest::dropsAndClosesSockets() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    {
        Socket socket(h.server(), v.id, v.token);
        QVERIFY(socket.waitEvent(QStringLiteral("hello")));
        // Unlike closeSockets below, this takes no code or reason, so only the loss of the
        // connection and the closed signal are checked.
        QCOMPARE(h.server().dropSockets(v.id), 1);
        QVERIFY(socket.waitClosed());
        QTRY_COMPARE(closed.size(), 1);
    }
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    QCOMPARE(h.server().closeSockets(v.id, 4000, QStringLiteral("test")), 1);
    QVERIFY(socket.waitClosed());
    // Compared as an int because 4000, from the range the protocol leaves to applications, has no
    // name in Qt's enum.
    QCOMPARE(int(socket.closeCode()), 4000);
    // The spy lives through both halves, so the count is now two and index 1 is the socket closed
    // with a code.
    QTRY_COMPARE(closed.size(), 2);
    QCOMPARE(closed.at(1).at(0).toString(), v.id);
    QCOMPARE(h.server().openSocketCount(), 0);
}

void ServerSocketTest::refusesUpgradesOnRequest() {
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    // Set after the session is started, so the id and token are good and the switch alone accounts
    // for the refusal.
    h.server().refuseUpgrades(true);
    {
        Socket socket(h.server(), v.id, v.token);
        QVERIFY(socket.waitClosed());
        QVERIFY(socket.frames.isEmpty());
        QCOMPARE(h.server().openSocketCount(), 0);
    }
    // The same id and token must work again, which shows that refusing left the session intact.
    h.server().refuseUpgrades(false);
    Socket socket(h.server(), v.id, v.token);
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
}

SEAT_TEST_MAIN_NO_GUI(ServerSocketTest)
#include "tst_server_socket.moc"
