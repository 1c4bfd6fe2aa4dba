// The visitor REST API of seat8426-server, driven over HTTPS with a plain
// QNetworkAccessManager: session start, listing, sending, tokens, bad input,
// restarts and the scripted answers of the fault hooks.
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <server/Normalize.h>

using namespace servertest;
using seatserver::Route;

// Checks a chat server from the visitor's side: requests go over HTTPS, and their effects are then
// read back through the server object's own methods and signals. A test that needs a server builds
// its own Harness on the stack, so rows and tests begin without sessions. The usual path is to
// start a session, take its id and token from the answer, and pass both to the listing and sending
// calls. Qt Test fills the table of a slot ending in "_data" first, then runs the slot of the same
// name once per row.
class ServerVisitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalizesSeatCodes_data();
    void normalizesSeatCodes();
    void startsAndResumesSessions();
    void forceNewClosesTheOpenSession();
    void startMatchesTheNormalisedSeatCode();
    void startRejectsBadBodies_data();
    void startRejectsBadBodies();
    void listsMessagesAfterAnId_data();
    void listsMessagesAfterAnId();
    void checksTheVisitorToken_data();
    void checksTheVisitorToken();
    void sendValidatesTheText_data();
    void sendValidatesTheText();
    void sendIsIdempotentPerClientMessageId();
    void closedSessionRefusesSends();
    void offDutySeatExplainsAndAcknowledges();
    void answersBadRequestsWithJson_data();
    void answersBadRequestsWithJson();
    void survivesARestart();
    void faultHooksScriptAnswers();
    void faultHooksDelayAndDrop();
    void reportsEachRequest();
    void makesDevelopmentCertificatesWhenNoneGiven();
};

// These rows need no server. In the first one the outer and inner spaces and the full-width
// exclamation mark go, and the A becomes lower case, which leaves 客服a1.
void ServerVisitorTest::normalizesSeatCodes_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces and punctuation") << QStringLiteral("  客服 A1！ ") << QStringLiteral("客服a1");
    QTest::newRow("accent stays") << QStringLiteral("É-9") << QStringLiteral("é9");
    QTest::newRow("only hyphens") << QStringLiteral("---") << QString();
    QTest::newRow("empty") << QString() << QString();
    // Case is folded but width is not: full-width Ｋ９ stays full-width, so it does not become the
    // same code as ASCII k9.
    QTest::newRow("full-width digits") << QStringLiteral("Ｋ９") << QStringLiteral("ｋ９");
    // U+0301 is a mark, neither a letter nor a number, so a filter that kept just those two kinds
    // would lose it. The pair also stays two code points and is not composed into é.
    QTest::newRow("combining mark kept with its letter")
        << QStringLiteral("e\u0301x") << QStringLiteral("e\u0301x");
    // The emoji takes two UTF-16 units in a QString. Both must go, or half a surrogate pair would
    // be left between k and 9.
    QTest::newRow("emoji dropped") << QStringLiteral("k😀9") << QStringLiteral("k9");
    // U+0130 becomes two code points, i and U+0307, so the result can be longer than the input. A
    // mapping of one character to one character could not give this.
    QTest::newRow("full lower-case mapping") << QStringLiteral("İ") << QStringLiteral("i\u0307");
    // U+2028 and U+0085 lie outside ASCII, so trimming ASCII white space alone would leave them in
    // the code.
    QTest::newRow("line separators trimmed") << QStringLiteral("\u2028k9\u0085") << QStringLiteral("k9");
    // U+216B is a letter-like number, not a decimal digit. It must count as a number to be kept,
    // and it has a lower-case form, U+217B.
    QTest::newRow("roman numeral is numeric") << QStringLiteral("Ⅻ") << QStringLiteral("ⅻ");
}

void ServerVisitorTest::normalizesSeatCodes() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(seatserver::normalizeSeatCode(input), expected);
}

