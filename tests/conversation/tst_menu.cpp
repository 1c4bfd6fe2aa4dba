// The commands of the conversation menu ("刷新消息": a full pull, "开始新会话":
// a forced new session), and conversations destroyed with work in flight.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QTimer>
#include <QWebSocket>

using seatserver::Route;
using Status = Conversation::Status;

// Each test drives a Conversation against the fixture's own server and judges it by its signals,
// its visible state and the requests the server recorded. The conversation is a local of the test,
// so it is destroyed before cleanup() waits for the client to run out of requests and drops the
// fixture. Order matters throughout: a delay or failure is armed before the request it is meant to
// hit, and a spy is created before the step it watches but after any earlier step whose signals
// must not count.
class TestMenu : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        // On a timeout the macro returns from cleanup() here, and the next init() replaces the
        // fixture instead.
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // The menu is titled with the seat's name, which the session renames.
    void seatNameFollowsTheSession() {
        auto chat = f->open(QStringLiteral("k9"), QStringLiteral("客服一"));
        // Replies are handled only when the event loop runs, so the spy and the check of the given
        // name below still come before the rename.
        QSignalSpy named(chat.get(), &Conversation::seatNameChanged);
        QCOMPARE(chat->seatName(), QStringLiteral("客服一"));
        QVERIFY(ConversationFixture::waitConnected(*chat));
        QCOMPARE(chat->seatName(), QStringLiteral("k9")); // the assigned seat
        QCOMPARE(named.size(), 1);
        QCOMPARE(named.first().first().toString(), QStringLiteral("k9"));
    }

    void reloadWorksOnAClosedConversation() {
        auto chat = f->live();
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("一")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QVERIFY(f->server->closeSession(chat->sessionId()));
        QTRY_VERIFY(chat->isClosed());
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(false);
        QVERIFY(pulled.wait());
        QCOMPARE(pulled.first().first().toBool(), false); // a full pull
        QVERIFY(pulled.first().at(1).toBool());
        QVERIFY(chat->isClosed());
        QCOMPARE(chat->status(), Status::Ended);
        QVERIFY(!chat->sendReady());
        QVERIFY(!chat->acceptsInput());
        // A lower bound: the row shown before the close must survive the full pull.
        QVERIFY(chat->messages().size() >= 1);
    }

    void reloadBeforeASessionDoesNothing() {
        // Armed before open() so that it holds the very first start request; for those 400 ms
        // pull(false) meets a conversation without a session.
        f->server->delayNext(Route::StartSession, 1, 400ms);
        auto chat = f->open();
        QSignalSpy notices(chat.get(), &Conversation::notice);
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(false);
        QCOMPARE(pulled.size(), 0);
        // The trailing slash leaves out the session start, whose path ends at "sessions", so only
        // requests beneath a session count.
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/")), 0);
        // Nor later: once the session is up, the history is the only listing.
        QVERIFY(ConversationFixture::waitConnected(*chat));
        QVERIFY(f->waitForSocket(chat->sessionId()));
        // Runs the event loop a little longer, so that a pull put off until the connect would show
        // up in the counts below.
        QTest::qWait(50);
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/")), 1);
        QCOMPARE(f->requests.size(), 3); // the session start, the history and the socket
        QCOMPARE(pulled.size(), 0);
        QCOMPARE(notices.size(), 0);
    }

    void newSessionReopensAClosedConversation() {
        auto chat = f->live();
        const QString first = chat->sessionId();
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QVERIFY(f->server->closeSession(first));
        QTRY_VERIFY(chat->isClosed());
        // Created only after the close has been seen, so a signal here comes from
        // connectSession(true).
        QSignalSpy input(chat.get(), &Conversation::inputChanged);
        chat->connectSession(true);
        // At once, before the service answers.
        QVERIFY(!input.isEmpty());
        QVERIFY(chat->acceptsInput());
        QVERIFY(chat->sendReady());
        QVERIFY(!chat->isClosed());
        QVERIFY(chat->messages().isEmpty());
        QCOMPARE(chat->status(), Status::Starting);
        QVERIFY(ConversationFixture::waitConnected(*chat));
        QVERIFY(chat->sessionId() != first);
        QVERIFY(!chat->isClosed());
    }

    // Destroyed with a connect, pull, send or tick in flight: nothing crashes,
    // no notice is told, and no reply or socket is left behind.
    void destroyedWithWorkInFlight_data() {
        QTest::addColumn<int>("stage");
        QTest::newRow("session start") << 0;
        QTest::newRow("history") << 1;
        QTest::newRow("full pull") << 2;
        QTest::newRow("send") << 3;
        QTest::newRow("tick") << 4;
        QTest::newRow("failing history") << 5;
    }
    void destroyedWithWorkInFlight() {
        QFETCH(int, stage);
        std::unique_ptr<Conversation> chat;
        QSignalSpy requested(f->server.get(), &seatserver::Server::requestReceived);
        switch (stage) {
        case 0:
            f->server->delayNext(Route::StartSession, 1, 2s);
            chat = f->open();
            break;
        case 1:
        case 5:
            // Both stages hold the history reply back, for 2 s or for 300 ms before a 500. The
            // wait below for a session id shows that the start was answered while the history is
            // still due.
            if (stage == 1)
                f->server->delayNext(Route::ListMessages, 1, 2s);
            else
                f->server->failNext(Route::ListMessages, 1, 500, {}, {}, 300ms);
            chat = f->open();
            QTRY_VERIFY(!chat->sessionId().isEmpty());
            break;
        case 2:
            chat = f->live();
            // Armed after live(), because the first history listing would otherwise use up the
            // single delay and the pull would be answered quickly.
            f->server->delayNext(Route::ListMessages, 1, 2s);
            (void)chat->pull(false);
            break;
        case 3:
            chat = f->live();
            f->server->delayNext(Route::SendMessage, 1, 2s);
            QVERIFY(chat->send(QStringLiteral("再见")));
            break;
        case 4:
            chat = f->live(QStringLiteral("k9"), 50ms);
            // With a tick every 50 ms, one may slip by before this line; 100 delays make sure that
            // a later one is caught.
            f->server->delayNext(Route::ListMessages, 100, 2s);
            break;
        }
        const qsizetype before = requested.size();
        // Waits until the server has the request, so that the destruction really cuts off work
        // under way. Stages 1 and 5 are exempt: their wait above already ran the event loop, so
        // the history request may be in `before`, and no further one would come while its reply is
        // held.
        QVERIFY(QTest::qWaitFor([&] { return requested.size() > before || stage == 1 || stage == 5; }, 5000));
        const QString sid = chat->sessionId();
        // Becomes null when the socket is deleted; if there is no socket yet, it is null from the
        // start and the check below passes at once.
        QPointer<QWebSocket> socket = chat->findChild<QWebSocket*>();
        bool told = false;
        // Connected until the sender is gone, so this also catches a signal emitted while the
        // conversation is being destroyed.
        QObject::connect(chat.get(), &Conversation::notice, [&told] { told = true; });
        QObject::connect(chat.get(), &Conversation::unsent, [&told] { told = true; });
        chat.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        QTRY_VERIFY(!socket);
        // In stage 0 the start is unanswered and the id empty, so there is no session whose
        // sockets could be counted.
        if (!sid.isEmpty())
            QTRY_COMPARE(f->server->openSocketCount(sid), 0);
        // The aborted requests leave the shared network layer usable.
        f->server->clearFaults();
        // Uses the same client as the destroyed conversation. The faults had to be cleared first:
        // stage 4 leaves most of its 100 delays unused, and they would slow this history too.
        auto next = f->open();
        QVERIFY(ConversationFixture::waitConnected(*next));
        QVERIFY(!told);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestMenu)
#include "tst_menu.moc"
