// The realtime channel: socket events, polling beside it, and the end of a session.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QElapsedTimer>
#include <QJsonDocument>

using seatserver::Route;
using Access = ConversationTestAccess;
using Status = Conversation::Status;

namespace {
QJsonObject messageEvent(const QJsonValue& message) {
    return QJsonObject{{QStringLiteral("message"), message}};
}
QJsonObject object(const char* text) {
    return QJsonDocument::fromJson(testing::json(text)).object();
}
} // namespace

class TestRealtime : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

    // Waits until the conversation has asked for a delta since `before` requests.
    bool waitForDeltaPull(qsizetype before) {
        return QTest::qWaitFor(
            [&] {
                for (qsizetype i = before; i < f->requests.size(); ++i)
                    if (f->requests.at(i).method == "GET" &&
                        f->requests.at(i).target.contains(QStringLiteral("/messages")))
                        return true;
                return false;
            },
            5000);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void endpointCarriesSessionAndToken() {
        auto chat = f->live();
        // The upgrade as the server took it, over TLS (the server speaks nothing else).
        const auto upgrade = std::find_if(f->requests.cbegin(), f->requests.cend(), [](const auto& request) {
            return request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        });
        QVERIFY(upgrade != f->requests.cend());
        QCOMPARE(upgrade->method, QByteArray("GET"));
        const QUrl url = QUrl::fromEncoded(upgrade->target.toUtf8(), QUrl::StrictMode);
        QCOMPARE(url.path(), QStringLiteral("/v1/ws/visitor"));
        QCOMPARE(url.query(QUrl::FullyDecoded), QStringLiteral("session_id=%1&visitor_token=%2")
                                                    .arg(chat->sessionId(), Access::visitorToken(*chat)));
        QCOMPARE(chat->status(), Status::Realtime);
    }

    void pingIsAnsweredWithBarePong() {
        auto chat = f->live();
        QSignalSpy frames(f->server.get(), &seatserver::Server::textFrameReceived);
        QCOMPARE(f->server->pushEvent(chat->sessionId(), QStringLiteral("ping")), 1);
        QVERIFY(frames.wait());
        QCOMPARE(frames.first().at(1).toString(), QStringLiteral("pong"));
    }

    // Events that show a message, and events that only lead to a delta pull.
    void events_data() {
        QTest::addColumn<QString>("frame");
        // After the event, before any pull; "<attachment>" for an attachment
        // notice without a file name (the screen words it).
        QTest::addColumn<QStringList>("shownTexts");
        QTest::addColumn<bool>("pulls");
        QTest::newRow("new message") << QString::fromUtf8(testing::json(
                                            "{'event':'message','data':{'message':{'id':'z1','role':'agent','"
                                            "text':'你好','time':'10:30','agent':'小王'}}}"))
                                     << QStringList{"你好"} << false;
        QTest::newRow("empty text") << QString::fromUtf8(testing::json(
                                           "{'event':'message','data':{'message':{'id':'z1','text':''}}}"))
                                    << QStringList{"<attachment>"} << false;
        QTest::newRow("missing text, file named")
            << QString::fromUtf8(
                   testing::json("{'event':'message','data':{'message':{'id':'z1','file_name':'a.pdf'}}}"))
            << QStringList{"<attachment>"} << false;
        QTest::newRow("numeric id") << QString::fromUtf8(testing::json(
                                           "{'event':'message','data':{'message':{'id':7,'text':'x'}}}"))
                                    << QStringList{} << true;
        QTest::newRow("no data") << QString::fromUtf8(testing::json("{'event':'message'}")) << QStringList{}
                                 << true;
        QTest::newRow("unknown name")
            << QString::fromUtf8(testing::json("{'event':'typing'}")) << QStringList{} << true;
        QTest::newRow("wrong case") << QString::fromUtf8(testing::json(
                                           "{'event':'Message','data':{'message':{'id':'z1','text':'x'}}}"))
                                    << QStringList{} << true;
        QTest::newRow("no name") << QString::fromUtf8(testing::json("{'data':{}}")) << QStringList{} << true;
        QTest::newRow("name not a string")
            << QString::fromUtf8(testing::json("{'event':1}")) << QStringList{} << true;
        QTest::newRow("not json") << "hello" << QStringList{} << true;
        QTest::newRow("json array") << QString::fromUtf8(testing::json("['ping']")) << QStringList{} << true;
        QTest::newRow("hello") << QString::fromUtf8(testing::json("{'event':'hello'}")) << QStringList{}
                               << false;
        QTest::newRow("pong") << QString::fromUtf8(testing::json("{'event':'pong'}")) << QStringList{}
                              << false;
        QTest::newRow("bare pong") << "pong" << QStringList{} << true;
    }
    void events() {
        QFETCH(QString, frame);
        QFETCH(QStringList, shownTexts);
        QFETCH(bool, pulls);
        auto chat = f->live();
        const qsizetype before = f->requests.size();
        QSignalSpy merged(chat.get(), &Conversation::merged);
        QCOMPARE(f->server->pushText(chat->sessionId(), frame), 1);
        // A marker event that the conversation handles in order after the frame.
        QCOMPARE(f->server->pushEvent(chat->sessionId(), QStringLiteral("message"),
                                      messageEvent(object("{'id':'marker','text':'m'}"))),
                 1);
        QTRY_VERIFY(!chat->messages().isEmpty() &&
                    chat->messages().constLast().id == QStringLiteral("marker"));
        QStringList texts;
        for (const auto& m : chat->messages())
            if (m.id != QStringLiteral("marker"))
                texts << (m.attachmentNotice && m.fileName.isEmpty() ? QStringLiteral("<attachment>")
                                                                     : m.text);
        QCOMPARE(texts, shownTexts);
        if (pulls)
            QVERIFY(waitForDeltaPull(before));
        else
            QCOMPARE(f->requests.size(), before);
        QCOMPARE(chat->status(), Status::Realtime);
    }

    void knownMessageStillReloads() {
        auto chat = f->live();
        const auto said = f->server->agentSay(chat->sessionId(), QStringLiteral("原文"));
        QTRY_COMPARE(chat->messages().size(), 1);
        QSignalSpy merged(chat.get(), &Conversation::merged);
        QJsonObject copy = said->toJson();
        copy.insert(QStringLiteral("text"), QStringLiteral("改过"));
        f->server->pushEvent(chat->sessionId(), QStringLiteral("message"), messageEvent(copy));
        QVERIFY(merged.wait());
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first().text, QStringLiteral("原文"));
    }

    void binaryFrameSkipped() {
        auto chat = f->live();
        QCOMPARE(f->server->pushBinary(chat->sessionId(),
                                       QByteArray("\x00\x01{\"event\":\"session_closed\"}", 28)),
                 1);
        f->server->pushEvent(chat->sessionId(), QStringLiteral("message"),
                             messageEvent(object("{'id':'after'}")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QVERIFY(!chat->isClosed());
    }

    void sessionClosedTwice() {
        auto chat = f->live(QStringLiteral("k9"), 20ms);
        const QString sid = chat->sessionId();
        for (int i = 0; i < 2; ++i) {
            if (i == 0)
                QVERIFY(f->server->closeSession(sid));
            QTRY_VERIFY(chat->isClosed());
            QCOMPARE(chat->status(), Status::Ended);
            QVERIFY(!chat->acceptsInput());
            QVERIFY(!chat->sendReady());
            QCOMPARE(chat->sessionId(), sid);
            // No poll, no socket.
            QTRY_COMPARE(f->server->openSocketCount(sid), 0);
            QVERIFY(f->staysQuiet());
        }
    }

    void droppedSocketFallsBackToPolling() {
        auto chat = f->live(QStringLiteral("k9"), 150ms);
        QSignalSpy status(chat.get(), &Conversation::statusChanged);
        QVERIFY(f->server->dropSockets(chat->sessionId()) >= 1);
        QTRY_COMPARE(chat->status(), Status::Polling);
        // The server forgets the socket once its I/O thread has seen it go.
        QTRY_COMPARE(f->server->openSocketCount(chat->sessionId()), 0);
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("经轮询送达")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first().text, QStringLiteral("经轮询送达"));
        QCOMPARE(chat->status(), Status::Polling);
        QCOMPARE(f->server->openSocketCount(chat->sessionId()), 0);
        // No reconnect: the one upgrade is the first.
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/ws/visitor")), 1);
        // Told once that it polls, and nothing else since.
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().value<Status>(), Status::Polling);
    }

    // A socket message past the limit ends the socket, unread; polling goes on.
    void oversizedMessageEndsTheSocket() {
        auto chat = f->live(QStringLiteral("k9"), 150ms);
        const QString text =
            QStringLiteral("{\"event\":\"message\",\"data\":{\"message\":{\"id\":\"big\",\"text\":\"") +
            QString(ChatAPI::maxSocketMessageBytes, u'x') + QStringLiteral("\"}}}");
        QCOMPARE(f->server->pushText(chat->sessionId(), text), 1);
        QTRY_COMPARE(chat->status(), Status::Polling);
        QTRY_COMPARE(f->server->openSocketCount(chat->sessionId()), 0);
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("经轮询送达")));
        QTRY_COMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first().text, QStringLiteral("经轮询送达"));
    }

    void refusedUpgradeFallsBackToPolling() {
        f->server->refuseUpgrades(true);
        auto chat = f->open(QStringLiteral("k9"), QStringLiteral("客服一"), 150ms);
        QVERIFY(ConversationFixture::waitConnected(*chat));
        QTRY_COMPARE(chat->status(), Status::Polling);
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("hi")));
        QTRY_COMPARE(chat->messages().size(), 1);
    }

    // The real interval: the first poll comes 3 s after the history, not before.
    void firstPollAfterThreeSeconds() {
        auto chat =
            std::make_unique<Conversation>(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        // Started in the same turn as the timer: connectFinished follows startRealtime at once.
        QElapsedTimer sinceLoad;
        QObject::connect(chat.get(), &Conversation::connectFinished, [&] { sinceLoad.start(); });
        chat->start();
        QVERIFY(ConversationFixture::waitConnected(*chat));
        const qsizetype before = f->requests.size();
        QVERIFY(waitForDeltaPull(before));
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(sinceLoad.elapsed() >= 2850, qPrintable(QString::number(sinceLoad.elapsed())));
        // And it goes on while the socket is healthy.
        QVERIFY(waitForDeltaPull(f->requests.size()));
        QCOMPARE(chat->status(), Status::Realtime);
    }

    // A slow service gets one background pull at a time. Ticks meanwhile start
    // nothing; frames that ask for a pull meanwhile leave one follow-up, however
    // many they are.
    void backgroundPullsDoNotPileUp_data() {
        QTest::addColumn<int>("junkFrames");
        QTest::addColumn<int>("pulls");
        QTest::newRow("ticks alone") << 0 << 1;
        QTest::newRow("one frame") << 1 << 1;
        QTest::newRow("a flood of frames") << 500 << 2;
    }
    void backgroundPullsDoNotPileUp() {
        QFETCH(int, junkFrames);
        QFETCH(int, pulls);
        const bool ticking = junkFrames == 0;
        // Every listing is slow, the history too: no quick pull can slip in first.
        f->server->delayNext(Route::ListMessages, 100, 1500ms);
        // Ticking needs no socket: counting starts as the timer does.
        auto chat = ticking ? f->open(QStringLiteral("k9"), QStringLiteral("客服一"), 50ms) : f->live();
        QVERIFY(!ticking || ConversationFixture::waitConnected(*chat));
        const auto gets = [&] {
            return f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/"),
                                    QStringLiteral("/messages"));
        };
        const int before = gets();
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        if (!ticking) {
            for (int i = 0; i < junkFrames; ++i)
                QCOMPARE(f->server->pushText(chat->sessionId(), QStringLiteral("not json")), 1);
            // Handled in order: once the marker shows, every frame before it has been.
            f->server->pushEvent(chat->sessionId(), QStringLiteral("message"),
                                 messageEvent(object("{'id':'marker','text':'m'}")));
            QTRY_COMPARE(chat->messages().size(), 1);
            QCOMPARE(pulled.size(), 0); // while the first pull is still under way
        }
        // The first pull ends 1.5 s after it began: 30 ticks or all the frames have come.
        QVERIFY(pulled.wait(10000));
        QCOMPARE(gets() - before, 1);
        if (ticking) {
            QTRY_VERIFY(gets() - before >= 2); // and polling goes on
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return pulled.size() >= pulls; }, 10000));
        QCOMPARE(f->client->requestsInFlight(), 0);
        QCOMPARE(pulled.size(), pulls);
        QCOMPARE(gets() - before, pulls);
    }

    // "message" events that arrive in one turn of the event loop are merged
    // together: one reload and one scroll, and in the order of the frames.
    void messagesOfOneTurnMergeOnce() {
        auto chat = f->live();
        QSignalSpy merged(chat.get(), &Conversation::merged);
        QSignalSpy rows(chat.get(), &Conversation::rowsChanged);
        const auto event = [](const QString& id) {
            return QString::fromUtf8(testing::json("{'event':'message','data':{'message':{'id':'%1'}}}"))
                .arg(id);
        };
        QStringList expected;
        for (int i = 0; i < 100; ++i) {
            expected << QStringLiteral("z%1").arg(99 - i);
            Access::handleWs(*chat, event(expected.constLast()));
            if (i % 10 == 0) // a repeat changes nothing
                Access::handleWs(*chat, event(expected.constFirst()));
        }
        QCOMPARE(merged.size(), 0);
        QVERIFY(merged.wait());
        QCOMPARE(ConversationFixture::ids(*chat), expected);
        QCoreApplication::processEvents();
        QCOMPARE(merged.size(), 1);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().value<Conversation::RowsChange>(),
                 Conversation::RowsChange::OthersAdded);
    }

    void newConnectCancelsTheOldSocket() {
        auto chat = f->live();
        const QString first = chat->sessionId();
        // Watched from the start: the new session may be in before the old socket is seen to close.
        QSignalSpy finished(chat.get(), &Conversation::connectFinished);
        chat->connectSession(true);
        QTRY_COMPARE(f->server->openSocketCount(first), 0);
        QVERIFY(!finished.isEmpty() || finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(f->waitForSocket(chat->sessionId()));
        QCOMPARE(f->server->openSocketCount(), 1);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestRealtime)
#include "tst_realtime.moc"