// A start with the same seat and the same device fingerprint resumes the open session but hands
// out a new token. Client::startSession uses FP1 when no fingerprint is given, which is why the
// lookup at the end asks for FP1.
void ServerVisitorTest::startsAndResumesSessions() {
    Harness h;
    Client client(h.server());
    const Answer first = client.startSession(QStringLiteral("k9"));
    QCOMPARE(first.status, 200);
    const QString sessionId = first.sessionId();
    const QString token = first.token();
    QVERIFY(!sessionId.isEmpty());
    // At six bits a character, as in unpadded base64, 256 bits need 43 characters, since 42 carry
    // just 252. The check is on the length alone.
    QVERIFY2(token.size() >= 43, "256 random bits");
    QCOMPARE(first.json.value(QStringLiteral("assigned_agent")).toString(), QStringLiteral("k9"));
    // Comparing with a QJsonValue makes a missing key fail, because undefined is not equal to
    // false. Reading it with toBool() would let a missing key pass.
    QCOMPARE(first.json.value(QStringLiteral("offline")), QJsonValue(false));

    const Answer again = client.startSession(QStringLiteral("k9"));
    QCOMPARE(again.sessionId(), sessionId);
    const QString secondToken = again.token();
    QVERIFY(secondToken != token);
    // Both tokens stay valid: two windows of one installation share the session.
    QCOMPARE(client.list(sessionId, token).status, 200);
    QCOMPARE(client.list(sessionId, secondToken).status, 200);

    // Another fingerprint at the same seat gets a session of its own. Its token is genuine but
    // belongs elsewhere, hence 403 and not 401.
    const Answer otherDevice = client.startSession(QStringLiteral("k9"), QStringLiteral("FP2"));
    QVERIFY(otherDevice.sessionId() != sessionId);
    QCOMPARE(client.list(sessionId, otherDevice.token()).status, 403);

    // The session was started with k9 and is found with K9, so this lookup has to fold the seat
    // code as the start does.
    const auto stored = h.server().openSession(QStringLiteral("FP1"), QStringLiteral("K9"));
    QVERIFY(stored);
    QCOMPARE(stored->id, sessionId);
    QCOMPARE(stored->fromHost, QStringLiteral("seat8426-ios"));
}

// With force_new, one start does two things: it closes the session that the device has open at
// that seat, and it opens another. The test checks both, then makes sure that a later plain start
// finds the new session and not the old one.
void ServerVisitorTest::forceNewClosesTheOpenSession() {
    Harness h;
    Client client(h.server());
    const Answer first = client.startSession(QStringLiteral("k9"));
    const QString oldId = first.sessionId();
    const QString oldToken = first.token();
    // The spy has to exist before the forced start, since a QSignalSpy records just the signals
    // sent after it was made.
    QSignalSpy closed(&h.server(), &seatserver::Server::sessionClosed);

    const Answer fresh = client.startSession(QStringLiteral("k9"), QStringLiteral("FP1"), true);
    QCOMPARE(fresh.status, 200);
    const QString newId = fresh.sessionId();
    QVERIFY(newId != oldId);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), oldId);
    QVERIFY(h.server().session(oldId)->closed);
    // The old token still gets past the token check here: the refusal carries the closed session's
    // text, which the client can show.
    QCOMPARE(client.send(oldId, oldToken, QStringLiteral("hi"), QStringLiteral("c1"))
                 .json.value(QStringLiteral("detail")),
             QJsonValue(QStringLiteral("会话已结束")));
    // Without force_new the new session is the one resumed.
    QCOMPARE(client.startSession(QStringLiteral("k9")).json.value(QStringLiteral("session_id")).toString(),
             newId);
}

