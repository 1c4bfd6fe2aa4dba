// Sending the visitor's text: trimming, refusals, failures, and showing it once.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

using seatserver::Route;
using Status = Conversation::Status;
using ErrorKind = Conversation::ErrorKind;

class TestSending : public QObject {
    Q_OBJECT
public:
    // How a send under way when a new session starts ends.
    enum class Outcome { EndedByTheNewSession, Refused, ConnectionCut, Delivered };
    Q_ENUM(Outcome)

private:
    std::unique_ptr<ConversationFixture> f;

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

    struct Told {
        QList<ErrorKind> kinds;
        QStringList notices;
        QStringList unsent;
        QStringList unsentIds;
    };
    // What the conversation tells the visitor about failed sends, from now on.
    static std::shared_ptr<Told> watch(Conversation& chat) {
        auto told = std::make_shared<Told>();
        QObject::connect(&chat, &Conversation::notice, &chat,
                         [told](ErrorKind kind, const ChatAPI::Error& error) {
                             told->kinds << kind;
                             told->notices << toldText(error);
                         });
        QObject::connect(&chat, &Conversation::unsent, &chat, [told](const QString& text, const QString& id) {
            told->unsent << text;
            told->unsentIds << id;
        });
        return told;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void sendsTrimmedTextOnce() {
        auto chat = f->live();
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QSignalSpy merged(chat.get(), &Conversation::merged);
        QSignalSpy input(chat.get(), &Conversation::inputChanged);
        QVERIFY(chat->canSend(QStringLiteral("  你好 \n")));
        QVERIFY(chat->send(QStringLiteral("  你好 \n")));
        // The send button waits for the answer; the field does not.
        QVERIFY(!chat->sendReady());
        QVERIFY(chat->acceptsInput());
        QCOMPARE(input.size(), 1);
        QVERIFY(finished.wait());
        QVERIFY(finished.first().first().toBool());
        QVERIFY(chat->sendReady());
        QCOMPARE(input.size(), 2);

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
        QTest::newRow("blank text") << "live"
                                    << " \n\t ";
        QTest::newRow("no session yet") << "no session"
                                        << "早上好";
        QTest::newRow("closed") << "closed"
                                << "还在吗";
    }
    void nothingIsSent() {
        QFETCH(QString, state);
        QFETCH(QString, typed);
        std::unique_ptr<Conversation> chat;
        if (state == QStringLiteral("no session")) {
            f->server->delayNext(Route::StartSession, 1, 500ms);
            chat = f->open();
        } else {
            chat = f->live();
            if (state == QStringLiteral("closed")) {
                QVERIFY(f->server->closeSession(chat->sessionId()));
                QTRY_VERIFY(chat->isClosed());
            }
        }
        const bool ready = chat->sendReady();
        const bool open = chat->acceptsInput();
        const auto told = watch(*chat);
        QSignalSpy input(chat.get(), &Conversation::inputChanged);
        QVERIFY(!chat->canSend(typed));
        QVERIFY(!chat->send(typed));
        QVERIFY(!chat->send(typed, QStringLiteral("c_1_ABCDEF01")));
        // Refused on the spot: nothing to hand back, nothing to tell.
        QCOMPARE(chat->sendReady(), ready);
        QCOMPARE(chat->acceptsInput(), open);
        QCOMPARE(input.size(), 0);
        QVERIFY(told->unsent.isEmpty());
        QVERIFY(told->notices.isEmpty());
        // Something that does reach the service, then a moment more for a send
        // that must not come: the session start, or a pull on the session.
        if (state == QStringLiteral("no session")) {
            QVERIFY(ConversationFixture::waitConnected(*chat));
        } else {
            QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
            (void)chat->pull(true);
            QVERIFY(pulled.wait());
        }
        QTest::qWait(50);
        QCOMPARE(sends(), 0);
    }

    void failureShowsNoticeAndKeepsText_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("closes");
        QTest::newRow("server error") << 500 << QByteArray("oops") << "<500>" << ErrorKind::Service << false;
        QTest::newRow("too long") << 422 << testing::json("{'detail':'消息过长'}") << "消息过长"
                                  << ErrorKind::Service << false;
        QTest::newRow("session ended") << 409 << testing::json("{'detail':'会话已结束'}") << "会话已结束"
                                       << ErrorKind::SessionEnded << true;
        QTest::newRow("ended inside a sentence")
            << 403 << testing::json("{'detail':'抱歉，会话已结束，请重新开始'}")
            << "抱歉，会话已结束，请重新开始" << ErrorKind::SessionEnded << true;
    }
    void failureShowsNoticeAndKeepsText() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(ErrorKind, kind);
        QFETCH(bool, closes);
        auto chat = f->live(QStringLiteral("k9"), 20ms);
        f->server->failNext(Route::SendMessage, 1, status, body);
        const auto told = watch(*chat);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral(" 在吗 ")));
        QVERIFY(finished.wait());
        QCOMPARE(told->notices, QStringList{message});
        QCOMPARE(told->kinds, QList<ErrorKind>{kind});
        // What the visitor wrote is not lost.
        QCOMPARE(told->unsent, QStringList{QStringLiteral("在吗")});
        QCOMPARE(told->unsentIds, sentClientIds());
        QCOMPARE(chat->isClosed(), closes);
        QCOMPARE(chat->sendReady(), !closes);
        QCOMPARE(chat->acceptsInput(), !closes);
        QCOMPARE(chat->status(), closes ? Status::Ended : Status::Realtime);
        if (closes) {
            // No poll, no socket.
            QTRY_COMPARE(f->server->openSocketCount(chat->sessionId()), 0);
            QVERIFY(f->staysQuiet());
        }
    }

    // A send answered "会话已结束" while the history is still on its way: the
    // history is shown when it comes, and no poll or socket starts over the
    // ended session.
    void sessionEndedBeforeTheHistoryCame() {
        f->server->failNext(Route::ListMessages, 1, 0, {}, {}, 400ms);
        auto chat = f->open(QStringLiteral("k9"), QStringLiteral("客服一"), 20ms);
        QTRY_VERIFY(!chat->sessionId().isEmpty());
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("稍等")));
        f->server->failNext(Route::SendMessage, 1, 409, testing::json("{'detail':'会话已结束'}"));
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("在吗")));
        QVERIFY(finished.wait());
        QVERIFY(chat->isClosed());
        QTRY_COMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->status(), Status::Ended);
        QVERIFY(!chat->acceptsInput());
        QCOMPARE(f->server->openSocketCount(chat->sessionId()), 0);
        QVERIFY(f->staysQuiet());
        QCOMPARE(chat->status(), Status::Ended);
    }

    // The service's own send limits, met for real: the text comes back under
    // its id with the service's words, and the conversation goes on.
    void refusedByTheServiceKeepsTextAndShowsItsWords_data() {
        using Tweak = std::function<void(seatserver::Config&)>;
        QTest::addColumn<Tweak>("tweak");
        QTest::addColumn<QString>("notice");
        QTest::newRow("sent too fast") << Tweak([](seatserver::Config& config) {
            config.limits.sendBurst = 1;
            config.limits.sendsPerMinute = 1;
        }) << QStringLiteral("发送过于频繁，请稍后再试");
        QTest::newRow("the session is full")
            << Tweak([](seatserver::Config& config) { config.limits.maxMessagesPerSession = 1; })
            << QStringLiteral("本会话的消息已达 1 条上限，请开始新的会话");
        QTest::newRow("the session holds as much text as it may")
            << Tweak([](seatserver::Config& config) { config.limits.maxSessionCharacters = 1; })
            << QStringLiteral("本会话的消息总字数已达上限，请开始新的会话");
    }
    void refusedByTheServiceKeepsTextAndShowsItsWords() {
        QFETCH(std::function<void(seatserver::Config&)>, tweak);
        QFETCH(QString, notice);
        f = std::make_unique<ConversationFixture>(tweak);
        auto chat = f->live();
        const auto told = watch(*chat);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("一")));
        QVERIFY(finished.wait());
        QVERIFY(chat->send(QStringLiteral("二")));
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeLast().first().toBool(), false);
        QCOMPARE(told->unsent, QStringList{QStringLiteral("二")});
        QCOMPARE(told->unsentIds, QStringList{sentClientIds().constLast()});
        QCOMPARE(told->notices, QStringList{notice});
        QCOMPARE(told->kinds, QList<ErrorKind>{ErrorKind::Service});
        QCOMPARE(storedVisitorTexts(chat->sessionId()), QStringList{QStringLiteral("一")});
        QVERIFY(chat->sendReady());
        QCOMPARE(chat->status(), Status::Realtime);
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
        const auto told = watch(*chat);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        f->server->loseNextAnswers(Route::SendMessage, 1);
        QVERIFY(chat->send(QStringLiteral("你好")));
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeFirst().first().toBool(), false);
        QCOMPARE(storedVisitorTexts(chat->sessionId()), QStringList{QStringLiteral("你好")});
        QCOMPARE(told->unsent, QStringList{QStringLiteral("你好")});
        QCOMPARE(told->unsentIds, sentClientIds());
        QCOMPARE(told->kinds, QList<ErrorKind>{ErrorKind::Transport});
        QVERIFY(!told->notices.constFirst().isEmpty());
        QVERIFY(chat->sendReady());

        // Sent again as the screen sends it, without an id: the engine sends
        // the same words under the id they came back with, other words under
        // a new one.
        if (edit.isEmpty())
            QVERIFY(chat->send(told->unsent.constFirst()));
        else
            QVERIFY(chat->send(told->unsent.constFirst() + edit));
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
        QCOMPARE(told->unsent.size(), 1);
    }

    // A send still under way when the visitor starts a new session from the
    // menu: its outcome is told all the same. A failure brings the text back
    // with the notice, and never closes the new session; a success changes
    // nothing in it.
    void sendUnderWayWhenANewSessionStarts_data() {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("notice"); // empty: Qt's own text, or none when delivered
        QTest::newRow("ended by the new session") << Outcome::EndedByTheNewSession << "会话已结束";
        QTest::newRow("refused") << Outcome::Refused << "<500>";
        QTest::newRow("connection cut") << Outcome::ConnectionCut << QString();
        QTest::newRow("delivered") << Outcome::Delivered << QString();
    }
    void sendUnderWayWhenANewSessionStarts() {
        QFETCH(Outcome, outcome);
        QFETCH(QString, notice);
        auto chat = f->live();
        const QString first = chat->sessionId();
        const auto told = watch(*chat);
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
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QSignalSpy connected(chat.get(), &Conversation::connectFinished);
        QVERIFY(chat->send(QStringLiteral("在吗")));
        chat->connectSession(true); // the menu's "开始新会话"
        // Whatever the list shows from here on belongs to the new session.
        QStringList shown;
        QObject::connect(chat.get(), &Conversation::merged, chat.get(), [&shown, &chat] {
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
        QVERIFY(chat->acceptsInput());
        QVERIFY(chat->sendReady());
        // Its channel runs: the socket is open (the poll starts with it).
        QVERIFY(f->waitForSocket(chat->sessionId()));
        QCOMPARE(chat->status(), Status::Realtime);
        QVERIFY(chat->messages().isEmpty());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u',')));
        QVERIFY(storedVisitorTexts(chat->sessionId()).isEmpty());
        if (delivered) {
            QVERIFY(told->notices.isEmpty());
            QVERIFY(told->unsent.isEmpty());
            return;
        }
        QCOMPARE(told->notices.size(), 1);
        if (!notice.isEmpty())
            QCOMPARE(told->notices.constFirst(), notice);
        QVERIFY(!told->notices.constFirst().isEmpty());
        // The earlier session's end does not end the new one.
        QCOMPARE(told->kinds.constFirst(), outcome == Outcome::EndedByTheNewSession ? ErrorKind::SessionEnded
                                           : outcome == Outcome::Refused            ? ErrorKind::Service
                                                                                    : ErrorKind::Transport);
        QCOMPARE(told->unsent, QStringList{QStringLiteral("在吗")});
    }

    // A send that fails while a later one is under way hands back only its
    // own text; the later one is delivered.
    void aFailedSendBesideAnotherHandsBackItsOwn() {
        auto chat = f->live();
        f->server->failNext(Route::SendMessage, 1, 500, {}, {}, 200ms);
        const auto told = watch(*chat);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("第一句")));
        QVERIFY(chat->send(QStringLiteral("第二句")));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(told->unsent, QStringList{QStringLiteral("第一句")});
        QCOMPARE(storedVisitorTexts(chat->sessionId()), QStringList{QStringLiteral("第二句")});
        QVERIFY(chat->sendReady());
    }

    void twoSendsAtOnce() {
        auto chat = f->live();
        f->server->delayNext(Route::SendMessage, 1, 200ms);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("一")));
        QVERIFY(!chat->sendReady());
        // The return key does not look at the button: the engine takes a second one.
        QVERIFY(chat->canSend(QStringLiteral("二")));
        QVERIFY(chat->send(QStringLiteral("二")));
        QVERIFY(!chat->sendReady());
        QTRY_COMPARE(finished.size(), 2);
        QVERIFY(chat->sendReady());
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
        QTRY_COMPARE(chat->status(), Status::Polling);
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("先说的")));
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("后发的")));
        QVERIFY(finished.wait());
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(true);
        QVERIFY(pulled.wait());
        QStringList texts;
        for (const auto& m : chat->messages())
            texts << m.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("后发的"), QStringLiteral("先说的")}));
    }

    // A send that has started reaches the service even when its conversation
    // goes in the same turn (its screen closed by the back button, another seat
    // link); only its outcome is no longer handled.
    void sendOutlivesItsScreen() {
        auto chat = f->live();
        const QString sid = chat->sessionId();
        QSignalSpy created(f->server.get(), &seatserver::Server::messageCreated);
        QVERIFY(chat->send(QStringLiteral("再见")));
        chat.reset();
        QVERIFY(created.wait());
        QCOMPARE(f->server->messages(sid).size(), 1);
        QCOMPARE(f->server->messages(sid).constFirst().text, QStringLiteral("再见"));
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
    }

    // Whichever of the reply and the socket event comes first, the message shows once.
    void socketFirstThenReply() {
        auto chat = f->live();
        f->server->delayNext(Route::SendMessage, 1, 0ms);
        QSignalSpy merged(chat.get(), &Conversation::merged);
        QSignalSpy finished(chat.get(), &Conversation::sendFinished);
        QVERIFY(chat->send(QStringLiteral("先到")));
        QVERIFY(finished.wait());
        QTRY_VERIFY(merged.size() >= 2);
        QCOMPARE(chat->messages().size(), 1);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestSending)
#include "tst_sending.moc"
