// The conversation menu, and conversations destroyed with work in flight.
#include "ChatFixture.h"

#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationItem.h>

using seatserver::Route;

class TestMenu : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

    static toolkit::AlertController* openMenu(ChatViewController& chat) {
        chat.navigationItem()->rightBarButtonItem()->trigger();
        return ChatFixture::alert(chat);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        f.reset();
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
    }

    void sheetFollowsSeatName() {
        auto chat = ChatFixture::open(QStringLiteral("k9"), QStringLiteral("客服一"));
        toolkit::AlertController* early = openMenu(*chat);
        QVERIFY(early);
        QCOMPARE(early->title(), QStringLiteral("客服一"));
        QCOMPARE(early->preferredStyle(), toolkit::AlertController::Style::ActionSheet);
        QVERIFY(early->message().isEmpty());
        QStringList titles;
        for (const auto& action : early->actions())
            titles << action.title;
        QCOMPARE(titles, (QStringList{QStringLiteral("刷新消息"), QStringLiteral("开始新会话"),
                                      QStringLiteral("取消")}));
        QCOMPARE(early->actions().at(2).style, toolkit::AlertAction::Style::Cancel);
        QCOMPARE(early->sourceBarButtonItem(), chat->navigationItem()->rightBarButtonItem());
        QVERIFY(early->chooseAction(QStringLiteral("取消")));
        QTRY_VERIFY(!ChatFixture::alert(*chat));

        QVERIFY(ChatFixture::waitConnected(*chat));
        QCOMPARE(openMenu(*chat)->title(), QStringLiteral("k9")); // the assigned seat now titles it
    }

    void cancelChangesNothing() {
        auto chat = f->live();
        const qsizetype before = f->requests.size();
        const QString status = chat->statusLabel()->text();
        QVERIFY(openMenu(*chat)->chooseAction(QStringLiteral("取消")));
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        // A pull made after the choice reaches the service, then a moment more
        // for a request that must not come.
        QSignalSpy pulled(chat.get(), &ChatViewController::pullFinished);
        (void)Access::pull(*chat, true);
        QVERIFY(pulled.wait());
        QTest::qWait(50);
        QCOMPARE(f->requests.size(), before + 1); // the pull alone
        QCOMPARE(chat->statusLabel()->text(), status);
    }

    void reloadWorksOnAClosedConversation() {
        auto chat = f->live();
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("一")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QVERIFY(f->server->closeSession(chat->sessionId()));
        QTRY_VERIFY(chat->isClosed());
        QSignalSpy pulled(chat.get(), &ChatViewController::pullFinished);
        QVERIFY(openMenu(*chat)->chooseAction(QStringLiteral("刷新消息")));
        QVERIFY(pulled.wait());
        QCOMPARE(pulled.first().first().toBool(), false); // a full pull
        QVERIFY(chat->isClosed());
        QVERIFY(!chat->sendBtn()->isEnabled());
        QVERIFY(chat->messages().size() >= 1);
    }

    void reloadBeforeASessionDoesNothing() {
        f->server->delayNext(Route::StartSession, 1, 400ms);
        auto chat = ChatFixture::open();
        QVERIFY(openMenu(*chat)->chooseAction(QStringLiteral("刷新消息")));
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/")), 0);
        // Nor later: once the session is up, the history is the only listing.
        QVERIFY(ChatFixture::waitConnected(*chat));
        QVERIFY(f->waitForSocket(*chat));
        QTest::qWait(50);
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/")), 1);
        QCOMPARE(f->requests.size(), 3); // the session start, the history and the socket
    }

    void newSessionReopensAClosedConversation() {
        auto chat = f->live();
        const QString first = chat->sessionId();
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QVERIFY(f->server->closeSession(first));
        QTRY_VERIFY(chat->isClosed());
        QVERIFY(openMenu(*chat)->chooseAction(QStringLiteral("开始新会话")));
        // At once, before the service answers.
        QTRY_VERIFY(chat->input()->isEnabled());
        QVERIFY(chat->sendBtn()->isEnabled());
        QVERIFY(chat->messages().isEmpty());
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 创建会话…"));
        QVERIFY(ChatFixture::waitConnected(*chat));
        QVERIFY(chat->sessionId() != first);
        QVERIFY(!chat->isClosed());
    }

    // Destroyed with a connect, pull, send or tick in flight: nothing crashes,
    // no alert appears, and no reply or socket is left behind.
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
        std::unique_ptr<ChatViewController> chat;
        QSignalSpy requested(f->server.get(), &seatserver::Server::requestReceived);
        switch (stage) {
        case 0:
            f->server->delayNext(Route::StartSession, 1, 2s);
            chat = ChatFixture::open();
            break;
        case 1:
        case 5:
            if (stage == 1)
                f->server->delayNext(Route::ListMessages, 1, 2s);
            else
                f->server->failNext(Route::ListMessages, 1, 500, {}, {}, 300ms);
            chat = ChatFixture::open();
            QTRY_VERIFY(!chat->sessionId().isEmpty());
            break;
        case 2:
            chat = f->live();
            f->server->delayNext(Route::ListMessages, 1, 2s);
            openMenu(*chat)->chooseAction(QStringLiteral("刷新消息"));
            break;
        case 3:
            chat = f->live();
            f->server->delayNext(Route::SendMessage, 1, 2s);
            chat->input()->setText(QStringLiteral("再见"));
            chat->sendTapped();
            break;
        case 4:
            chat = f->live(QStringLiteral("k9"), 50ms);
            f->server->delayNext(Route::ListMessages, 100, 2s);
            break;
        }
        const qsizetype before = requested.size();
        QVERIFY(QTest::qWaitFor([&] { return requested.size() > before || stage == 1 || stage == 5; }, 5000));
        const QString sid = chat->sessionId();
        QPointer<QWebSocket> socket = chat->webSocket();
        chat.reset();
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
        QTRY_VERIFY(!socket);
        if (!sid.isEmpty())
            QTRY_COMPARE(f->server->openSocketCount(sid), 0);
        // The aborted requests leave the shared network layer usable.
        f->server->clearFaults();
        auto next = ChatFixture::open();
        QVERIFY(ChatFixture::waitConnected(*next));
    }
};

SEAT_TEST_MAIN(TestMenu)
#include "tst_menu.moc"
