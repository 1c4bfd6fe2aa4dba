// The agent side of seat8426-server: the bearer-token API under /v1/agent/,
// the demo agent, seats files and the command line's listen address.
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <TestCertificates.h>
#include <server/Cli.h>
#include <server/Seats.h>

using namespace servertest;

namespace {

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first to
// fill the table for its namesake. Tests that talk to a server start their own on a fresh data
// directory, so no sessions or seats carry over from one to the next.
class ServerAgentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agentApiNeedsTheToken_data();
    void agentApiNeedsTheToken();
    void agentPostsClosesAndListsOverHttp();
    void agentSetsDutyAndSeats();
    void broadcastReachesEveryOpenSession();
    void broadcastGoesOutInSlices();
    void demoAgentGreetsAndAnswers();
    void demoNightSeatIsOffDuty();
    void loadsSeatsFiles_data();
    void loadsSeatsFiles();
    void parsesListenAddresses_data();
    void parsesListenAddresses();
};

// The token is known only once a server runs, so "=", "raw" and "visitor" are marks that the test
// turns into real headers. Other values are sent as they stand, and an empty one means no header
// at all.
void ServerAgentTest::agentApiNeedsTheToken_data() {
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::newRow("right") << QByteArray("=") << 200;
    QTest::newRow("none") << QByteArray() << 401;
    QTest::newRow("wrong") << QByteArray("Bearer nope") << 401;
    QTest::newRow("without the scheme") << QByteArray("raw") << 401;
    QTest::newRow("visitor token header") << QByteArray("visitor") << 401;
}

void ServerAgentTest::agentApiNeedsTheToken() {
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    Harness h;
    Client client(h.server());
    const QByteArray right = bearer(h.server());
    // Fails early if the token file could not be read. With the 7 bytes of the prefix taken off,
    // more than 40 means a token of at least 34 characters.
    QVERIFY(right.size() > 40);
    QList<QPair<QByteArray, QByteArray>> headers;
    // Both "raw" and "visitor" carry the right token: one lacks the scheme, the other travels in
    // the visitor's header. Their 401 therefore comes from the form, not from a wrong secret.
    if (authorization == "=")
        headers.append({"Authorization", right});
    else if (authorization == "raw")
        headers.append({"Authorization", right.mid(7)});
    else if (authorization == "visitor")
        headers.append({"X-Visitor-Token", right.mid(7)});
    else if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const Answer answer = client.request("GET", QStringLiteral("/v1/agent/sessions"), {}, headers);
    QCOMPARE(answer.status, status);
    // A refusal must also say why, in a JSON entry named detail.
    if (status == 401)
        QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
}

