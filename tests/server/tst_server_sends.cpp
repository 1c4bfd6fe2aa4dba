// seat8426-server's limit on visitor sends, per session and per client
// address: a burst, then a steady rate, beyond it 429 with Retry-After and
// nothing stored; a person's pace never meets it.
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QJsonArray>
#include <QProcess>

using namespace servertest;

class ServerSendsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsAreRateLimited_data();
    void sendsAreRateLimited();
    void aPersonsBurstGoesThrough_data();
    void aPersonsBurstGoesThrough();
    void badSendLimitIsRefused_data();
    void badSendLimitIsRefused();
    void aFullSessionRefusesVisitorSends_data();
    void aFullSessionRefusesVisitorSends();
};

void ServerSendsTest::sendsAreRateLimited_data() {
    // Each step is a send from one address: a session's letter, with "!" for a
    // wrong token. A rate of one a minute refills nothing while a row runs.
    QTest::addColumn<int>("sessionBurst");
    QTest::addColumn<int>("addressBurst");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("statuses");
    QTest::newRow("past the session's burst")
        << 3 << 100 << QStringLiteral("A A A A A") << QList<int>{200, 200, 200, 429, 429};
    QTest::newRow("another session has a bucket of its own")
        << 3 << 100 << QStringLiteral("A A A A B B B B")
        << QList<int>{200, 200, 200, 429, 200, 200, 200, 429};
    QTest::newRow("the address's burst holds across sessions")
        << 3 << 5 << QStringLiteral("A A A B B C D") << QList<int>{200, 200, 200, 200, 200, 429, 429};
    QTest::newRow("a wrong token spends nothing of the session's")
        << 3 << 100 << QStringLiteral("A! A! A! A! A A A A")
        << QList<int>{403, 403, 403, 403, 200, 200, 200, 429};
}

void ServerSendsTest::sendsAreRateLimited() {
    QFETCH(int, sessionBurst);
    QFETCH(int, addressBurst);
    QFETCH(QString, steps);
    QFETCH(QList<int>, statuses);
    Harness h([&](seatserver::Config& config) {
        config.limits.sendBurst = sessionBurst;
        config.limits.sendsPerMinute = 1;
        config.limits.addressSendBurst = addressBurst;
        config.limits.addressSendsPerMinute = 1;
    });
    Client client(h.server());
    QHash<QChar, Visitor> visitors;
    QHash<QString, QStringList> accepted; // session id -> texts answered 200
    const QStringList sends = steps.split(u' ');
    QCOMPARE(sends.size(), statuses.size());
    for (qsizetype i = 0; i < sends.size(); ++i) {
        const QChar name = sends.at(i).at(0);
        if (!visitors.contains(name)) {
            visitors.insert(name, startVisitor(client, QStringLiteral("FP") + name));
            QVERIFY(!visitors.value(name).id.isEmpty());
        }
        const Visitor& v = visitors.value(name);
        const QString token = sends.at(i).endsWith(u'!') ? QStringLiteral("not-its-token") : v.token;
        const QString text = QStringLiteral("第 %1 句").arg(i);
        const Answer sent = client.send(v.id, token, text, QStringLiteral("c%1").arg(i));
        QVERIFY2(sent.status == statuses.at(i),
                 qPrintable(QStringLiteral("step %1 (%2): %3").arg(i).arg(sends.at(i)).arg(sent.status)));
        if (sent.status == 200)
            accepted[v.id] << text;
        if (sent.status == 429) {
            QVERIFY(sent.header("retry-after").toInt() >= 1);
            QVERIFY(!sent.json.value(QStringLiteral("detail")).toString().isEmpty());
        }
    }
    // Only what was answered 200 is stored.
    for (const Visitor& v : std::as_const(visitors)) {
        const Answer listed = client.list(v.id, v.token);
        QCOMPARE(listed.status, 200);
        QStringList stored;
        for (const QJsonValue& item : listed.json.value(QStringLiteral("items")).toArray())
            stored << item[QStringLiteral("text")].toString();
        QCOMPARE(stored, accepted.value(v.id));
    }
}

void ServerSendsTest::aPersonsBurstGoesThrough_data() {
    QTest::addColumn<int>("visitors"); // from one address
    QTest::newRow("one visitor") << 1;
    // An office or a carrier's NAT: the address's burst covers ten visitors' bursts at once.
    QTest::newRow("ten visitors behind one address") << 10;
}