// The seat is registered with spaces, a hyphen and a capital letter, and the visitor asks for the
// plain form. They meet only if both are compared normalised, and the answer carries the
// normalised code, not the registered spelling.
void ServerVisitorTest::startMatchesTheNormalisedSeatCode() {
    Harness h;
    QVERIFY(h.server().setSeat({QStringLiteral(" 客服-A1 "), QStringLiteral("甲"), false, {}}));
    Client client(h.server());
    const Answer answer = client.startSession(QStringLiteral("客服a1"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json.value(QStringLiteral("assigned_agent")).toString(), QStringLiteral("客服a1"));
    const Answer unknown = client.startSession(QStringLiteral("nobody"));
    QCOMPARE(unknown.status, 404);
    QCOMPARE(unknown.json.value(QStringLiteral("detail")).toString(), QStringLiteral("坐席不存在"));
}

// The statuses form three groups. A body that is not a JSON object gives 400, a field that is
// missing, of the wrong type or without usable content gives 422, and a well-formed request for a
// site or seat that does not exist gives 404.
void ServerVisitorTest::startRejectsBadBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // The rows made by the lambda below change one key of this valid body, so the status they get
    // can be put down to that key.
    const QByteArray good = Client::startBody(QStringLiteral("k9"), QStringLiteral("FP"), false);
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = QJsonDocument::fromJson(good).object();
        // Undefined stands for "leave the key out". Null is a different value and is inserted as a
        // JSON null, so the agent_code row sends the key with null in it.
        if (value.isUndefined())
            object.remove(QLatin1String(key));
        else
            object.insert(QLatin1String(key), value);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("not JSON") << QByteArray("{\"slug\":") << 400;
    // This is valid JSON, yet it gets 400 like broken JSON, because the top level must be an
    // object.
    QTest::newRow("array") << QByteArray("[]") << 400;
    QTest::newRow("empty body") << QByteArray() << 400;
    QTest::newRow("slug missing") << with("slug", QJsonValue::Undefined) << 422;
    QTest::newRow("name a number") << with("name", 5) << 422;
    QTest::newRow("agent_code null") << with("agent_code", QJsonValue::Null) << 422;
    QTest::newRow("device_fp missing") << with("device_fp", QJsonValue::Undefined) << 422;
    QTest::newRow("device_fp empty") << with("device_fp", QString()) << 422;
    // Nothing is converted to a boolean: neither the text "true" nor the number 1 is taken for
    // true.
    QTest::newRow("force_new as text") << with("force_new", QStringLiteral("true")) << 422;
    QTest::newRow("force_new as 1") << with("force_new", 1) << 422;
    QTest::newRow("from_host an object") << with("from_host", QJsonObject()) << 422;
    // The text is not empty as sent, but normalising "--" leaves nothing. That makes it a bad
    // field with 422, whereas "zz" is a usable code that no seat has and gives 404.
    QTest::newRow("seat code only punctuation") << with("agent_code", QStringLiteral("--")) << 422;
    QTest::newRow("other site") << with("slug", QStringLiteral("other")) << 404;
    QTest::newRow("unknown seat") << with("agent_code", QStringLiteral("zz")) << 404;
}

void ServerVisitorTest::startRejectsBadBodies() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    Harness h;
    Client client(h.server());
    // The bytes go out through request(), since startSession() builds its own well-formed body and
    // could not send these.
    const Answer answer = client.request("POST", QStringLiteral("/v1/visitor/sessions"), body);
    QCOMPARE(answer.status, status);
    QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
    QVERIFY(answer.header("content-type").startsWith("application/json"));
    // A refused start must leave no session behind, whichever check refused it.
    QVERIFY(h.server().sessions().isEmpty());
}

// The ids are not known until the messages are sent, so "#0" and "#2" stand for the id of the
// first and the third message. An id the session does not hold does not fail: the listing then
// starts from the beginning, hence index 0 for both of those rows.
void ServerVisitorTest::listsMessagesAfterAnId_data() {
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("firstIndex");   // index into the three messages
    QTest::addColumn<int>("ownerListing"); // listings of more are read by the reader thread
    const QList<std::tuple<const char*, QString, int>> cases{
        {"no after", QString(), 0},
        {"after the first", QStringLiteral("#0"), 1},
        {"after the last", QStringLiteral("#2"), 3},
        {"unknown id", QStringLiteral("m999999999999"), 0},
        {"garbage with reserved characters", QStringLiteral("a/b?c&d=e+f"), 0},
    };
    // Each case runs twice so that both ways of reading give the same listing. The session gets
    // three messages: a limit of 100 keeps the listing on the owner thread, and a limit of 0 hands
    // it to the reader.
    for (const auto& [name, after, firstIndex] : cases) {
        QTest::addRow("%s, read on the owner thread", name) << after << firstIndex << 100;
        QTest::addRow("%s, read by the reader", name) << after << firstIndex << 0;
    }
}

