// Sending the visitor's text: trimming, refusals, failures, and showing it once.
#include "ChatFixture.h"

#include <QJsonDocument>
#include <QRegularExpression>

using seatserver::Route;

class TestSending : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

    QJsonObject lastSendBody() const {
        for (qsizetype i = f->requests.size() - 1; i >= 0; --i)
            if (f->requests.at(i).method == "POST" &&
                f->requests.at(i).target.endsWith(QStringLiteral("/messages")))
                return QJsonDocument::fromJson(f->requests.at(i).body).object();
        return {};
    }
    int sends() const {
        return f->countRequests("POST", QStringLiteral("/v1/visitor/sessions/"), QStringLiteral("/messages"));
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        f.reset();
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
    }

    void sendsTrimmedTextOnce_data() {
        QTest::addColumn<bool>("returnKey");
        QTest::newRow("button") << false;
        QTest::newRow("return key") << true;
    }
    void sendsTrimmedTextOnce() {
        QFETCH(bool, returnKey);
        auto chat = f->live();
        chat->input()->setText(QStringLiteral("  你好 \n"));
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        QSignalSpy merged(chat.get(), &ChatViewController::merged);
        if (returnKey)
            QVERIFY(chat->textFieldShouldReturn());
        else
            chat->sendTapped();
        QVERIFY(chat->input()->text().isEmpty());
        QVERIFY(!chat->sendBtn()->isEnabled());
        QVERIFY(finished.wait());
        QVERIFY(finished.first().first().toBool());
        QVERIFY(chat->sendBtn()->isEnabled());

        const QJsonObject body = lastSendBody();
        QCOMPARE(body.value(QStringLiteral("text")).toString(), QStringLiteral("你好"));
        QCOMPARE(body.value(QStringLiteral("msg_type")).toString(), QStringLiteral("text"));
        const QString id = body.value(QStringLiteral("client_msg_id")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^c_\\d{10}_[0-9A-F]{8}$")).match(id).hasMatch(),
                 qPrintable(id));
        // The socket event and the reply both bring it, each merged; it is shown once.
        QTRY_COMPARE(merged.size(), 2);
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first().text, QStringLiteral("你好"));
        QCOMPARE(chat->messages().first().role, QStringLiteral("visitor"));
    }

    void clientMsgIdsDiffer() {
        const QString a = makeClientMsgId();
        const QString b = makeClientMsgId();
        QCOMPARE(a.size(), 21);
        QVERIFY(a.right(8) != b.right(8));
        QCOMPARE(a.section(u'_', 1, 1).toLongLong() <= b.section(u'_', 1, 1).toLongLong(), true);
    }

    void nothingIsSent_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("blank text") << "live"
                                    << " \n\t "
                                    << " \n\t ";
        QTest::newRow("no session yet") << "no session"
                                        << "早上好"
                                        << "早上好";
        QTest::newRow("closed") << "closed"
                                << "还在吗"
                                << "还在吗";
    }
    void nothingIsSent() {
        QFETCH(QString, state);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        std::unique_ptr<ChatViewController> chat;
        if (state == QStringLiteral("no session")) {
            f->server->delayNext(Route::StartSession, 1, 500ms);
            chat = ChatFixture::open();
        } else {
            chat = f->live();
            if (state == QStringLiteral("closed")) {
                QVERIFY(f->server->closeSession(chat->sessionId()));
                QTRY_VERIFY(chat->isClosed());
            }
        }
        const bool enabled = chat->sendBtn()->isEnabled();
        chat->input()->setText(typed);
        chat->sendTapped();
        QVERIFY(chat->textFieldShouldReturn());
        QCOMPARE(chat->input()->text(), kept);
        QCOMPARE(chat->sendBtn()->isEnabled(), enabled);
        // Something that does reach the service, then a moment more for a send
        // that must not come: the session start, or a pull on the session.
        if (state == QStringLiteral("no session")) {
            QVERIFY(ChatFixture::waitConnected(*chat));
        } else {
            QSignalSpy pulled(chat.get(), &ChatViewController::pullFinished);
            (void)Access::pull(*chat, true);
            QVERIFY(pulled.wait());
        }
        QTest::qWait(50);
        QCOMPARE(sends(), 0);
    }

    void failureShowsNoticeAndKeepsText_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        QTest::newRow("server error") << 500 << QByteArray("oops") << "请求失败 500" << false;
        QTest::newRow("too long") << 422 << testing::json("{'detail':'消息过长'}") << "消息过长" << false;
        QTest::newRow("session ended")
            << 409 << testing::json("{'detail':'会话已结束'}") << "会话已结束" << true;
        QTest::newRow("ended inside a sentence")
            << 403 << testing::json("{'detail':'抱歉，会话已结束，请重新开始'}")
            << "抱歉，会话已结束，请重新开始" << true;
    }
    void failureShowsNoticeAndKeepsText() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        auto chat = f->live();
        f->server->failNext(Route::SendMessage, 1, status, body);
        chat->input()->setText(QStringLiteral(" 在吗 "));
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        chat->sendTapped();
        QVERIFY(finished.wait());
        QCOMPARE(ChatFixture::alert(*chat)->title(), QStringLiteral("提示"));
        QCOMPARE(ChatFixture::alert(*chat)->message(), message);
        // What the visitor wrote is not lost.
        QCOMPARE(chat->input()->text(), QStringLiteral("在吗"));
        QCOMPARE(chat->isClosed(), closes);
        QCOMPARE(chat->sendBtn()->isEnabled(), !closes);
        QCOMPARE(chat->input()->isEnabled(), !closes);
        if (closes) {
            QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 会话已结束"));
            QVERIFY(!chat->pollTimer());
        }
    }

    void newTextTypedDuringAFailedSendWins() {
        auto chat = f->live();
        f->server->failNext(Route::SendMessage, 1, 500, {}, {}, 200ms);
        chat->input()->setText(QStringLiteral("第一句"));
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        chat->sendTapped();
        chat->input()->setText(QStringLiteral("第二句"));
        QVERIFY(finished.wait());
        QCOMPARE(chat->input()->text(), QStringLiteral("第二句"));
    }

    void twoSendsAtOnce() {
        auto chat = f->live();
        f->server->delayNext(Route::SendMessage, 1, 200ms);
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        chat->input()->setText(QStringLiteral("一"));
        chat->sendTapped();
        QVERIFY(!chat->sendBtn()->isEnabled());
        chat->input()->setText(QStringLiteral("二"));
        QVERIFY(chat->textFieldShouldReturn()); // the return key does not look at the button
        QTRY_COMPARE(finished.size(), 2);
        QVERIFY(chat->sendBtn()->isEnabled());
        QCOMPARE(sends(), 2);
        QTRY_COMPARE(chat->messages().size(), 2);
        QStringList texts{chat->messages().at(0).text, chat->messages().at(1).text};
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
    }

    // With the socket gone, a send's answer must not move the poll cursor past an
    // agent message that has not been seen yet.
    void sendAnswerKeepsEarlierMessagesReachable() {
        auto chat = f->live();
        QVERIFY(f->server->dropSockets(chat->sessionId()) >= 1);
        QTRY_COMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 轮询中"));
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("先说的")));
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        chat->input()->setText(QStringLiteral("后发的"));
        chat->sendTapped();
        QVERIFY(finished.wait());
        QSignalSpy pulled(chat.get(), &ChatViewController::pullFinished);
        (void)Access::pull(*chat, true);
        QVERIFY(pulled.wait());
        QStringList texts;
        for (const auto& m : chat->messages())
            texts << m.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("后发的"), QStringLiteral("先说的")}));
    }

    // A send that has started reaches the service even when its screen is closed
    // in the same turn (back button, another seat link); only its outcome is no
    // longer handled.
    void sendOutlivesItsScreen() {
        auto chat = f->live();
        const QString sid = chat->sessionId();
        QSignalSpy created(f->server.get(), &seatserver::Server::messageCreated);
        chat->input()->setText(QStringLiteral("再见"));
        chat->sendTapped();
        chat.reset();
        QVERIFY(created.wait());
        QCOMPARE(f->server->messages(sid).size(), 1);
        QCOMPARE(f->server->messages(sid).constFirst().text, QStringLiteral("再见"));
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
    }

    // Whichever of the reply and the socket event comes first, the message shows once.
    void socketFirstThenReply() {
        auto chat = f->live();
        f->server->delayNext(Route::SendMessage, 1, 0ms);
        QSignalSpy merged(chat.get(), &ChatViewController::merged);
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        chat->input()->setText(QStringLiteral("先到"));
        chat->sendTapped();
        QVERIFY(finished.wait());
        QTRY_VERIFY(merged.size() >= 2);
        QCOMPARE(chat->messages().size(), 1);
    }
};

SEAT_TEST_MAIN(TestSending)
#include "tst_sending.moc"
