// Sending the visitor's text: trimming, refusals, failures, and showing it once.
#include "ChatFixture.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QRegularExpression>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationItem.h>

using seatserver::Route;

class TestSending : public QObject {
    Q_OBJECT
public:
    // How a send under way when a new session starts ends.
    enum class Outcome { EndedByTheNewSession, Refused, ConnectionCut, Delivered };
    Q_ENUM(Outcome)

private:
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
    QStringList sentClientIds() const {
        QStringList ids;
        for (const auto& request : f->requests)
            if (request.method == "POST" && request.target.endsWith(QStringLiteral("/messages")))
                ids << QJsonDocument::fromJson(request.body)
                           .object()
                           .value(QStringLiteral("client_msg_id"))
                           .toString();
        return ids;
    }
    QStringList storedVisitorTexts(const QString& sessionId) const {
        QStringList texts;
        for (const auto& message : f->server->messages(sessionId))
            if (message.role == QStringLiteral("visitor"))
                texts << message.text;
        return texts;
    }

    // The visitor's hands: the window in front, typing and keys going to
    // whatever has the focus.
    static bool bringToFront(ChatViewController& chat) {
        chat.activateWindow();
        return QTest::qWaitForWindowActive(&chat) &&
               QTest::qWaitFor([&chat] { return QApplication::focusWidget() == chat.input(); });
    }
    static void type(const QString& text) {
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QApplication::sendEvent(QApplication::focusWidget(), &typed);
    }
    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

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

    // The service stored the text, but its answer was lost on the way: the
    // visitor sees the failure and gets the text back. Sent again as it came
    // back, it goes under the same client message id, so the service keeps
    // it once; edited, it is a new message.
    void lostAnswerThenSentAgain_data() {
        QTest::addColumn<QString>("edit"); // typed after the text came back
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("unchanged") << QString() << QStringList{QStringLiteral("你好")};
        QTest::newRow("edited") << QStringLiteral("吗")
                                << QStringList{QStringLiteral("你好"), QStringLiteral("你好吗")};
    }
    void lostAnswerThenSentAgain() {
        QFETCH(QString, edit);
        QFETCH(QStringList, stored);
        auto chat = f->live();
        QVERIFY(bringToFront(*chat));
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        f->server->loseNextAnswers(Route::SendMessage, 1);
        type(QStringLiteral("你好"));
        press(Qt::Key_Return);
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeFirst().first().toBool(), false);
        QCOMPARE(storedVisitorTexts(chat->sessionId()), QStringList{QStringLiteral("你好")});
        QCOMPARE(chat->input()->text(), QStringLiteral("你好"));
        QVERIFY(ChatFixture::alert(*chat));
        QVERIFY(!ChatFixture::alert(*chat)->message().isEmpty());
        press(Qt::Key_Return); // "好"
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        QTRY_COMPARE(QApplication::focusWidget(), chat->input());

        if (!edit.isEmpty())
            type(edit);
        press(Qt::Key_Return);
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeFirst().first().toBool(), true);
        QCOMPARE(storedVisitorTexts(chat->sessionId()), stored);
        const QStringList ids = sentClientIds();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(0) == ids.at(1), edit.isEmpty());
        // The socket brought the stored text while the send seemed to fail;
        // the list shows each stored message once.
        QTRY_COMPARE(chat->messages().size(), stored.size());
        QStringList shown;
        for (const auto& message : chat->messages())
            shown << message.text;
        QCOMPARE(shown, stored);
        QVERIFY(chat->input()->text().isEmpty());
    }

    // A send still under way when the visitor starts a new session from the
    // menu: its outcome is told all the same. A failure brings the text back
    // with the notice, and never closes the new session; a success changes
    // nothing in it.
    void sendUnderWayWhenANewSessionStarts_data() {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("notice"); // empty: Qt's own text, or no alert when delivered
        QTest::newRow("ended by the new session") << Outcome::EndedByTheNewSession << "会话已结束";
        QTest::newRow("refused") << Outcome::Refused << "请求失败 500";
        QTest::newRow("connection cut") << Outcome::ConnectionCut << QString();
        QTest::newRow("delivered") << Outcome::Delivered << QString();
    }
    void sendUnderWayWhenANewSessionStarts() {
        QFETCH(Outcome, outcome);
        QFETCH(QString, notice);
        auto chat = f->live();
        const QString first = chat->sessionId();
        QVERIFY(bringToFront(*chat));
        switch (outcome) {
        case Outcome::EndedByTheNewSession:
            // Handled once the new session has ended the first one.
            f->server->delayNext(Route::SendMessage, 1, 300ms);
            break;
        case Outcome::Refused:
            f->server->failNext(Route::SendMessage, 1, 500, QByteArrayLiteral("oops"));
            break;
        case Outcome::ConnectionCut:
            // Cut once the new session is under way: cut at once, it may end
            // the session start that Qt queued beside it as well.
            f->server->failNext(Route::SendMessage, 1, seatserver::FaultAnswer{0, {}, {}, 300ms, true});
            break;
        case Outcome::Delivered:
            // Stored before the new session ends the first one.
            f->server->delayNext(Route::StartSession, 1, 300ms);
            break;
        }
        QSignalSpy finished(chat.get(), &ChatViewController::sendFinished);
        QSignalSpy connected(chat.get(), &ChatViewController::connectFinished);
        type(QStringLiteral("在吗"));
        press(Qt::Key_Return);
        chat->navigationItem()->rightBarButtonItem()->trigger(); // "菜单"
        QVERIFY(ChatFixture::alert(*chat)->chooseAction(QStringLiteral("开始新会话")));
        // Whatever the list shows from here on belongs to the new session.
        QStringList shown;
        QObject::connect(chat.get(), &ChatViewController::merged, chat.get(), [&shown, &chat] {
            for (const auto& message : chat->messages())
                shown << message.text;
        });
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 10000);
        QVERIFY(connected.first().first().toBool());
        QVERIFY(chat->sessionId() != first);

        const bool delivered = outcome == Outcome::Delivered;
        QCOMPARE(finished.first().first().toBool(), delivered);
        QCOMPARE(storedVisitorTexts(first), delivered ? QStringList{QStringLiteral("在吗")} : QStringList());
        // The new session goes on either way.
        QVERIFY(!chat->isClosed());
        QVERIFY(chat->input()->isEnabled());
        QVERIFY(chat->sendBtn()->isEnabled());
        QVERIFY(chat->pollTimer());
        QVERIFY(f->waitForSocket(*chat));
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 实时已连接"));
        QVERIFY(chat->messages().isEmpty());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u',')));
        QVERIFY(storedVisitorTexts(chat->sessionId()).isEmpty());
        if (delivered) {
            QVERIFY(!ChatFixture::alert(*chat));
            QVERIFY(chat->input()->text().isEmpty());
            return;
        }
        toolkit::AlertController* alert = ChatFixture::alert(*chat);
        QVERIFY(alert);
        QCOMPARE(alert->title(), QStringLiteral("提示"));
        if (!notice.isEmpty())
            QCOMPARE(alert->message(), notice);
        QVERIFY(!alert->message().isEmpty());
        QCOMPARE(chat->input()->text(), QStringLiteral("在吗"));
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