void ServerVisitorTest::listsMessagesAfterAnId() {
    QFETCH(QString, after);
    QFETCH(int, firstIndex);
    QFETCH(int, ownerListing);
    Harness h([&](seatserver::Config& config) { config.limits.ownerListingMessages = ownerListing; });
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    const QString token = start.token();
    QStringList ids;
    ids << client.send(id, token, QStringLiteral("one"), QStringLiteral("c1"))
               .json[QStringLiteral("message")][QStringLiteral("id")]
               .toString();
    // The agent's message sits between two of the visitor's, so ids from both ways in have to
    // share one sequence. The session must be open here, as agentSay gives no message for a closed
    // one.
    ids << h.server().agentSay(id, QStringLiteral("two"))->id;
    ids << client.send(id, token, QStringLiteral("three"), QStringLiteral("c3"))
               .json[QStringLiteral("message")][QStringLiteral("id")]
               .toString();
    // Ids are compared as text, so the text order has to be the order of creation.
    QVERIFY(std::is_sorted(ids.begin(), ids.end()));
    // For "#2", mid(1) gives "2" and the third id takes its place. The other values are sent as
    // they are.
    if (after.startsWith(u'#'))
        after = ids.at(after.mid(1).toInt());
    const Answer listed = client.list(id, token, after);
    QCOMPARE(listed.status, 200);
    // With index 1 the second and third ids are expected. With index 3 mid() gives an empty list,
    // so nothing may be listed after the last message.
    QCOMPARE(idsOf(listed.json), ids.mid(firstIndex));
    // After the last message the array is empty. QJsonArray::first() then gives an undefined value
    // and toObject() an empty object, so the line holds for that row too, and the fields are
    // looked at just when the list starts at the first message.
    const QJsonObject first = listed.json.value(QStringLiteral("items")).toArray().first().toObject();
    if (firstIndex == 0) {
        QCOMPARE(first.value(QStringLiteral("role")).toString(), QStringLiteral("visitor"));
        QCOMPARE(first.value(QStringLiteral("text")).toString(), QStringLiteral("one"));
        // Only the shape is checked, because the digits depend on the clock and the time zone of
        // the run.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))
                    .match(first.value(QStringLiteral("time")).toString())
                    .hasMatch());
    }
}

// The three refusals differ: 401 when no token is given, 403 when the token does not belong to the
// session, and 404 when there is no such session.
void ServerVisitorTest::checksTheVisitorToken_data() {
    QTest::addColumn<QString>("token"); // "=" stands for the right one
    QTest::addColumn<bool>("otherSession");
    QTest::addColumn<int>("status");
    QTest::newRow("right") << QStringLiteral("=") << false << 200;
    QTest::newRow("missing") << QString() << false << 401;
    QTest::newRow("wrong") << QStringLiteral("nope") << false << 403;
    QTest::newRow("another session's token") << QStringLiteral("other") << false << 403;
    // The token is right for the session that was started but the id is unknown. The answer is 404
    // and not 403, so a missing session takes precedence over the token.
    QTest::newRow("unknown session") << QStringLiteral("=") << true << 404;
}

void ServerVisitorTest::checksTheVisitorToken() {
    QFETCH(QString, token);
    QFETCH(bool, otherSession);
    QFETCH(int, status);
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString right = start.token();
    const QString other = client.startSession(QStringLiteral("k9"), QStringLiteral("FP2"))
                              .json.value(QStringLiteral("visitor_token"))
                              .toString();
    // Real tokens exist only once the sessions are started, so the row's marker is swapped for one
    // here. "nope" and the empty text pass through unchanged.
    const QString given = token == QStringLiteral("=")       ? right
                          : token == QStringLiteral("other") ? other
                                                             : token;
    const QString id = otherSession ? QStringLiteral("s_unknown") : start.sessionId();
    const Answer listed = client.list(id, given);
    QCOMPARE(listed.status, status);
    // Listing and sending must judge the token alike, so both are held to the same status.
    const Answer sent = client.send(id, given, QStringLiteral("hi"), QStringLiteral("c1"));
    QCOMPARE(sent.status, status);
    if (status != 200) {
        QVERIFY(!listed.json.value(QStringLiteral("detail")).toString().isEmpty());
        // This looks at the session that was really started, even in the row that sent to an
        // unknown id, so a message stored in the wrong place would show.
        QCOMPARE(h.server().messages(start.sessionId()).size(), 0);
    }
}