// Takes one session from its start to its close. The order matters: the message count in the
// middle relies on the posts before it, and the 409 and the empty list at the end rely on the
// close.
void ServerAgentTest::agentPostsClosesAndListsOverHttp() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", bearer(h.server())}};
    const QString base = QStringLiteral("/v1/agent/sessions/%1").arg(id);

    const Answer listed = client.request("GET", QStringLiteral("/v1/agent/sessions"), {}, auth);
    QCOMPARE(listed.json[QStringLiteral("items")].toArray().size(), 1);
    QCOMPARE(listed.json[QStringLiteral("items")][0][QStringLiteral("session_id")].toString(), id);

    const Answer said = client.request("POST", base + QStringLiteral("/messages"),
                                       json({{QStringLiteral("text"), QStringLiteral("您好")}}), auth);
    QCOMPARE(said.status, 201);
    // The request names no agent; the answer carries the name the harness gave to seat k9, where
    // the session was started.
    QCOMPARE(said.json[QStringLiteral("message")][QStringLiteral("agent")].toString(),
             QStringLiteral("客服小李"));
    const Answer attached =
        client.request("POST", base + QStringLiteral("/messages"),
                       json({{QStringLiteral("file_name"), QStringLiteral("a.pdf")},
                             {QStringLiteral("file_url"), QStringLiteral("https://f/a.pdf")}}),
                       auth);
    QCOMPARE(attached.status, 201);
    // A text of one space is valid JSON with nothing to say, so it gets 422. A body that cannot be
    // parsed at all gets 400 just below.
    QCOMPARE(client
                 .request("POST", base + QStringLiteral("/messages"),
                          json({{QStringLiteral("text"), QStringLiteral(" ")}}), auth)
                 .status,
             422);
    QCOMPARE(client.request("POST", base + QStringLiteral("/messages"), "not json", auth).status, 400);

    const Answer messages = client.request("GET", base + QStringLiteral("/messages"), {}, auth);
    // Two posts were accepted and two refused, so 2 shows that refused ones leave nothing behind
    // and that the start on this seat added no message of its own.
    QCOMPARE(idsOf(messages.json).size(), 2);
    QCOMPARE(messages.json[QStringLiteral("items")][1][QStringLiteral("file_name")].toString(),
             QStringLiteral("a.pdf"));

    QCOMPARE(client.request("POST", base + QStringLiteral("/close"), {}, auth).status, 200);
    // Looks at the server's own record too, so the close is proved by more than the status of its
    // answer.
    QVERIFY(h.server().session(id)->closed);
    // The same kind of body was accepted with 201 while the session was open, so the 409 is about
    // the closed session.
    QCOMPARE(client
                 .request("POST", base + QStringLiteral("/messages"),
                          json({{QStringLiteral("text"), QStringLiteral("x")}}), auth)
                 .status,
             409);
    // These two carry a valid token, so the 404 stands for an unknown session and an unknown path,
    // not for a failed login.
    QCOMPARE(client.request("POST", QStringLiteral("/v1/agent/sessions/none/close"), {}, auth).status, 404);
    QCOMPARE(client.request("GET", QStringLiteral("/v1/agent/nothing"), {}, auth).status, 404);
    // The only session is closed by now, so the filter for open ones leaves 0.
    QCOMPARE(client.request("GET", QStringLiteral("/v1/agent/sessions?open=1"), {}, auth)
                 .json[QStringLiteral("items")]
                 .toArray()
                 .size(),
             0);
}

void ServerAgentTest::agentSetsDutyAndSeats() {
    Harness h;
    Client client(h.server());
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", bearer(h.server())}};
    // The path says K9 while the seat is k9: the code is matched without regard to case.
    const Answer off = client.request("POST", QStringLiteral("/v1/agent/seats/K9/duty"),
                                      json({{QStringLiteral("off_duty"), true}}), auth);
    QCOMPARE(off.status, 200);
    QVERIFY(h.server().seat(QStringLiteral("k9"))->offDuty);
    // Going off duty applies to the next session start at once, without a restart.
    QCOMPARE(client.startSession(QStringLiteral("k9")).json.value(QStringLiteral("offline")),
             QJsonValue(true));
    QCOMPARE(client
                 .request("POST", QStringLiteral("/v1/agent/seats/zz/duty"),
                          json({{QStringLiteral("off_duty"), true}}), auth)
                 .status,
             404);
    // The value has to be a JSON boolean; the text "yes" is refused, not converted.
    QCOMPARE(client
                 .request("POST", QStringLiteral("/v1/agent/seats/k9/duty"),
                          json({{QStringLiteral("off_duty"), QStringLiteral("yes")}}), auth)
                 .status,
             422);

    const Answer put =
        client.request("PUT", QStringLiteral("/v1/agent/seats/%1").arg(segment(QStringLiteral("新-座"))),
                       json({{QStringLiteral("name"), QStringLiteral("新坐席")}}), auth);
    QCOMPARE(put.status, 200);
    // The hyphen is dropped from the code, so the seat put as 新-座 is known as 新座, and the session
    // start below uses that form.
    QCOMPARE(put.json.value(QStringLiteral("code")).toString(), QStringLiteral("新座"));
    QCOMPARE(client.startSession(QStringLiteral("新座")).status, 200);
    const Answer seats = client.request("GET", QStringLiteral("/v1/agent/seats"), {}, auth);
    // The harness's two seats and the new one make 3; the refused request for zz created none.
    QCOMPARE(seats.json.value(QStringLiteral("items")).toArray().size(), 3);
}