void ServerSendsTest::aPersonsBurstGoesThrough() {
    // The default limits. A person types one message at a time and waits a
    // moment for it to show; more at once than the session's burst is a program.
    QFETCH(int, visitors);
    Harness h;
    Client client(h.server());
    const int burst = seatserver::Limits{}.sendBurst;
    for (int n = 0; n < visitors; ++n) {
        const Visitor v = startVisitor(client, QStringLiteral("FP%1").arg(n));
        for (int i = 0; i < burst; ++i)
            QCOMPARE(
                client.send(v.id, v.token, QStringLiteral("在吗 %1").arg(i), QStringLiteral("c%1").arg(i))
                    .status,
                200);
        QCOMPARE(h.server().messages(v.id).size(), burst);
    }
}

void ServerSendsTest::badSendLimitIsRefused_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("negative") << QStringLiteral("-1");
    QTest::newRow("not a number") << QStringLiteral("many");
}

void ServerSendsTest::badSendLimitIsRefused() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(SEAT8426_SERVER_EXE),
                 {QStringLiteral("--data"), dir.path(), QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--sends-per-minute"), value});
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 2);
    QVERIFY(server.readAllStandardError().contains("--sends-per-minute"));
}

void ServerSendsTest::aFullSessionRefusesVisitorSends_data() {
    // The visitor sends 一, the agent says 您好, the visitor sends 二: three
    // messages of four characters. The agent's message counts, so the
    // visitor's third send 三 is the first refused.
    QTest::addColumn<int>("maxMessages");
    QTest::addColumn<qint64>("maxCharacters");
    QTest::addColumn<QString>("detail");
    QTest::newRow("three messages") << 3 << qint64(1000)
                                    << QStringLiteral("本会话的消息已达 3 条上限，请开始新的会话");
    QTest::newRow("four characters") << 1000 << qint64(4)
                                     << QStringLiteral("本会话的消息总字数已达上限，请开始新的会话");
}

void ServerSendsTest::aFullSessionRefusesVisitorSends() {
    // The session stays open and readable.
    QFETCH(int, maxMessages);
    QFETCH(qint64, maxCharacters);
    QFETCH(QString, detail);
    Harness h([&](seatserver::Config& config) {
        config.limits.maxMessagesPerSession = maxMessages;
        config.limits.maxSessionCharacters = maxCharacters;
    });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    const Visitor other = startVisitor(client, QStringLiteral("FP2"));
    QCOMPARE(client.send(v.id, v.token, QStringLiteral("一"), QStringLiteral("c1")).status, 200);
    QVERIFY(h.server().agentSay(v.id, QStringLiteral("您好")));
    QCOMPARE(client.send(v.id, v.token, QStringLiteral("二"), QStringLiteral("c2")).status, 200);

    const Answer full = client.send(v.id, v.token, QStringLiteral("三"), QStringLiteral("c3"));
    QCOMPARE(full.status, 409);
    QCOMPARE(full.json.value(QStringLiteral("detail")).toString(), detail);
    // Not the closed session's words, which would end the conversation in the app.
    QVERIFY(!full.body.contains("会话已结束"));
    QCOMPARE(h.server().messages(v.id).size(), 3);
    QVERIFY(h.server().session(v.id).has_value());
    QVERIFY(!h.server().session(v.id)->closed);

    // A try again of an acknowledged send still gets its first answer.
    const Answer again = client.send(v.id, v.token, QStringLiteral("二"), QStringLiteral("c2"));
    QCOMPARE(again.status, 200);
    QCOMPARE(again.json.value(QStringLiteral("message"))[QStringLiteral("text")].toString(),
             QStringLiteral("二"));
    const Answer listed = client.list(v.id, v.token);
    QCOMPARE(listed.status, 200);
    QCOMPARE(idsOf(listed.json).size(), 3);
    // Another session has a cap of its own; a new session of the same visitor starts empty.
    QCOMPARE(client.send(other.id, other.token, QStringLiteral("一"), QStringLiteral("c1")).status, 200);
    const Answer fresh = client.startSession(QStringLiteral("k9"), QStringLiteral("FP1"), true);
    QCOMPARE(fresh.status, 200);
    QCOMPARE(client.send(fresh.sessionId(), fresh.token(), QStringLiteral("三"), QStringLiteral("c3")).status,
             200);
}

SEAT_TEST_MAIN_NO_GUI(ServerSendsTest)
#include "tst_server_sends.moc"
