// Connecting: the statuses it goes through, the notice, the seat's name, new sessions.
#include <ConversationFixture.h>
#include <CoreTestMain.h>

using seatserver::Route;
using Status = Conversation::Status;
using ErrorKind = Conversation::ErrorKind;
using Access = ConversationTestAccess;

// Drives Conversation objects through connecting against the fixture's scripted service and
// compares the signals they emit with what is expected. A test queues its fault on the server
// first, then connects, lets the event loop bring the answers and reads its signal spies. Tests
// that force a new session also look at the server, to see which session it holds closed and which
// one is still listed or has a socket. init() gives each test a fixture of its own; the
// conversations are locals of the tests, so they are gone before cleanup() resets the fixture
// whose client they use.
class TestConnect : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

    // One entry per emission, in order and with repeats, so a status that is skipped or told twice
    // fails the comparison.
    static QList<Status> statuses(const QSignalSpy& spy) {
        QList<Status> out;
        for (const auto& args : spy)
            out << args.first().value<Status>();
        return out;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        // Requests can outlast the conversation that made them, so they drain before the client
        // goes. If this times out the reset below is skipped, and the next init() replaces the
        // fixture instead.
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void statusSequences_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("failStatus"); // 0: no failure
        QTest::addColumn<QList<Status>>("expected");
        QTest::addColumn<QString>("notice"); // "*": any text
        // The padded upper-case code must reach the same seat as "k9".
        QTest::newRow("on duty") << QStringLiteral(" K9 ") << 0
                                 << QList<Status>{Status::Loading, Status::Starting, Status::Connected,
                                                  Status::Realtime}
                                 << QString();
        // OffDuty takes the place of Connected, but the session still gets its socket and goes on
        // to Realtime.
        QTest::newRow("off duty") << QStringLiteral("NIGHT") << 0
                                  << QList<Status>{Status::Loading, Status::Starting, Status::OffDuty,
                                                   Status::Realtime}
                                  << QString();
        // The scripted body is HTML with no detail to quote, so the notice falls back to the
        // status code in angle brackets.
        QTest::newRow("start fails") << QStringLiteral("k9") << 500
                                     << QList<Status>{Status::Loading, Status::Starting, Status::Failed}
                                     << QStringLiteral("<500>");
        // No fault is queued here (failStatus is 0): the service itself refuses the code.
        QTest::newRow("unknown seat")
            << QStringLiteral("zz") << 0 << QList<Status>{Status::Loading, Status::Starting, Status::Failed}
            << QStringLiteral("*");
    }
    void statusSequences() {
        QFETCH(QString, code);
        QFETCH(int, failStatus);
        QFETCH(QList<Status>, expected);
        QFETCH(QString, notice);
        // Queued before start(), because the fault is spent on the next StartSession request, and
        // on that one only.
        if (failStatus)
            f->server->failNext(Route::StartSession, 1, failStatus, "<html>oops</html>");

        auto chat = std::make_unique<Conversation>(*f->client, code, QStringLiteral("客服一"));
        // A failed connect would be seen polling.
        chat->setPollInterval(notice.isEmpty() ? 1h : 20ms);
        // The status is Loading from construction on, yet the expected lists begin with Loading:
        // start() emits it again, and the spies below must be in place to catch that.
        QCOMPARE(chat->status(), Status::Loading);
        QSignalSpy status(chat.get(), &Conversation::statusChanged);
        QSignalSpy notices(chat.get(), &Conversation::notice);
        chat->start();
        const bool ok = ConversationFixture::waitConnected(*chat);
        // An empty notice column doubles as the mark of a connect that should succeed.
        QCOMPARE(ok, notice.isEmpty());
        // Realtime comes with the socket, which can open after the connect has finished. Without
        // this wait the recorded list could stop one status short.
        if (ok)
            QVERIFY(f->waitForSocket(chat->sessionId()));
        QCOMPARE(statuses(status), expected);
        QCOMPARE(chat->status(), expected.constLast());

        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notices.isEmpty()) {
            QCOMPARE(notices.first().first().value<ErrorKind>(), ErrorKind::Service);
            const QString text = toldText(notices.first().at(1));
            // "zz" expects "*", so its wording is left open and only the check for a non-empty
            // text applies.
            if (notice != QStringLiteral("*"))
                QCOMPARE(text, notice);
            QVERIFY(!text.isEmpty());
            // Nothing runs after a failed connect (no poll, no socket), and sending stays possible.
            QVERIFY(f->staysQuiet());
            QVERIFY(chat->acceptsInput());
            QVERIFY(chat->sendReady());
            QVERIFY(!chat->isClosed());
        }
    }

    // Here the session starts and only its first listing fails, so the conversation passes through
    // Connected before Failed and keeps its session id.
    void historyFailureKeepsTheSession() {
        f->server->failNext(Route::ListMessages, 1, 503, testing::json("{'detail':'维护中'}"));
        auto chat = f->open(QStringLiteral("k9"), QStringLiteral("客服一"), 20ms);
        // open() has already started the conversation, so Loading and Starting were emitted before
        // this spy existed and the list begins at Connected.
        QSignalSpy status(chat.get(), &Conversation::statusChanged);
        QSignalSpy notices(chat.get(), &Conversation::notice);
        QVERIFY(!ConversationFixture::waitConnected(*chat));
        QCOMPARE(statuses(status), (QList<Status>{Status::Connected, Status::Failed}));
        QVERIFY(!chat->sessionId().isEmpty());
        QVERIFY(chat->messages().isEmpty());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().value<ErrorKind>(), ErrorKind::Service);
        // The detail of a JSON error body becomes the notice's text, unlike the bare "<500>" told
        // for an HTML body.
        QCOMPARE(toldText(notices.first().at(1)), QStringLiteral("维护中"));
        // No poll and no socket.
        QVERIFY(f->staysQuiet());
        QVERIFY(chat->acceptsInput());
    }

    void titleFollowsTheAssignedSeat_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::newRow("assigned b7") << testing::json(
                                            "{'session_id':'s1','visitor_token':'t','assigned_agent':'b7'}")
                                     << QStringLiteral("b7");
        // An empty assignment leaves the title given to the constructor, while a missing one, in
        // the next row, puts the agent code in its place.
        QTest::newRow("assigned empty")
            << testing::json("{'session_id':'s1','visitor_token':'t','assigned_agent':''}")
            << QStringLiteral("客服一");
        QTest::newRow("not named: the code")
            << testing::json("{'session_id':'s1','visitor_token':'t'}") << QStringLiteral("a9k");
    }
    void titleFollowsTheAssignedSeat() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        // With status 200 this is no failure: it swaps the service's own answer for the row's.
        f->server->failNext(Route::StartSession, 1, 200, answer);
        auto chat =
            std::make_unique<Conversation>(*f->client, QStringLiteral(" A-9k "), QStringLiteral("客服一"));
        chat->setPollInterval(1h);
        QSignalSpy named(chat.get(), &Conversation::seatNameChanged);
        chat->start();
        // No answer has been handled yet, so the constructor's title still stands.
        QCOMPARE(chat->seatName(), QStringLiteral("客服一"));
        (void)ConversationFixture::waitConnected(*chat); // the scripted session is unknown to the history
        QCOMPARE(chat->seatName(), title);
        // In the "assigned empty" row the title stays as it was and no signal need have come;
        // constLast() on an empty spy would be invalid.
        if (title != QStringLiteral("客服一"))
            QCOMPARE(named.constLast().first().toString(), title);
        // The code is trimmed, lower-cased and loses its hyphen: " A-9k " becomes "a9k". It does
        // not follow the assignment: with b7 assigned the title is "b7" and the code is still
        // "a9k".
        QCOMPARE(chat->agentCode(), QStringLiteral("a9k"));
    }

    void resumesTheOpenSession() {
        QString first;
        {
            // The inner scope destroys the first conversation without ending its session on the
            // service, which is what lets the next one resume it.
            auto chat = f->live();
            first = chat->sessionId();
        }
        auto again = f->live();
        QCOMPARE(again->sessionId(), first);
    }

    void forcedNewSessionClearsAtOnce() {
        auto chat = f->live(QStringLiteral("k9"), 20ms);
        const QString first = chat->sessionId();
        // Gives the conversation a row and a last message id, so that clearing them can be seen.
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧消息")));
        QTRY_COMPARE(chat->messages().size(), 1);

        QSignalSpy finished(chat.get(), &Conversation::connectFinished);
        QSignalSpy rows(chat.get(), &Conversation::rowsChanged);
        // The checks down to Starting run before the event loop does, so they show what the call
        // itself does and not what the service's answer brings.
        chat->connectSession(true);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY(chat->lastMsgId().isEmpty());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().value<Conversation::RowsChange>(), Conversation::RowsChange::Replaced);
        QCOMPARE(chat->status(), Status::Starting);
        QVERIFY(finished.wait(10000));
        QVERIFY(chat->sessionId() != first);
        QVERIFY(f->server->session(first)->closed);
        QVERIFY(chat->messages().isEmpty()); // a new session has no history here
        QVERIFY(chat->lastMsgId().isEmpty());
        // The old session's channel is gone; the new one's polls and has its socket.
        QTRY_COMPARE(f->server->openSocketCount(first), 0);
        // Counted once the old socket is gone. The waits that follow leave time for a 20 ms poll
        // of the old session to show up, so an unchanged count means that it has stopped.
        const int oldListings = f->listings(first);
        QVERIFY(f->waitForListing(chat->sessionId()));
        QVERIFY(f->waitForSocket(chat->sessionId()));
        QCOMPARE(f->listings(first), oldListings);
    }

    // The rows are cleared before the service answers, so they stay gone when it refuses, while
    // the session id and its token survive. The old socket is closed and not reopened.
    void failedForcedSessionKeepsTheOldOne() {
        auto chat = f->live(QStringLiteral("k9"), 20ms);
        const QString first = chat->sessionId();
        const QString token = Access::visitorToken(*chat);
        f->server->failNext(Route::StartSession, 1, 500);
        chat->connectSession(true);
        QVERIFY(!ConversationFixture::waitConnected(*chat));
        QCOMPARE(chat->sessionId(), first);
        QCOMPARE(Access::visitorToken(*chat), token);
        QVERIFY(chat->messages().isEmpty());
        QTRY_COMPARE(f->server->openSocketCount(first), 0);
        // No poll, no new socket.
        QVERIFY(f->staysQuiet());
    }

    // An answer belongs to the session it was asked for. Once the conversation
    // has moved on to a new session, a late answer of the earlier one (a
    // connect's, a pull's, a send's, a socket event's) changes nothing and shows
    // nothing; a send still reaches the service.
    void earlierSessionsAnswersAreDropped_data() {
        // Names the request that is still unanswered when the new session is asked for.
        QTest::addColumn<QString>("work");
        QTest::addColumn<int>("status"); // of the late answer; 0: answered normally
        QTest::newRow("history of an earlier connect") << "history" << 0;
        QTest::newRow("failing history of an earlier connect") << "history" << 500;
        QTest::newRow("delta pull") << "delta" << 0;
        QTest::newRow("full pull") << "full" << 0;
        QTest::newRow("failing full pull") << "full" << 500;
        // Sends are the exception: their outcome is still told (tst_sending).
        // The new session closed the earlier one: the service answers "会话已结束".
        QTest::newRow("send") << "send" << 0;
        QTest::newRow("failing send") << "send" << 500;
        QTest::newRow("socket message of the same turn") << "frame" << 0;
    }
    void earlierSessionsAnswersAreDropped() {
        QFETCH(QString, work);
        QFETCH(int, status);
        const bool sending = work == QStringLiteral("send");
        // Counts message requests of any session, by method, so a rise over an earlier count shows
        // that the request has reached the service.
        const auto asked = [&] {
            return f->countRequests(sending ? "POST" : "GET", QStringLiteral("/v1/visitor/sessions/"),
                                    QStringLiteral("/messages"));
        };
        // Holds the next answer back for 400 ms, long enough for connectSession(true) to come
        // first. Status 0 delays the normal answer.
        const auto lateAnswer = [&] {
            f->server->failNext(sending ? Route::SendMessage : Route::ListMessages, 1, status, {}, {}, 400ms);
        };
        // The history case needs its count from before open(), since the connect's own listing is
        // the request being held. The other cases count again once they are connected.
        int before = asked();
        std::unique_ptr<Conversation> chat;
        if (work == QStringLiteral("history")) {
            // Must come before open(): the listing follows the session's start by itself. The
            // session id is then known while the history is still awaited.
            lateAnswer();
            chat = f->open();
            QTRY_VERIFY(!chat->sessionId().isEmpty());
        } else {
            chat = f->live();
        }
        const QString first = chat->sessionId();
        // In the history case this puts a row on the service that the late listing could bring in
        // if it were not dropped.
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧会话")));
        if (work != QStringLiteral("history")) {
            QTRY_COMPARE(chat->messages().size(), 1);
            before = asked();
            // A frame makes no request, so a fault queued for it would stay and delay the new
            // session's history instead.
            if (work != QStringLiteral("frame"))
                lateAnswer();
        }
        if (work == QStringLiteral("delta") || work == QStringLiteral("full")) {
            (void)chat->pull(work == QStringLiteral("delta"));
        } else if (sending) {
            QVERIFY(chat->send(QStringLiteral("旧会话的话"), QStringLiteral("c_1_0LD5E55N")));
        } else if (work == QStringLiteral("frame")) {
            // Handed in directly, with no event loop before connectSession(true), so anything the
            // handler puts off would run after the session has changed.
            Access::handleWs(*chat, QString::fromUtf8(testing::json(
                                        "{'event':'message','data':{'message':{'id':'old1','text':'x'}}}")));
        }
        // The late request is with the service before the conversation moves on.
        if (work != QStringLiteral("frame"))
            QTRY_VERIFY(asked() > before);

        // In the history case the first connect is still unfinished here, so the single emission
        // checked below also shows that it never reports an end of its own.
        QSignalSpy finished(chat.get(), &Conversation::connectFinished);
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        QSignalSpy sent(chat.get(), &Conversation::sendFinished);
        QSignalSpy notices(chat.get(), &Conversation::notice);
        QSignalSpy unsent(chat.get(), &Conversation::unsent);
        chat->connectSession(true);
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(chat->sessionId() != first);
        // The earlier answer has come, or its request was dropped, by now.
        QTRY_COMPARE_WITH_TIMEOUT(f->client->requestsInFlight(), 0, 10000);
        // Delivers what the last finished request may have queued, before the signals are counted.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        // A dropped pull does not announce its end either.
        QCOMPARE(pulled.size(), 0);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY(chat->lastMsgId().isEmpty());
        if (sending) {
            // Failed, and said so: the text is back, and the notice names the
            // earlier session's end without ending the new one.
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.first().first().toBool(), false);
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices.first().first().value<ErrorKind>(),
                     status == 0 ? ErrorKind::SessionEnded : ErrorKind::Service);
            QCOMPARE(toldText(notices.first().at(1)),
                     status == 0 ? QStringLiteral("会话已结束") : QStringLiteral("<500>"));
            QCOMPARE(unsent.size(), 1);
            QCOMPARE(unsent.first().at(0).toString(), QStringLiteral("旧会话的话"));
            QCOMPARE(unsent.first().at(1).toString(), QStringLiteral("c_1_0LD5E55N"));
        } else {
            QCOMPARE(sent.size(), 0);
            QCOMPARE(notices.size(), 0);
            QCOMPARE(unsent.size(), 0);
        }
        QVERIFY(!chat->isClosed());
        QVERIFY(chat->acceptsInput());
        QVERIFY(chat->sendReady());
        QCOMPARE(chat->status(), Status::Realtime);
        // The new session's channel runs: its socket is open (the poll starts with it).
        QVERIFY(f->waitForSocket(chat->sessionId()));
    }
};

// Q_OBJECT stands in a .cpp file here, so the moc output has to be included below, after the
// class.
SEAT_TEST_MAIN_NO_GUI(TestConnect)
#include "tst_connect.moc"