// A text may have 1 to 4000 characters and must hold something besides white space. The message
// type and the client's id may be left out, but when present they must be of the right type, and
// "image" is refused as a type.
void ServerVisitorTest::sendValidatesTheText_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("plain") << QJsonObject{{QStringLiteral("text"), QStringLiteral("你好")},
                                          {QStringLiteral("msg_type"), QStringLiteral("text")},
                                          {QStringLiteral("client_msg_id"), QStringLiteral("c1")}}
                           << 200;
    QTest::newRow("no client id") << QJsonObject{{QStringLiteral("text"), QStringLiteral("hi")}} << 200;
    QTest::newRow("4000 characters") << QJsonObject{{QStringLiteral("text"), QString(4000, u'字')}} << 200;
    // Each emoji is two UTF-16 units, so this QString has a size of 8000. It is accepted, so the
    // limit has to count code points; counting with QString::size() would refuse it.
    QTest::newRow("4000 astral characters")
        << QJsonObject{{QStringLiteral("text"), QString(4000, u'x').replace(u'x', QStringLiteral("😀"))}}
        << 200;
    QTest::newRow("4001 characters") << QJsonObject{{QStringLiteral("text"), QString(4001, u'a')}} << 422;
    QTest::newRow("empty") << QJsonObject{{QStringLiteral("text"), QString()}} << 422;
    // U+3000, the ideographic space, counts as white space here, so a test for ASCII blanks alone
    // would let this text through.
    QTest::newRow("white space only")
        << QJsonObject{{QStringLiteral("text"), QStringLiteral(" \n\t\u3000")}} << 422;
    QTest::newRow("text missing") << QJsonObject{{QStringLiteral("client_msg_id"), QStringLiteral("c1")}}
                                  << 422;
    QTest::newRow("text a number") << QJsonObject{{QStringLiteral("text"), 5}} << 422;
    QTest::newRow("client id a number")
        << QJsonObject{{QStringLiteral("text"), QStringLiteral("hi")}, {QStringLiteral("client_msg_id"), 7}}
        << 422;
    QTest::newRow("image type") << QJsonObject{{QStringLiteral("text"), QStringLiteral("hi")},
                                               {QStringLiteral("msg_type"), QStringLiteral("image")}}
                                << 422;
}

void ServerVisitorTest::sendValidatesTheText() {
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    // The row's object is sent as it is, because send() takes texts and could not leave out a
    // field or give it a number.
    const Answer sent = client.request("POST", QStringLiteral("/v1/visitor/sessions/%1/messages").arg(id),
                                       QJsonDocument(body).toJson(QJsonDocument::Compact),
                                       {{"X-Visitor-Token", start.token().toUtf8()}});
    QCOMPARE(sent.status, status);
    // The stored count is checked as well as the status: one message after 200, none after a
    // refusal.
    QCOMPARE(h.server().messages(id).size(), status == 200 ? 1 : 0);
    if (status == 200) {
        const QJsonObject message = sent.json.value(QStringLiteral("message")).toObject();
        QCOMPARE(message.value(QStringLiteral("text")), body.value(QStringLiteral("text")));
        QCOMPARE(message.value(QStringLiteral("role")).toString(), QStringLiteral("visitor"));
        // The key must be an array even if the send brought no further messages, so a client can
        // go through it without a special case.
        QVERIFY(sent.json.value(QStringLiteral("items")).isArray());
    } else {
        QVERIFY(!sent.json.value(QStringLiteral("detail")).toString().isEmpty());
    }
}

// A send is known by its session and client id together, and its text plays no part. A repeat gets
// the first message back and stores nothing, which lets a client send again when it never saw the
// answer.
void ServerVisitorTest::sendIsIdempotentPerClientMessageId() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    const QString token = start.token();
    const Answer first = client.send(id, token, QStringLiteral("hello"), QStringLiteral("c_1_abc"));
    // The text differs on purpose: the answer must hold "hello", the stored text, and the new one
    // is dropped.
    const Answer repeat = client.send(id, token, QStringLiteral("changed text"), QStringLiteral("c_1_abc"));
    QCOMPARE(repeat.status, 200);
    QCOMPARE(repeat.json.value(QStringLiteral("message")), first.json.value(QStringLiteral("message")));
    QCOMPARE(repeat.json.value(QStringLiteral("items")).toArray().size(), 0);
    QCOMPARE(h.server().messages(id).size(), 1);
    // The same id in another session is another message.
    const Answer other = client.startSession(QStringLiteral("k9"), QStringLiteral("FP2"));
    QCOMPARE(client
                 .send(other.json[QStringLiteral("session_id")].toString(),
                       other.json[QStringLiteral("visitor_token")].toString(), QStringLiteral("x"),
                       QStringLiteral("c_1_abc"))
                 .status,
             200);
    QCOMPARE(h.server().messages(other.json[QStringLiteral("session_id")].toString()).size(), 1);
    // A retry after the session ended still gets its acknowledged message back.
    QVERIFY(h.server().closeSession(id));
    // The client id has to be looked up before the session's state is tested. In the other order
    // this would get the 409 that a new id gets in a closed session.
    QCOMPARE(client.send(id, token, QStringLiteral("hello"), QStringLiteral("c_1_abc")).status, 200);
}

