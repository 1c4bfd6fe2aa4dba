// Connecting: status lines, the notice alert, titles, new sessions.
#include "ChatFixture.h"

using seatserver::Route;

class TestConnect : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

    static QStringList statuses(QSignalSpy& spy) {
        QStringList out;
        for (const auto& args : spy)
            out << args.first().toString();
        return out;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        f.reset();
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
    }

    void statusSequences_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("failStatus"); // 0: no failure
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("alert");
        QTest::newRow("on duty") << QStringLiteral(" K9 ") << 0
                                 << QStringList{QStringLiteral("代号 k9 · 连接中…"),
                                                QStringLiteral("代号 k9 · 创建会话…"),
                                                QStringLiteral("代号 k9 · 已连接"),
                                                QStringLiteral("代号 k9 · 实时已连接")}
                                 << QString();
        QTest::newRow("off duty") << QStringLiteral("NIGHT") << 0
                                  << QStringList{QStringLiteral("代号 night · 连接中…"),
                                                 QStringLiteral("代号 night · 创建会话…"),
                                                 QStringLiteral("代号 night · 非工作时间可留言"),
                                                 QStringLiteral("代号 night · 实时已连接")}
                                  << QString();
        QTest::newRow("start fails") << QStringLiteral("k9") << 500
                                     << QStringList{QStringLiteral("代号 k9 · 连接中…"),
                                                    QStringLiteral("代号 k9 · 创建会话…"),
                                                    QStringLiteral("代号 k9 · 连接失败")}
                                     << QStringLiteral("请求失败 500");
        QTest::newRow("unknown seat")
            << QStringLiteral("zz") << 0
            << QStringList{QStringLiteral("代号 zz · 连接中…"), QStringLiteral("代号 zz · 创建会话…"),
                           QStringLiteral("代号 zz · 连接失败")}
            << QStringLiteral("*");
    }
    void statusSequences() {
        QFETCH(QString, code);
        QFETCH(int, failStatus);
        QFETCH(QStringList, expected);
        QFETCH(QString, alert);
        if (failStatus)
            f->server->failNext(Route::StartSession, 1, failStatus, "<html>oops</html>");

        auto chat = std::make_unique<ChatViewController>(code, QStringLiteral("客服一"));
        chat->setPollInterval(1h);
        QSignalSpy status(chat.get(), &ChatViewController::statusChanged);
        chat->show();
        const bool ok = ChatFixture::waitConnected(*chat);
        QCOMPARE(ok, alert.isEmpty());
        if (ok)
            QVERIFY(f->waitForSocket(*chat));
        QCOMPARE(statuses(status), expected);
        QCOMPARE(chat->statusLabel()->text(), expected.constLast());

        toolkit::AlertController* notice = ChatFixture::alert(*chat);
        QCOMPARE(notice != nullptr, !alert.isEmpty());
        if (notice) {
            QCOMPARE(notice->title(), QStringLiteral("提示"));
            if (alert != QStringLiteral("*"))
                QCOMPARE(notice->message(), alert);
            QVERIFY(!notice->message().isEmpty());
            QCOMPARE(notice->preferredStyle(), toolkit::AlertController::Style::Alert);
            QCOMPARE(notice->actions().size(), 1);
            QCOMPARE(notice->actions().first().title, QStringLiteral("好"));
            QCOMPARE(notice->actions().first().style, toolkit::AlertAction::Style::Default);
            QVERIFY(notice->chooseAction(QStringLiteral("好")));
            QTRY_VERIFY(!ChatFixture::alert(*chat));
            // Nothing runs after a failed connect, and sending stays possible.
            QVERIFY(!chat->pollTimer());
            QVERIFY(!chat->webSocket());
            QVERIFY(chat->input()->isEnabled());
            QVERIFY(chat->sendBtn()->isEnabled());
        }
    }

    void historyFailureKeepsTheSession() {
        f->server->failNext(Route::ListMessages, 1, 503, testing::json("{'detail':'维护中'}"));
        auto chat = ChatFixture::open();
        QSignalSpy status(chat.get(), &ChatViewController::statusChanged);
        QVERIFY(!ChatFixture::waitConnected(*chat));
        QCOMPARE(statuses(status),
                 (QStringList{QStringLiteral("代号 k9 · 已连接"), QStringLiteral("代号 k9 · 连接失败")}));
        QVERIFY(!chat->sessionId().isEmpty());
        QVERIFY(chat->messages().isEmpty());
        QCOMPARE(ChatFixture::alert(*chat)->message(), QStringLiteral("维护中"));
        QVERIFY(!chat->pollTimer());
    }

    void titleFollowsTheAssignedSeat_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::newRow("assigned b7") << testing::json(
                                            "{'session_id':'s1','visitor_token':'t','assigned_agent':'b7'}")
                                     << QStringLiteral("b7");
        QTest::newRow("assigned empty")
            << testing::json("{'session_id':'s1','visitor_token':'t','assigned_agent':''}")
            << QStringLiteral("客服一");
        QTest::newRow("not named: the code")
            << testing::json("{'session_id':'s1','visitor_token':'t'}") << QStringLiteral("a9k");
    }
    void titleFollowsTheAssignedSeat() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        f->server->failNext(Route::StartSession, 1, 200, answer);
        auto chat = ChatFixture::open(QStringLiteral(" A-9k "), QStringLiteral("客服一"));
        QCOMPARE(chat->title(), QStringLiteral("客服一"));
        (void)ChatFixture::waitConnected(*chat); // the scripted session is unknown to the history
        QCOMPARE(chat->title(), title);
        QCOMPARE(chat->seatName(), title);
        QVERIFY(chat->statusLabel()->text().startsWith(QStringLiteral("代号 a9k · ")));
    }

    void resumesTheOpenSession() {
        QString first;
        {
            auto chat = f->live();
            first = chat->sessionId();
        }
        auto again = f->live();
        QCOMPARE(again->sessionId(), first);
    }

    void forcedNewSessionClearsAtOnce() {
        auto chat = f->live();
        const QString first = chat->sessionId();
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧消息")));
        QTRY_COMPARE(chat->messages().size(), 1);

        QSignalSpy finished(chat.get(), &ChatViewController::connectFinished);
        Access::connect(*chat, true);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY(chat->lastMsgId().isEmpty());
        QCOMPARE(chat->table()->numberOfRows(), 0);
        QVERIFY(!chat->pollTimer());
        QVERIFY(!chat->webSocket());
        QVERIFY(finished.wait(10000));
        QVERIFY(chat->sessionId() != first);
        QVERIFY(f->server->session(first)->closed);
        QVERIFY(chat->messages().isEmpty()); // a new session has no history here
        QVERIFY(chat->lastMsgId().isEmpty());
        QVERIFY(chat->pollTimer());
    }

    void failedForcedSessionKeepsTheOldOne() {
        auto chat = f->live();
        const QString first = chat->sessionId();
        const QString token = Access::visitorToken(*chat);
        f->server->failNext(Route::StartSession, 1, 500);
        Access::connect(*chat, true);
        QVERIFY(!ChatFixture::waitConnected(*chat));
        QCOMPARE(chat->sessionId(), first);
        QCOMPARE(Access::visitorToken(*chat), token);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY(!chat->pollTimer());
        QVERIFY(!chat->webSocket());
        QTRY_COMPARE(f->server->openSocketCount(first), 0);
    }

    // An answer belongs to the session it was asked for. Once the conversation
    // has moved on to a new session, a late answer of the earlier one (a
    // connect's, a pull's, a send's, a socket event's) changes nothing and shows
    // nothing; a send still reaches the service.
    void earlierSessionsAnswersAreDropped_data() {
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
        const auto asked = [&] {
            return f->countRequests(sending ? "POST" : "GET", QStringLiteral("/v1/visitor/sessions/"),
                                    QStringLiteral("/messages"));
        };
        const auto lateAnswer = [&] {
            f->server->failNext(sending ? Route::SendMessage : Route::ListMessages, 1, status, {}, {}, 400ms);
        };
        int before = asked();
        std::unique_ptr<ChatViewController> chat;
        if (work == QStringLiteral("history")) {
            lateAnswer();
            chat = ChatFixture::open();
            QTRY_VERIFY(!chat->sessionId().isEmpty());
        } else {
            chat = f->live();
        }
        const QString first = chat->sessionId();
        QVERIFY(f->server->agentSay(first, QStringLiteral("旧会话")));
        if (work != QStringLiteral("history")) {
            QTRY_COMPARE(chat->messages().size(), 1);
            before = asked();
            if (work != QStringLiteral("frame"))
                lateAnswer();
        }
        if (work == QStringLiteral("delta") || work == QStringLiteral("full")) {
            (void)Access::pull(*chat, work == QStringLiteral("delta"));
        } else if (sending) {
            chat->input()->setText(QStringLiteral("旧会话的话"));
            chat->sendTapped();
        } else if (work == QStringLiteral("frame")) {
            Access::handleWs(*chat, QString::fromUtf8(testing::json(
                                        "{'event':'message','data':{'message':{'id':'old1','text':'x'}}}")));
        }
        // The late request is with the service before the conversation moves on.
        if (work != QStringLiteral("frame"))
            QTRY_VERIFY(asked() > before);

        QSignalSpy finished(chat.get(), &ChatViewController::connectFinished);
        QSignalSpy pulled(chat.get(), &ChatViewController::pullFinished);
        QSignalSpy sent(chat.get(), &ChatViewController::sendFinished);
        Access::connect(*chat, true);
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(chat->sessionId() != first);
        // The earlier answer has come, or its request was dropped, by now.
        QTRY_COMPARE_WITH_TIMEOUT(ChatAPI::repliesInFlight(), 0, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(pulled.size(), 0);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY(chat->lastMsgId().isEmpty());
        if (sending) {
            // Failed, and said so: the text is back, and the notice names the
            // earlier session's end without ending the new one.
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.first().first().toBool(), false);
            QVERIFY(ChatFixture::alert(*chat));
            QCOMPARE(ChatFixture::alert(*chat)->message(),
                     status == 0 ? QStringLiteral("会话已结束") : QStringLiteral("请求失败 500"));
            QCOMPARE(chat->input()->text(), QStringLiteral("旧会话的话"));
        } else {
            QCOMPARE(sent.size(), 0);
            QVERIFY(!ChatFixture::alert(*chat));
        }
        QVERIFY(!chat->isClosed());
        QVERIFY(chat->sendBtn()->isEnabled());
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 实时已连接"));
        QVERIFY(chat->pollTimer() && chat->pollTimer()->isActive());
    }
};

SEAT_TEST_MAIN(TestConnect)
#include "tst_connect.moc"