void ServerAgentTest::broadcastReachesEveryOpenSession() {
    Harness h;
    Client client(h.server());
    const Answer a = client.startSession(QStringLiteral("k9"), QStringLiteral("A"));
    // This session sits on an off-duty seat and has no socket. The broadcast must count it all the
    // same.
    const Answer b = client.startSession(QStringLiteral("off"), QStringLiteral("B"));
    Socket socket(h.server(), a.json[QStringLiteral("session_id")].toString(),
                  a.json[QStringLiteral("visitor_token")].toString());
    // The hello shows that the server has accepted this socket. Broadcasting earlier could store
    // the message before there was a connection to push it to.
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", bearer(h.server())}};
    const Answer sent = client.request("POST", QStringLiteral("/v1/agent/broadcast"),
                                       json({{QStringLiteral("text"), QStringLiteral("通知")}}), auth);
    QCOMPARE(sent.json.value(QStringLiteral("count")).toInt(), 2);
    const auto event = socket.waitEvent(QStringLiteral("message"));
    QVERIFY(event);
    QCOMPARE((*event)[QStringLiteral("data")][QStringLiteral("message")][QStringLiteral("text")].toString(),
             QStringLiteral("通知"));
    // Nothing was pushed to this visitor, so the copy is looked up in the stored messages.
    QCOMPARE(h.server().messages(b.json[QStringLiteral("session_id")].toString()).last().text,
             QStringLiteral("通知"));
    // With a seat named, only its sessions get the text: one of the two here. "OFF" finds the seat
    // off, again whatever the case.
    const Answer one = client.request("POST", QStringLiteral("/v1/agent/broadcast"),
                                      json({{QStringLiteral("text"), QStringLiteral("x")},
                                            {QStringLiteral("seat"), QStringLiteral("OFF")}}),
                                      auth);
    QCOMPARE(one.json.value(QStringLiteral("count")).toInt(), 1);
}

// With sessionStartsPerMinute at 0 the limit on starts is lifted, so the loop below is free to
// open all its sessions.
void ServerAgentTest::broadcastGoesOutInSlices() {
    // 250 sessions from one address: more than session starts are allowed by default.
    Harness h([](seatserver::Config& config) { config.limits.sessionStartsPerMinute = 0; });
    Client client(h.server());
    QStringList ids;
    // Each start names its own device, S0 to S249, so that each has a session of its own.
    for (int i = 0; i < 250; ++i)
        ids << client.startSession(QStringLiteral("k9"), QStringLiteral("S%1").arg(i)).sessionId();
    const QString text = QStringLiteral("全员通知");
    // As the first copies are stored, the last session ends: the slice that
    // would reach it comes later and must leave it out.
    bool closed = false;
    // Runs while the request below is still waiting for its answer. The flag lets only the first
    // copy close the session, and it turns true only if the close succeeded, which is checked
    // afterwards.
    QObject::connect(&h.server(), &seatserver::Server::messageCreated, &h.server(),
                     [&](const seatserver::MessageRecord& message) {
                         if (!closed && message.text == text)
                             closed = h.server().closeSession(ids.last()).has_value();
                     });
    const Answer sent =
        client.request("POST", QStringLiteral("/v1/agent/broadcast"), json({{QStringLiteral("text"), text}}),
                       {{"Authorization", bearer(h.server())}});
    QCOMPARE(sent.status, 200);
    QVERIFY(closed);
    // 250 sessions less the one closed on the way. The count covers the copies really made, not
    // the sessions open when the broadcast began.
    QCOMPARE(sent.json.value(QStringLiteral("count")).toInt(), 249);
    for (const QString& id : ids.first(249))
        QCOMPARE(h.server().messages(id).last().text, text);
    // Searches all messages of the closed session, so a copy would be found even if something else
    // was stored after it.
    const auto lastOnes = h.server().messages(ids.last());
    QVERIFY(std::none_of(lastOnes.begin(), lastOnes.end(),
                         [&](const seatserver::MessageRecord& message) { return message.text == text; }));
}