// Closing stops new messages from both sides but not reading: the visitor gets 409, agentSay gives
// nothing, and the listing still answers 200.
void ServerVisitorTest::closedSessionRefusesSends() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    const QString token = start.token();
    QVERIFY(h.server().closeSession(id));
    // c9 has not been used in this session, so the send counts as new and not as a repeat, which
    // would be answered with 200.
    const Answer sent = client.send(id, token, QStringLiteral("hi"), QStringLiteral("c9"));
    QCOMPARE(sent.status, 409);
    QCOMPARE(sent.json.value(QStringLiteral("detail")).toString(), QStringLiteral("会话已结束"));
    QCOMPARE(client.list(id, token).status, 200); // the history stays readable
    QVERIFY(!h.server().agentSay(id, QStringLiteral("late")));
    // A closed session is not resumed.
    QVERIFY(client.startSession(QStringLiteral("k9")).json.value(QStringLiteral("session_id")).toString() !=
            id);
}

// A seat that is off duty still takes messages. The visitor gets one system notice when the
// session starts and one more with the first send, and later sends add none.
void ServerVisitorTest::offDutySeatExplainsAndAcknowledges() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("off"));
    QCOMPARE(start.json.value(QStringLiteral("offline")), QJsonValue(true));
    const QString id = start.sessionId();
    const QString token = start.token();
    const Answer listed = client.list(id, token);
    const QJsonArray items = listed.json.value(QStringLiteral("items")).toArray();
    // The notice is a stored message of the session, so it is listed before the visitor has said
    // anything.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0][QStringLiteral("role")].toString(), QStringLiteral("system"));
    QCOMPARE(items[0][QStringLiteral("text")].toString(), QStringLiteral("现在下班了，请留言。"));
    const Answer first = client.send(id, token, QStringLiteral("留言"), QStringLiteral("c1"));
    // "items" carries what the send brought besides the visitor's own message, which comes under
    // "message". Here that is the acknowledgement.
    QCOMPARE(first.json.value(QStringLiteral("items")).toArray().size(), 1);
    QCOMPARE(first.json[QStringLiteral("items")][0][QStringLiteral("role")].toString(),
             QStringLiteral("system"));
    QCOMPARE(client.send(id, token, QStringLiteral("again"), QStringLiteral("c2"))
                 .json.value(QStringLiteral("items"))
                 .toArray()
                 .size(),
             0);

    QVERIFY(h.server().setOffDuty(QStringLiteral("off"), false));
    // A new fingerprint starts a new session, so the answer shows the seat's state after the
    // change.
    QCOMPARE(client.startSession(QStringLiteral("off"), QStringLiteral("FP9"))
                 .json.value(QStringLiteral("offline")),
             QJsonValue(false));
}

// An unknown path gives 404, while a known path with the wrong method gives 405. Each refusal must
// carry a JSON "detail", even on paths the API does not have.
void ServerVisitorTest::answersBadRequestsWithJson_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown route") << QByteArray("GET") << QStringLiteral("/v2/nothing") << QByteArray()
                                   << 404;
    QTest::newRow("root") << QByteArray("GET") << QStringLiteral("/") << QByteArray() << 404;
    QTest::newRow("wrong method") << QByteArray("DELETE") << QStringLiteral("/v1/visitor/sessions")
                                  << QByteArray() << 405;
    QTest::newRow("GET on session start")
        << QByteArray("GET") << QStringLiteral("/v1/visitor/sessions") << QByteArray() << 405;
    // The body is 65,537 bytes, one more than 64 KiB. It is not JSON either, so 413 instead of 400
    // shows that the size is judged before the content.
    QTest::newRow("oversized body") << QByteArray("POST") << QStringLiteral("/v1/visitor/sessions")
                                    << QByteArray(64 * 1024 + 1, 'x') << 413;
    // The path exists but serves web sockets, so a plain GET is told to upgrade with 426.
    QTest::newRow("socket path without upgrade")
        << QByteArray("GET") << QStringLiteral("/v1/ws/visitor") << QByteArray() << 426;
}

void ServerVisitorTest::answersBadRequestsWithJson() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    Harness h;
    Client client(h.server());
    const Answer answer = client.request(method, path, body);
    QCOMPARE(answer.status, status);
    QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
    // And the server still serves.
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
}

