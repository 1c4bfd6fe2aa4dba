// Session start: its request body, the answer table, the device fingerprint,
// and a conversation's opening (the start, then the listing).
#include "ServiceFixture.h"

#include <CoreTestMain.h>
#include <QRegularExpression>
#include <QSettings>
#include <service/Opening.h>
#include <service/Preferences.h>
#include <service/Session.h>

using namespace ChatAPI;
using testing::json;
using testing::ScriptedAnswer;

namespace {
// The tests read and write the stored fingerprint directly under this key, so it has to be the one
// the client uses.
const QString fpKey = QStringLiteral("seat8426.device_fp");
} // namespace

class TestSession : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceFixture> f;

private Q_SLOTS:
    // Runs before each test and each data row. The preferences are cleared first, so that a
    // fingerprint kept by an earlier row cannot reach the new fixture's client.
    void init() {
        preferences().clear();
        f = std::make_unique<ServiceFixture>();
    }
    void cleanup() { f.reset(); }

    void requestBodyHasExactlySixEntries_data() {
        QTest::addColumn<bool>("forceNew");
        QTest::newRow("resume") << false;
        QTest::newRow("force new") << true;
    }
    // Runs one start against a scripted answer, then checks the recorded request: its method,
    // target, headers and whole body.
    void requestBodyHasExactlySixEntries() {
        QFETCH(bool, forceNew);
        f->server.enqueue(ScriptedAnswer::json(200, json("{'session_id':'s1','visitor_token':'t1'}")));
        const auto session = f->await(startSession(*f->client, QStringLiteral("k9"), forceNew));
        QVERIFY(session);

        const testing::RecordedRequest& request = f->server.requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/v1/visitor/sessions"));
        // The visitor token comes with the answer to this request, so there is none to send yet.
        QVERIFY(!request.hasHeader("x-visitor-token"));
        const QJsonObject body = f->lastBody();
        QCOMPARE(body.size(), 6);
        // The fingerprint is asked for after the start was sent, so this also needs deviceFp() to
        // return the same value again.
        const QJsonObject expected{
            {QStringLiteral("slug"), QStringLiteral("8426lun")},
            {QStringLiteral("name"), QStringLiteral("App访客")},
            {QStringLiteral("agent_code"), QStringLiteral("k9")},
            {QStringLiteral("device_fp"), f->client->deviceFp()},
            {QStringLiteral("force_new"), forceNew},
            {QStringLiteral("from_host"), QStringLiteral("seat8426-ios")},
        };
        QCOMPARE(body, expected);
        // The service gets a JSON true or false, not a number or text.
        QVERIFY(body.value(QStringLiteral("force_new")).isBool());
    }

    // The columns serve two outcomes. A row with ok set is checked for its agent and offline flag,
    // and its errorCode and worded are not read. For a failed row, assignedAgent holds the error
    // message and offline is not read.
    void answers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("assignedAgent"); // or the error message
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<bool>("worded"); // an error with the service's words

        // The code asked for in the start. It is also the expected agent wherever the answer names
        // none as text.
        const QString k9 = QStringLiteral("k9");
        QTest::newRow("all entries")
            << json("{'session_id':'s1','visitor_token':'t1','assigned_agent':'b7','offline':false}") << 200
            << true << QStringLiteral("b7") << false << 0 << true;
        QTest::newRow("assigned absent")
            << json("{'session_id':'s1','visitor_token':'t1'}") << 200 << true << k9 << false << 0 << true;
        QTest::newRow("assigned number")
            << json("{'session_id':'s1','visitor_token':'t1','assigned_agent':7}") << 200 << true << k9
            << false << 0 << true;
        // An empty text is still text, so it is taken as it is and not replaced by the code asked
        // for.
        QTest::newRow("assigned empty")
            << json("{'session_id':'s1','visitor_token':'t1','assigned_agent':''}") << 200 << true
            << QString() << false << 0 << true;
        QTest::newRow("offline true") << json("{'session_id':'s1','visitor_token':'t1','offline':true}")
                                      << 200 << true << k9 << true << 0 << true;
        // The number 1 counts as true, as the JSON true does. The rows below show that 0, 2 and
        // the text 'true' do not.
        QTest::newRow("offline 1") << json("{'session_id':'s1','visitor_token':'t1','offline':1}") << 200
                                   << true << k9 << true << 0 << true;
        QTest::newRow("offline 0") << json("{'session_id':'s1','visitor_token':'t1','offline':0}") << 200
                                   << true << k9 << false << 0 << true;
        QTest::newRow("offline 2") << json("{'session_id':'s1','visitor_token':'t1','offline':2}") << 200
                                   << true << k9 << false << 0 << true;
        QTest::newRow("offline text") << json("{'session_id':'s1','visitor_token':'t1','offline':'true'}")
                                      << 200 << true << k9 << false << 0 << true;
        // A 200 answer that makes no session fails with code 1, while an HTTP error keeps its
        // status as the code.
        QTest::newRow("no token") << json("{'session_id':'s1'}") << 200 << false << QString() << false << 1
                                  << false;
        // The service's detail becomes the error message even when the status is 200.
        QTest::newRow("no token, detail") << json("{'session_id':'s1','detail':'座席已满'}") << 200 << false
                                          << QStringLiteral("座席已满") << false << 1 << true;
        // An empty detail still counts as the service's words: the message is empty here as in "no
        // token", but hasMessage is true.
        QTest::newRow("empty detail")
            << json("{'session_id':'s1','detail':''}") << 200 << false << QString() << false << 1 << true;
        QTest::newRow("empty token") << json("{'session_id':'s1','visitor_token':''}") << 200 << false
                                     << QString() << false << 1 << false;
        // The doubled backslash leaves a JSON escape, which decodes to a real line feed. The token
        // is later sent as a header value, where a line break would begin another header, so such
        // a token makes no session.
        QTest::newRow("token with a line feed")
            << json("{'session_id':'s1','visitor_token':'t1\\nX-Injected: 1'}") << 200 << false << QString()
            << false << 1 << false;
        QTest::newRow("token with a carriage return") << json("{'session_id':'s1','visitor_token':'t1\\rX'}")
                                                      << 200 << false << QString() << false << 1 << false;
        // The id has to be text; a number is not converted to "5".
        QTest::newRow("numeric id") << json("{'session_id':5,'visitor_token':'t1'}") << 200 << false
                                    << QString() << false << 1 << false;
        QTest::newRow("not an object")
            << QByteArray("[]") << 200 << false << QString() << false << 1 << false;
        QTest::newRow("404 detail") << json("{'detail':'座席不存在'}") << 404 << false
                                    << QStringLiteral("座席不存在") << false << 404 << true;
        // A body that is not JSON leaves the error without words, but the status is still
        // reported.
        QTest::newRow("500 html") << QByteArray("<html/>") << 500 << false << QString() << false << 500
                                  << false;
    }
    void answers() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QString, assignedAgent);
        QFETCH(bool, offline);
        QFETCH(int, errorCode);
        QFETCH(bool, worded);

        f->server.enqueue(ScriptedAnswer::json(status, body));
        const auto session = f->await(startSession(*f->client, QStringLiteral("k9"), false));
        QCOMPARE(session.has_value(), ok);
        if (ok) {
            // The inner parentheses keep the macro from splitting the braced list at its commas.
            QCOMPARE(*session, (Session{QStringLiteral("s1"), QStringLiteral("t1"), assignedAgent, offline}));
        } else {
            QCOMPARE(session.error().domain(), QStringLiteral("ChatAPI"));
            QCOMPARE(session.error().code, errorCode);
            QCOMPARE(session.error().message, assignedAgent);
            // Checked apart from the message, because an empty message alone does not tell an
            // empty detail from a missing one.
            QCOMPARE(session.error().hasMessage, worded);
        }
    }

    void fingerprintIsMadeOnceAndKept() {
        // Holds because init() cleared the preferences; otherwise the test could pass on an old
        // value.
        QVERIFY(!preferences().contains(fpKey));
        // Both starts below are refused, so the fingerprint is shown not to depend on a session
        // being made.
        f->server.setFallback(ScriptedAnswer::json(404, "{}"));
        (void)f->await(startSession(*f->client, QStringLiteral("k9"),
                                    false)); // a failed start still keeps the fingerprint
        const QString first = f->lastBody().value(QStringLiteral("device_fp")).toString();
        // Exactly 32 upper-case hexadecimal digits; the anchors rule out anything longer.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(first).hasMatch(),
                 qPrintable(first));
        QCOMPARE(preferences().value(fpKey).toString(), first);

        (void)f->await(startSession(*f->client, QStringLiteral("k9"), true));
        // Forcing a new session does not make a new fingerprint.
        QCOMPARE(f->lastBody().value(QStringLiteral("device_fp")).toString(), first);
        // A new settings instance, as in a later run, reads the same value.
        QCOMPARE(preferences().value(fpKey).toString(), first);
        QCOMPARE(f->client->deviceFp(), first);
    }

    void storedValuesAreUsedOrReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty is replaced") << QString() << false;
        // The form of a stored value is not checked: this one is not 32 hexadecimal digits and is
        // used all the same.
        QTest::newRow("any non-empty form is kept") << QStringLiteral("legacy-fp") << true;
    }
    void storedValuesAreUsedOrReplaced() {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        // The client already exists by now, so the "kept" row also shows that it had not settled
        // on a fingerprint when it was made.
        preferences().setValue(fpKey, stored);
        const QString fp = f->client->deviceFp();
        if (kept)
            QCOMPARE(fp, stored);
        else
            QCOMPARE(fp.size(), 32);
        // A replacement must be written back too, or the next run would make yet another one.
        QCOMPARE(preferences().value(fpKey).toString(), fp);
    }

    // The one opening of the head start and the screen's connect: the start,
    // then, once whoever asked is told the session, the whole listing.
    void opening_data() {
        // The start is answered with this status, and anything but 200 here ends the opening
        // before the listing.
        QTest::addColumn<int>("startStatus");
        QTest::addColumn<int>("tell"); // 0: nobody told, 1: told and still wanting it, 2: told, gone
        QTest::addColumn<QList<QByteArray>>("targets");
        QTest::addColumn<bool>("listed");
        const QByteArray start("/v1/visitor/sessions");
        const QByteArray listing("/v1/visitor/sessions/s1/messages");
        QTest::newRow("nobody told") << 200 << 0 << QList<QByteArray>{start, listing} << true;
        QTest::newRow("told") << 200 << 1 << QList<QByteArray>{start, listing} << true;
        // The start has succeeded, but nobody wants the session any more, so no listing is
        // requested.
        QTest::newRow("told, gone since") << 200 << 2 << QList<QByteArray>{start} << false;
        QTest::newRow("start refused") << 500 << 1 << QList<QByteArray>{start} << false;
    }
    void opening() {
        QFETCH(int, startStatus);
        QFETCH(int, tell);
        QFETCH(QList<QByteArray>, targets);
        QFETCH(bool, listed);
        // Answers are queued in the order of the requests: the start's, then the listing's. Where
        // no listing is requested, the second stays unused.
        f->server.enqueue(
            ScriptedAnswer::json(startStatus, json("{'session_id':'s1','visitor_token':'t1'}")));
        f->server.enqueue(ScriptedAnswer::json(200, json("{'items':[{'id':'m1','text':'在'}]}")));
        QObject context;
        QStringList told;
        // Stays -1 unless the callback runs.
        qsizetype requestsWhenTold = -1;
        SessionStarted started;
        // With tell at 0 the callback stays empty, and the opening has to go on to the listing
        // without calling it.
        if (tell != 0)
            started = [&](const Session& session) -> QObject* {
                told << session.sessionId;
                requestsWhenTold = f->server.requests().size();
                // The returned object says whether to go on: a null pointer stands for an asker
                // that has gone, and the listing is then left out.
                return tell == 1 ? &context : nullptr;
            };
        const Opening opening = f->await(
            openSession(*f->client, QStringLiteral("fp1"), QStringLiteral("k9"), true, &context, started));

        QCOMPARE(opening.session.has_value(), startStatus == 200);
        // There are two layers here: the optional says whether the listing was asked for at all,
        // and the result inside it whether that worked.
        QCOMPARE(opening.history.has_value(), listed);
        if (listed) {
            QVERIFY(*opening.history);
            QCOMPARE(opening.history->value().size(), 1);
        }
        QList<QByteArray> sent;
        for (const auto& request : f->server.requests())
            sent << request.target;
        // Compares the order as well as the number of requests, so a listing sent ahead of the
        // start or sent twice would fail.
        QCOMPARE(sent, targets);
        QCOMPARE(f->server.requests().first().hasHeader("x-visitor-token"), false);
        // The listing carries the token "t1" from the start's answer, which is why it cannot be
        // sent alongside the start.
        if (listed)
            QCOMPARE(f->server.requests().constLast().headers.value("x-visitor-token"), QByteArray("t1"));
        // "fp1" is the fingerprint handed to openSession(), so the body must carry it and not one
        // that the client would make or read.
        const QJsonObject body = QJsonDocument::fromJson(f->server.requests().first().body).object();
        QCOMPARE(body.value(QStringLiteral("device_fp")).toString(), QStringLiteral("fp1"));
        QCOMPARE(body.value(QStringLiteral("force_new")).toBool(), true);
        // Told once, between the start's answer and the listing's request.
        QCOMPARE(told, (tell != 0 && startStatus == 200) ? QStringList{QStringLiteral("s1")} : QStringList{});
        // One request on record at the time of the call means that the start had reached the
        // server and the listing had not.
        if (!told.isEmpty())
            QCOMPARE(requestsWhenTold, 1);
    }
};

// As the Q_OBJECT class is declared in this .cpp file, its generated .moc file has to be included
// after it, or the test would not link.
SEAT_TEST_MAIN_NO_GUI(TestSession)
#include "tst_session.moc"
