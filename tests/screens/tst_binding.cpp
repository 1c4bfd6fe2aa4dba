// The conversation screen bound to a live conversation: what the visitor
// sees and can do as the service's situation changes.
#include <ChatFixture.h>
#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <toolkit/Announcer.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationItem.h>

using seatserver::Route;
using namespace Qt::Literals::StringLiterals;

class TestBinding : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

    // The status line as it reads after each change of status.
    static std::shared_ptr<QStringList> recordLines(ChatViewController& chat) {
        auto lines = std::make_shared<QStringList>();
        // Connected after the screen's own binding: the label has been set by then.
        QObject::connect(&chat.conversation(), &Conversation::statusChanged, &chat,
                         [lines, &chat] { lines->append(chat.statusLabel()->text()); });
        return lines;
    }

    // The notice alert: the service's text under "提示", with one "好".
    static bool isNotice(const toolkit::AlertController* alert, const QString& text) {
        return alert && alert->title() == QStringLiteral("提示") && alert->message() == text &&
               alert->preferredStyle() == toolkit::AlertController::Style::Alert &&
               alert->actions().size() == 1 && alert->actions().first().title == QStringLiteral("好") &&
               alert->actions().first().style == toolkit::AlertAction::Style::Default;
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

    QStringList storedVisitorTexts(const QString& sessionId) const {
        QStringList texts;
        for (const auto& message : f->server->messages(sessionId))
            if (message.role == QStringLiteral("visitor"))
                texts << message.text;
        return texts;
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

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // Each situation the service can put a conversation in, as the status
    // line, the field, the send button and the notice show it.
    // The words of a notice: the service's and the network layer's as they
    // came, the screen's own for a failure that came without words.
    void noticeWords_data() {
        using ChatAPI::Error;
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("service detail") << Error::service(404, u"座席不存在"_s) << u"座席不存在"_s;
        QTest::newRow("empty detail") << Error::service(403, QString()) << QString();
        QTest::newRow("status alone") << Error::service(502) << u"请求失败 502"_s;
        QTest::newRow("refused start") << Error::service(1) << u"无法创建会话"_s;
        QTest::newRow("refused start, detail") << Error::service(1, u"座席已满"_s) << u"座席已满"_s;
        Error tooLarge = Error::transport(QNetworkReply::UnknownContentError, {});
        tooLarge.hasMessage = false;
        QTest::newRow("answer too large") << tooLarge << u"回答超过 16 MiB，未能读取"_s;
        QTest::newRow("transport") << Error::transport(QNetworkReply::ConnectionRefusedError, u"连接被拒绝"_s)
                                   << u"连接被拒绝"_s;
    }
    void noticeWords() {
        QFETCH(ChatAPI::Error, error);
        QFETCH(QString, shown);
        QCOMPARE(ChatViewController::noticeText(error), shown);
    }

    void situations_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("open"); // the field and the send button take input
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("lastShown"); // the newest message in the list

        const QStringList k9{QStringLiteral("代号 k9 · 连接中…"), QStringLiteral("代号 k9 · 创建会话…")};
        QTest::newRow("connected") << "on duty"
                                   << " K9 " << (k9 + QStringList{"代号 k9 · 已连接", "代号 k9 · 实时已连接"})
                                   << true << QString() << QString();
        QTest::newRow("off duty, with its message")
            << "off duty"
            << "night"
            << QStringList{"代号 night · 连接中…", "代号 night · 创建会话…", "代号 night · 非工作时间可留言",
                           "代号 night · 实时已连接"}
            << true << QString() << "现在是非工作时间，请留言";
        QTest::newRow("polling") << "socket refused"
                                 << "k9"
                                 << (k9 + QStringList{"代号 k9 · 已连接", "代号 k9 · 实时已连接",
                                                      "代号 k9 · 轮询中"})
                                 << true << QString() << QString();
        QTest::newRow("socket dropped")
            << "socket dropped"
            << "k9" << (k9 + QStringList{"代号 k9 · 已连接", "代号 k9 · 实时已连接", "代号 k9 · 轮询中"})
            << true << QString() << QString();
        QTest::newRow("ended") << "session closed"
                               << "k9"
                               << (k9 + QStringList{"代号 k9 · 已连接", "代号 k9 · 实时已连接",
                                                    "代号 k9 · 会话已结束"})
                               << false << QString() << QString();
        QTest::newRow("failed") << "start refused"
                                << "k9" << (k9 + QStringList{"代号 k9 · 连接失败"}) << true << "请求失败 500"
                                << QString();
        QTest::newRow("history failed")
            << "history refused"
            << "k9" << (k9 + QStringList{"代号 k9 · 已连接", "代号 k9 · 连接失败"}) << true << "维护中"
            << QString();
    }
    void situations() {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        QFETCH(QStringList, lines);
        QFETCH(bool, open);
        QFETCH(QString, alert);
        QFETCH(QString, lastShown);
        if (situation == QStringLiteral("socket refused"))
            f->server->refuseUpgrades(true);
        else if (situation == QStringLiteral("start refused"))
            f->server->failNext(Route::StartSession, 1, 500, "<html>oops</html>");
        else if (situation == QStringLiteral("history refused"))
            f->server->failNext(Route::ListMessages, 1, 503, testing::json("{'detail':'维护中'}"));

        auto chat = std::make_unique<ChatViewController>(*f->client, code, QStringLiteral("客服一"));
        chat->conversation().setPollInterval(1h);
        QCOMPARE(chat->statusLabel()->text(), lines.constFirst()); // before it is shown
        const auto seen = recordLines(*chat);
        chat->resize(390, 844);
        chat->show();
        const bool connected = ChatFixture::waitConnected(*chat);
        QCOMPARE(connected, alert.isEmpty());
        const QString sid = chat->conversation().sessionId();
        if (connected && situation != QStringLiteral("socket refused"))
            QVERIFY(f->waitForSocket(sid));
        if (situation == QStringLiteral("session closed"))
            QVERIFY(f->server->closeSession(sid));
        else if (situation == QStringLiteral("socket dropped"))
            QVERIFY(f->server->dropSockets(sid) >= 1);
        QTRY_COMPARE(chat->statusLabel()->text(), lines.constLast());
        QCOMPARE(*seen, lines);
        QCOMPARE(chat->statusLabel()->textFormat(), Qt::PlainText);

        QCOMPARE(chat->input()->isEnabled(), open);
        QCOMPARE(chat->sendBtn()->isEnabled(), open);
        QCOMPARE(chat->input()->placeholderText(),
                 open ? ChatViewController::inputPlaceholder() : ChatViewController::endedPlaceholder());
        QCOMPARE(ChatViewController::endedPlaceholder(),
                 QStringLiteral("会话已结束，可在\u201c菜单\u201d中开始新会话"));

        if (alert.isEmpty()) {
            QVERIFY(!ChatFixture::alert(*chat));
        } else {
            QVERIFY2(
                isNotice(ChatFixture::alert(*chat), alert),
                qPrintable(ChatFixture::alert(*chat) ? ChatFixture::alert(*chat)->message() : QString()));
            QVERIFY(ChatFixture::alert(*chat)->chooseAction(QStringLiteral("好")));
            QTRY_VERIFY(!ChatFixture::alert(*chat));
        }

        QCOMPARE(chat->table()->numberOfRows(), chat->conversation().messages().size());
        if (!lastShown.isEmpty())
            QCOMPARE(chat->conversation().messages().constLast().text, lastShown);
    }

    // A send the service refuses is told in the notice alert with the
    // service's text, and its words go back to the field unless the visitor
    // has typed since. While it is under way the send button waits; the field
    // does not.
    void aFailedSendIsToldAndHandedBack_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("line");
        QTest::newRow("refused") << 422 << testing::json("{'detail':'消息过长'}") << QString() << "消息过长"
                                 << "在吗" << true << "代号 k9 · 实时已连接";
        QTest::newRow("session ended")
            << 409 << testing::json("{'detail':'会话已结束'}") << QString() << "会话已结束"
            << "在吗" << false << "代号 k9 · 会话已结束";
        QTest::newRow("typed meanwhile") << 500 << QByteArray("oops") << "第二句"
                                         << "请求失败 500"
                                         << "第二句" << true << "代号 k9 · 实时已连接";
    }
    void aFailedSendIsToldAndHandedBack() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, alert);
        QFETCH(QString, field);
        QFETCH(bool, open);
        QFETCH(QString, line);
        auto chat = f->showLive();
        QVERIFY(bringToFront(*chat));
        // Slow enough to see the send under way.
        f->server->failNext(Route::SendMessage, 1, status, body, {}, 200ms);
        QSignalSpy finished(&chat->conversation(), &Conversation::sendFinished);
        type(QStringLiteral(" 在吗 "));
        press(Qt::Key_Return);
        QVERIFY(chat->input()->text().isEmpty());
        QVERIFY(chat->input()->isEnabled());
        QVERIFY(!chat->sendBtn()->isEnabled());
        if (!typedMeanwhile.isEmpty())
            type(typedMeanwhile);
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().first().toBool(), false);

        QVERIFY2(isNotice(ChatFixture::alert(*chat), alert),
                 qPrintable(ChatFixture::alert(*chat) ? ChatFixture::alert(*chat)->message() : QString()));
        QCOMPARE(chat->input()->text(), field);
        QCOMPARE(chat->input()->isEnabled(), open);
        QCOMPARE(chat->sendBtn()->isEnabled(), open);
        QCOMPARE(chat->statusLabel()->text(), line);
        press(Qt::Key_Return); // "好"
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        if (open)
            QTRY_COMPARE(QApplication::focusWidget(), chat->input());
        QCOMPARE(chat->input()->text(), field);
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
        auto chat = f->showLive();
        const QString sid = chat->conversation().sessionId();
        QVERIFY(bringToFront(*chat));
        QSignalSpy finished(&chat->conversation(), &Conversation::sendFinished);
        f->server->loseNextAnswers(Route::SendMessage, 1);
        type(QStringLiteral("你好"));
        press(Qt::Key_Return);
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeFirst().first().toBool(), false);
        QCOMPARE(storedVisitorTexts(sid), QStringList{QStringLiteral("你好")});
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
        QCOMPARE(storedVisitorTexts(sid), stored);
        const QStringList ids = sentClientIds();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(0) == ids.at(1), edit.isEmpty());
        // The socket brought the stored text while the send seemed to fail;
        // the list shows each stored message once.
        QTRY_COMPARE(chat->table()->numberOfRows(), stored.size());
        QVERIFY(chat->input()->text().isEmpty());
    }

    // The menu's sheet is titled with the seat's name, which the session
    // renames; "刷新消息" lists the whole history again, "取消" asks nothing.
    void theMenuFollowsTheSession() {
        f->server->delayNext(Route::StartSession, 1, 300ms);
        auto chat = f->show();
        toolkit::BarButtonItem* button = chat->navigationItem()->rightBarButtonItem();
        button->trigger();
        toolkit::AlertController* early = ChatFixture::alert(*chat);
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
        QCOMPARE(early->sourceBarButtonItem(), button);
        QVERIFY(early->chooseAction(QStringLiteral("取消")));
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        QVERIFY(ChatFixture::waitConnected(*chat));
        QVERIFY(f->waitForSocket(chat->conversation().sessionId()));
        const QString line = chat->statusLabel()->text();
        const qsizetype before = f->requests.size();

        button->trigger();
        QCOMPARE(ChatFixture::alert(*chat)->title(), QStringLiteral("k9")); // the seat the session named
        QVERIFY(ChatFixture::alert(*chat)->chooseAction(QStringLiteral("取消")));
        QTRY_VERIFY(!ChatFixture::alert(*chat));
        QSignalSpy pulled(&chat->conversation(), &Conversation::pullFinished);
        button->trigger();
        QVERIFY(ChatFixture::alert(*chat)->chooseAction(QStringLiteral("刷新消息")));
        QVERIFY(pulled.wait());
        QCOMPARE(pulled.first().first().toBool(), false);
        // The cancelled sheet asked nothing: the reload's full listing alone.
        QCOMPARE(f->requests.size(), before + 1);
        QCOMPARE(f->requests.constLast().target,
                 QStringLiteral("/v1/visitor/sessions/%1/messages").arg(chat->conversation().sessionId()));
        QCOMPARE(chat->statusLabel()->text(), line);
        QVERIFY(!ChatFixture::alert(*chat));
    }

    // An ended conversation points to the menu; the menu, titled with the
    // seat the session named, starts a new session, and the field is back at once.
    // Others' messages and the status changes that matter are said to a
    // screen reader while the focus stays in the field; the visitor's own
    // words are not said back.
    void heardWithoutMovingTheFocus() {
        auto chat = f->showLive();
        QVERIFY(bringToFront(*chat));
        auto* announcer = chat->findChild<toolkit::Announcer*>();
        QVERIFY(announcer);
        QSignalSpy said(announcer, &toolkit::Announcer::announced);
        const QString session = chat->conversation().sessionId();

        QVERIFY(f->server->agentSay(session, QStringLiteral("您好，请问有什么可以帮您？")));
        QVERIFY(said.wait(10000));
        QCOMPARE(said.takeFirst().at(0).toString(), QStringLiteral("客服一：您好，请问有什么可以帮您？"));
        QVERIFY(announcer->notification());
        QCOMPARE(QAccessible::queryAccessibleInterface(announcer->notification())->role(),
                 QAccessible::Notification);
        QCOMPARE(QApplication::focusWidget(), chat->input());

        // Sent from the field: shown, not said.
        type(QStringLiteral("我的订单没到"));
        press(Qt::Key_Return);
        QTRY_COMPARE(chat->table()->numberOfRows(), 2);
        QVERIFY(!said.wait(300));

        // The end: said with the way on, the focus on the named list.
        QVERIFY(f->server->closeSession(session));
        QVERIFY(said.wait(10000));
        QCOMPARE(said.takeFirst().at(0).toString(), ChatViewController::endedPlaceholder());
        QTRY_COMPARE(QApplication::focusWidget(), chat->table());
        QCOMPARE(QAccessible::queryAccessibleInterface(chat->table())->text(QAccessible::Name),
                 QStringLiteral("消息"));
        // From there the messages are read row by row, the newest first.
        press(Qt::Key_Up);
        QCOMPARE(chat->table()->focusedRow(), chat->table()->numberOfRows() - 1);
        press(Qt::Key_Up);
        QCOMPARE(chat->table()->focusedRow(), chat->table()->numberOfRows() - 2);
    }

    void severalArriveFolded() {
        using ChatAPI::Message;
        QCOMPARE(ChatViewController::arrivalAnnouncement({Message{u"1"_s, u"visitor"_s, u"在吗"_s, {}, {}}}),
                 QString());
        QList<Message> many;
        for (int i = 1; i <= 5; ++i)
            many.append(Message{QString::number(i), u"agent"_s, u"第%1条"_s.arg(i), {}, u"小王"_s});
        many.append(Message{u"6"_s, u"system"_s, u"客服已接入"_s, {}, {}});
        QCOMPARE(ChatViewController::arrivalAnnouncement(many),
                 u"6 条新消息，最新的几条：\n小王：第4条\n小王：第5条\n系统：客服已接入"_s);
    }

    void theMenuReopensAnEndedConversation() {
        auto chat = f->showLive();
        const QString first = chat->conversation().sessionId();
        QVERIFY(f->server->closeSession(first));
        QTRY_COMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 会话已结束"));
        QVERIFY(!chat->input()->isEnabled());
        QCOMPARE(chat->input()->placeholderText(), ChatViewController::endedPlaceholder());

        chat->navigationItem()->rightBarButtonItem()->trigger(); // "菜单"
        toolkit::AlertController* menu = ChatFixture::alert(*chat);
        QVERIFY(menu);
        QCOMPARE(menu->title(), QStringLiteral("k9"));
        QCOMPARE(menu->preferredStyle(), toolkit::AlertController::Style::ActionSheet);
        QVERIFY(menu->chooseAction(QStringLiteral("开始新会话")));
        QTRY_VERIFY(chat->input()->isEnabled());
        QVERIFY(chat->sendBtn()->isEnabled());
        QCOMPARE(chat->input()->placeholderText(), ChatViewController::inputPlaceholder());
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 创建会话…"));
        QCOMPARE(chat->table()->numberOfRows(), 0);
        QVERIFY(ChatFixture::waitConnected(*chat));
        QVERIFY(f->waitForSocket(chat->conversation().sessionId()));
        QVERIFY(chat->conversation().sessionId() != first);
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 实时已连接"));
        QVERIFY(!ChatFixture::alert(*chat));
    }
};

SEAT_TEST_MAIN(TestBinding)
#include "tst_binding.moc"