// The server is stopped and started on the same data directory. The session, its token, the
// message, the added seat and the memory of client ids all have to come from disk afterwards.
void ServerVisitorTest::survivesARestart() {
    Harness h;
    QString id;
    QString token;
    {
        // This client lives only inside the block, so it is gone before the restart, and a new one
        // is made from the server that runs after it.
        Client client(h.server());
        const Answer start = client.startSession(QStringLiteral("k9"));
        id = start.sessionId();
        token = start.token();
        client.send(id, token, QStringLiteral("before"), QStringLiteral("c1"));
        QVERIFY(h.server().setSeat({QStringLiteral("added"), QStringLiteral("新坐席"), true, {}}));
    }
    const quint16 oldPort = h.server().port();
    h.config.port = oldPort; // the same port, as a restarted daemon would
    h.restart();
    Client client(h.server());
    const Answer listed = client.list(id, token);
    QCOMPARE(listed.status, 200);
    QCOMPARE(listed.json[QStringLiteral("items")][0][QStringLiteral("text")].toString(),
             QStringLiteral("before"));
    QCOMPARE(client.startSession(QStringLiteral("k9")).json.value(QStringLiteral("session_id")).toString(),
             id);
    QVERIFY(h.server().seat(QStringLiteral("added")));
    // Sending c1 again must give the id listed above. A server that kept client ids in memory
    // alone would store "before" a second time under a new id.
    QCOMPARE(client.send(id, token, QStringLiteral("before"), QStringLiteral("c1"))
                 .json[QStringLiteral("message")][QStringLiteral("id")],
             listed.json[QStringLiteral("items")][0][QStringLiteral("id")]);
    // Ids keep sorting in creation order across restarts.
    const QString next = client.send(id, token, QStringLiteral("after"), QStringLiteral("c2"))
                             .json[QStringLiteral("message")][QStringLiteral("id")]
                             .toString();
    QVERIFY(next > listed.json[QStringLiteral("items")][0][QStringLiteral("id")].toString());
    // Tokens are kept only as hashes.
    QFile database(QDir(h.config.dataDir).filePath(QStringLiteral("seat8426.db")));
    // SQLite in write-ahead mode keeps recent writes in the "-wal" file until a checkpoint, so the
    // main file alone could miss the token's row. The second file need not exist, and one that
    // does not open is passed over.
    QFile wal(database.fileName() + QStringLiteral("-wal"));
    QByteArray stored;
    for (QFile* file : {&database, &wal})
        if (file->open(QIODevice::ReadOnly))
            stored += file->readAll();
    // If neither file could be read, the search for the token would pass without having looked at
    // anything.
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(token.toLatin1()));
}

// failNext scripts the next answers of one route: how many, the status, and if wanted a body and
// headers. The requests are answered without being handled, so no session or message comes of
// them.
void ServerVisitorTest::faultHooksScriptAnswers() {
    Harness h;
    Client client(h.server());
    // The count is 2, so the two starts in the loop get the 503 and the third start further down
    // is handled normally.
    h.server().failNext(Route::StartSession, 2, 503, R"({"detail":"维护中"})", {{"Retry-After", "5"}});
    for (int i = 0; i < 2; ++i) {
        const Answer answer = client.startSession(QStringLiteral("k9"));
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.json.value(QStringLiteral("detail")).toString(), QStringLiteral("维护中"));
        QCOMPARE(answer.header("retry-after"), QByteArray("5"));
    }
    QVERIFY(h.server().sessions().isEmpty());
    const Answer start = client.startSession(QStringLiteral("k9"));
    QCOMPARE(start.status, 200);
    const QString id = start.sessionId();
    const QString token = start.token();

    // The given Content-Type replaces the usual JSON one, so a client can be shown a 200 whose
    // body it cannot parse.
    h.server().failNext(Route::ListMessages, 1, 200, "<html>not json</html>",
                        {{"Content-Type", "text/html"}});
    const Answer html = client.list(id, token);
    QCOMPARE(html.status, 200);
    QCOMPARE(html.body, QByteArray("<html>not json</html>"));
    QCOMPARE(html.header("content-type"), QByteArray("text/html"));

    h.server().failNext(Route::SendMessage, 1, 500);
    QCOMPARE(client.send(id, token, QStringLiteral("x"), QStringLiteral("c1")).status, 500);
    QCOMPARE(h.server().messages(id).size(), 0); // a scripted answer stores nothing
    // The same client id now goes through as a first send, since the scripted 500 left nothing
    // stored under it.
    QCOMPARE(client.send(id, token, QStringLiteral("x"), QStringLiteral("c1")).status, 200);
}