// The short delay keeps the test quick but still leaves time to close a session between a
// visitor's message and its answer.
void ServerAgentTest::demoAgentGreetsAndAnswers() {
    Harness h([](seatserver::Config& config) {
        config.demo = true;
        config.demoReplyDelay = std::chrono::milliseconds(50);
    });
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("demo"));
    QCOMPARE(start.json.value(QStringLiteral("offline")), QJsonValue(false));
    const QString id = start.sessionId();
    const QString token = start.token();
    const Answer greeting = client.list(id, token);
    const QJsonArray items = greeting.json[QStringLiteral("items")].toArray();
    // The greeting is already stored when the start is answered: a system line, a text from the
    // agent and a file, in that order.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0][QStringLiteral("role")].toString(), QStringLiteral("system"));
    QCOMPARE(items[1][QStringLiteral("agent")].toString(), QStringLiteral("小王"));
    QCOMPARE(items[2][QStringLiteral("file_name")].toString(), QStringLiteral("服务指南.pdf"));
    QVERIFY(items[2][QStringLiteral("text")].toString().isEmpty());
    Socket socket(h.server(), id, token);
    // Waiting here makes sure the socket is in place before the visitor writes, since both the
    // visitor's message and the answer are expected as pushed frames.
    QVERIFY(socket.waitEvent(QStringLiteral("hello")));
    client.send(id, token, QStringLiteral("在吗"), QStringLiteral("c1"));
    QVERIFY(socket.waitEvent(QStringLiteral("message"))); // the visitor's own
    // waitEvent() does not return a frame twice, so this second wait gets the next message, the
    // agent's.
    const auto reply = socket.waitEvent(QStringLiteral("message"));
    QVERIFY(reply);
    const QJsonObject message = (*reply)[QStringLiteral("data")][QStringLiteral("message")].toObject();
    QCOMPARE(message.value(QStringLiteral("role")).toString(), QStringLiteral("agent"));
    // The answer repeats the visitor's words, which ties it to this question.
    QVERIFY(message.value(QStringLiteral("text")).toString().contains(QStringLiteral("在吗")));
    // A session that ends before the answer is due gets none. Another one's
    // answer, asked for later, comes after the time of the first had passed.
    client.send(id, token, QStringLiteral("再见"), QStringLiteral("c2"));
    // Called on the server directly rather than through another request, so that little of the 50
    // ms passes before the session ends.
    QVERIFY(h.server().closeSession(id));
    const Answer other = client.startSession(QStringLiteral("demo"), QStringLiteral("FP2"));
    Socket otherSocket(h.server(), other.sessionId(), other.token());
    QVERIFY(otherSocket.waitEvent(QStringLiteral("hello")));
    client.send(other.sessionId(), other.token(), QStringLiteral("还在吗"), QStringLiteral("c3"));
    QVERIFY(otherSocket.waitEvent(QStringLiteral("message"))); // the visitor's own
    QVERIFY(otherSocket.waitEvent(QStringLiteral("message"))); // the answer
    // Three greeting messages, the first question, its answer and the goodbye make 6. A late
    // answer to the goodbye would make it 7.
    QCOMPARE(h.server().messages(id).size(), 6);
}

void ServerAgentTest::demoNightSeatIsOffDuty() {
    Harness h([](seatserver::Config& config) { config.demo = true; });
    Client client(h.server());
    // Written in capitals on purpose of the lookup: the demo seat is found whatever the case of
    // the code.
    const Answer start = client.startSession(QStringLiteral("NIGHT"));
    QCOMPARE(start.json.value(QStringLiteral("offline")), QJsonValue(true));
    const Answer listed = client.list(start.json[QStringLiteral("session_id")].toString(),
                                      start.json[QStringLiteral("visitor_token")].toString());
    // The first stored message must come from the system and ask the visitor to leave word, so an
    // off-duty seat is not silent.
    QCOMPARE(listed.json[QStringLiteral("items")][0][QStringLiteral("role")].toString(),
             QStringLiteral("system"));
    QVERIFY(listed.json[QStringLiteral("items")][0][QStringLiteral("text")].toString().contains(
        QStringLiteral("留言")));
}