// A delayed request is handled late, a dropped one gets no answer at all, and clearFaults discards
// what is still queued. The faults are counted per request, so the call after each one is back to
// normal.
void ServerVisitorTest::faultHooksDelayAndDrop() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QString id = start.sessionId();
    const QString token = start.token();

    // A delayed request is handled normally once the delay is over.
    h.server().delayNext(Route::SendMessage, 1, std::chrono::milliseconds(300));
    QSignalSpy created(&h.server(), &seatserver::Server::messageCreated);
    const Answer delayed = client.send(id, token, QStringLiteral("late"), QStringLiteral("c1"));
    QCOMPARE(delayed.status, 200);
    // One signal shows that the message was really created, and just once, in spite of the wait.
    QCOMPARE(created.size(), 1);

    h.server().dropNext(Route::ListMessages, 1);
    QSignalSpy seen(&h.server(), &seatserver::Server::requestReceived);
    const Answer dropped = client.list(id, token);
    // The connection ends without an answer, so there is no status to compare and the failure
    // shows as a network error.
    QVERIFY(dropped.error != QNetworkReply::NoError);
    // The request is reported even though it was never answered, so a test can still see that it
    // reached the server.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(client.list(id, token).status, 200);

    // The 418 is queued and cleared before any listing is made. If it were still there, the next
    // line would get it in place of 200.
    h.server().failNext(Route::ListMessages, 1, 418);
    h.server().clearFaults();
    QCOMPARE(client.list(id, token).status, 200);
}

// The signal comes once per request, in the order of arrival, and holds the method, target,
// headers and body. In the spy, the first index picks the emission and the second its argument.
void ServerVisitorTest::reportsEachRequest() {
    Harness h;
    Client client(h.server());
    QSignalSpy seen(&h.server(), &seatserver::Server::requestReceived);
    const Answer start = client.startSession(QStringLiteral("k9"));
    client.list(start.json[QStringLiteral("session_id")].toString(),
                start.json[QStringLiteral("visitor_token")].toString(), QStringLiteral("m 1+2"));
    QCOMPARE(seen.size(), 2);
    const auto post = seen.at(0).at(0).value<seatserver::ObservedRequest>();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.target, QStringLiteral("/v1/visitor/sessions"));
    QCOMPARE(post.header("content-type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(post.body).object().value(QStringLiteral("agent_code")).toString(),
             QStringLiteral("k9"));
    const auto get = seen.at(1).at(0).value<seatserver::ObservedRequest>();
    // The target is reported as it came over the wire, not decoded. The space has to arrive as %20
    // and the plus as %2B, because a bare plus in a query is often read as a space.
    QVERIFY2(get.target.endsWith(QStringLiteral("/messages?after=m%201%2B2")), qPrintable(get.target));
    QVERIFY(!get.header("x-visitor-token").isEmpty());
}

// With both paths empty the server makes its own certificates and writes the CA's to a file that
// clients can trust. In the last check, the mask 0x0077 picks Qt's permission bits for group and
// others, and none of them may be set on the token file.
void ServerVisitorTest::makesDevelopmentCertificatesWhenNoneGiven() {
    Harness h([](seatserver::Config& config) {
        config.certPath.clear();
        config.keyPath.clear();
    });
    QVERIFY(QFile::exists(h.server().caCertPath()));
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/nothing").arg(h.server().hostPort())));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default list, so the connection succeeds only if the server's certificate
    // leads back to the CA in this file.
    tls.setCaCertificates(QSslCertificate::fromPath(h.server().caCertPath()));
    request.setSslConfiguration(tls);
    // The reply is declared after the manager and so is destroyed before it. In the other order
    // the manager would delete its child reply first, and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    // A 404 is the wanted result: a status exists only after the TLS handshake has succeeded.
    // After a failed one the attribute is unset and toInt() gives 0.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // The agent token is private to the owner.
    QCOMPARE(QFile::permissions(h.server().agentTokenPath()) & 0x0077, QFileDevice::Permissions());
}

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included after it, at the end.
SEAT_TEST_MAIN_NO_GUI(ServerVisitorTest)
#include "tst_server_visitor.moc"