void ServerAgentTest::loadsSeatsFiles_data() {
    QTest::addColumn<QByteArray>("content");
    // An empty list is a valid file with 0 seats, which is why refusal needs a value of its own.
    QTest::addColumn<int>("seats"); // -1: refused
    QTest::newRow("array") << QByteArray(
                                  R"([{"code":"a1","name":"甲"},{"code":"b2","name":"乙","off_duty":true}])")
                           << 2;
    QTest::newRow("object with seats")
        << QByteArray(R"({"seats":[{"code":"a1","name":"甲","off_duty_message":"稍后"}]})") << 1;
    QTest::newRow("empty list") << QByteArray("[]") << 0;
    QTest::newRow("not JSON") << QByteArray("[{") << -1;
    // Wrong types in an entry make the whole file fail; a number as code or a text as off_duty is
    // not converted.
    QTest::newRow("code a number") << QByteArray(R"([{"code":1,"name":"甲"}])") << -1;
    QTest::newRow("off_duty a text") << QByteArray(R"([{"code":"a","name":"甲","off_duty":"yes"}])") << -1;
}

void ServerAgentTest::loadsSeatsFiles() {
    QFETCH(QByteArray, content);
    QFETCH(int, seats);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seats.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the content, so the loader below reads the complete file.
    file.close();
    const auto loaded = seatserver::loadSeatsFile(path);
    QCOMPARE(loaded.has_value(), seats >= 0);
    // Rows that expect a refusal end here; only a loaded file goes on to start a server.
    if (!loaded)
        return;
    QCOMPARE(loaded->size(), seats);
    // Built by hand rather than with Harness, which would fill in seats of its own. The file is
    // then the only source of seats this test sets.
    seatserver::Config config;
    config.dataDir = dir.filePath(QStringLiteral("data"));
    config.seatsFile = path;
    config.certPath = testing::runCertificates().serverCertPath;
    config.keyPath = testing::runCertificates().serverKeyPath;
    auto server = seatserver::Server::start(config);
    QVERIFY(server);
    // The file is read a second time here, by the server. The equal count, 0 for the empty list
    // included, shows that starting adds no seats.
    QCOMPARE((*server)->seats().size(), seats);
}

// Where the text names no port, 8426 is expected. In the refused rows the port is only a filler,
// since the test returns before comparing it.
void ServerAgentTest::parsesListenAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << QStringLiteral("127.0.0.1:9000") << QStringLiteral("127.0.0.1") << 9000;
    QTest::newRow("host only") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << 8426;
    // localhost becomes the IPv4 loopback address, while the host name in the last row is refused.
    QTest::newRow("localhost") << QStringLiteral("localhost:1") << QStringLiteral("127.0.0.1") << 1;
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]:8080") << QStringLiteral("::1") << 8080;
    // The last colon belongs to the address here: reading ":1" as a port would be wrong, so a port
    // after IPv6 needs the brackets.
    QTest::newRow("bare IPv6") << QStringLiteral("::1") << QStringLiteral("::1") << 8426;
    // Port 0 is a valid request that leaves the choice to the system, unlike 99999 below, which is
    // beyond 65535.
    QTest::newRow("any free port") << QStringLiteral("127.0.0.1:0") << QStringLiteral("127.0.0.1") << 0;
    QTest::newRow("bad port") << QStringLiteral("127.0.0.1:99999") << QString() << 0;
    QTest::newRow("not a port") << QStringLiteral("127.0.0.1:http") << QString() << 0;
    QTest::newRow("a name") << QStringLiteral("example.com:80") << QString() << 0;
}

void ServerAgentTest::parsesListenAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto parsed = seatserver::parseListen(text);
    // An empty host in the table stands for a refusal, so both directions are checked: bad texts
    // must fail and good ones must parse.
    QCOMPARE(parsed.has_value(), !host.isEmpty());
    if (!parsed)
        return;
    // Compared as addresses rather than as text, so the spelling of an IPv6 address does not
    // matter.
    QCOMPARE(parsed->first, QHostAddress(host));
    QCOMPARE(int(parsed->second), port);
}

SEAT_TEST_MAIN_NO_GUI(ServerAgentTest)
#include "tst_server_agent.moc"
