// A launch link's conversation opened ahead by the client on a worker, before
// the conversation exists, and taken by its first connect.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <service/HeadStart.h>

using seatserver::Route;
using Status = Conversation::Status;
using ErrorKind = Conversation::ErrorKind;

namespace {

QStringList texts(const QList<ChatAPI::Message>& messages) {
    QStringList out;
    for (const ChatAPI::Message& m : messages)
        out << m.text;
    return out;
}

// An opening already there is taken inside start().
bool connected(Conversation& c) {
    QSignalSpy finished(&c, &Conversation::connectFinished);
    c.start();
    return (!finished.isEmpty() || finished.wait(10000)) && finished.first().first().toBool();
}

} // namespace

class TestHeadStart : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

    int sessions() const { return f->countRequests("POST", QStringLiteral("/v1/visitor/sessions")); }
    int listings() const {
        return f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/"), QStringLiteral("/messages"));
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        if (f->client)
            QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void aLaunchSeatIsOpenedAhead() {
        // An earlier visit left a history with this installation's session.
        QString sessionId;
        {
            auto earlier = f->live();
            sessionId = earlier->sessionId();
            for (const QString& text : {QStringLiteral("您好"), QStringLiteral("订单已发出")})
                QVERIFY(f->server->agentSay(sessionId, text).has_value());
        }
        QCOMPARE(sessions(), 1);
        QCOMPARE(listings(), 1);

        QVERIFY(!f->client->headStart());
        f->client->openAhead(QStringLiteral("k9"));
        ChatAPI::HeadStart* ahead = f->client->headStart();
        QVERIFY(ahead);
        QCOMPARE(ahead->agentCode(), QStringLiteral("k9"));
        // Once per client: a second link opens nothing more.
        f->client->openAhead(QStringLiteral("night"));
        QCOMPARE(f->client->headStart(), ahead);
        QCOMPARE(ahead->agentCode(), QStringLiteral("k9"));

        // The session is resumed and its history listed with no conversation there yet.
        QTRY_COMPARE_WITH_TIMEOUT(listings(), 2, 10000);
        QCOMPARE(sessions(), 2);

        // Another seat's conversation does not take it.
        QVERIFY(!ahead->take(QStringLiteral("night"), this, [](ChatAPI::Opening) {}));

        Conversation launched(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        launched.setPollInterval(1h);
        QVERIFY(connected(launched));
        QCOMPARE(launched.sessionId(), sessionId);
        QCOMPARE(texts(launched.messages()).mid(texts(launched.messages()).size() - 2),
                 (QStringList{QStringLiteral("您好"), QStringLiteral("订单已发出")}));
        QVERIFY(f->waitForSocket(launched.sessionId()));
        QCOMPARE(launched.status(), Status::Realtime);
        // It asked nothing itself.
        QCOMPARE(sessions(), 2);
        QCOMPARE(listings(), 2);

        // Taken: nobody takes it again, and a later connect asks the service itself.
        QVERIFY(!ahead->take(QStringLiteral("k9"), this, [](ChatAPI::Opening) {}));
        Conversation later(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        later.setPollInterval(1h);
        QVERIFY(connected(later));
        QCOMPARE(sessions(), 3);
        QCOMPARE(listings(), 3);
    }

    // The opening goes to the one receiver that took it for its seat, once,
    // and to none that is gone by the time it is there.
    void theOpeningIsHandedOnce_data() {
        QTest::addColumn<bool>("receiverStays");
        QTest::newRow("receiver stays") << true;
        QTest::newRow("receiver gone before the opening") << false;
    }
    void theOpeningIsHandedOnce() {
        QFETCH(bool, receiverStays);
        // Slow enough that the receiver can go first.
        f->server->delayNext(Route::StartSession, 1, 300ms);
        f->client->openAhead(QStringLiteral("k9"));
        auto receiver = std::make_unique<QObject>();
        QList<ChatAPI::Opening> handed;
        QVERIFY(f->client->headStart()->take(QStringLiteral("k9"), receiver.get(),
                                             [&handed](ChatAPI::Opening opening) { handed << opening; }));
        QVERIFY(!f->client->headStart()->take(QStringLiteral("k9"), receiver.get(),
                                              [&handed](ChatAPI::Opening opening) { handed << opening; }));
        QVERIFY(handed.isEmpty()); // never inside take() before the opening is there
        if (!receiverStays)
            receiver.reset();
        QTRY_COMPARE_WITH_TIMEOUT(listings(), 1, 10000);
        if (receiverStays) {
            QTRY_COMPARE(handed.size(), 1);
            const ChatAPI::Opening& opening = handed.constFirst();
            QVERIFY(opening.session.has_value());
            QVERIFY(f->server->session(opening.session->sessionId));
            QVERIFY(opening.history && opening.history->has_value());
        }
        // A moment more for a second hand-over that must not come.
        QTest::qWait(100);
        QCOMPARE(handed.size(), receiverStays ? 1 : 0);
        QCOMPARE(sessions(), 1);
    }

    // A client that goes ends its worker at once, aborting what it asked: an
    // answer an hour away is not waited for, and nothing is handed over.
    void aClientThatGoesEndsTheWorker() {
        f->server->delayNext(Route::StartSession, 1, 1h);
        f->client->openAhead(QStringLiteral("k9"));
        QObject receiver;
        bool handed = false;
        QVERIFY(f->client->headStart()->take(QStringLiteral("k9"), &receiver,
                                             [&handed](ChatAPI::Opening) { handed = true; }));
        QTRY_COMPARE_WITH_TIMEOUT(sessions(), 1, 10000);
        f->client.reset();
        QCoreApplication::processEvents();
        QVERIFY(!handed);

        // The service serves the next client as ever.
        f->server->clearFaults();
        f->reconfigure([](ChatAPI::Configuration&) {});
        auto chat = f->live();
        QCOMPARE(chat->status(), Status::Realtime);
    }

    // A CA file that cannot be read fails the opening without a request; the
    // conversation that takes it tells why.
    void aRefusedTrustFailsTheOpening() {
        const QString missing = f->dir.filePath(QStringLiteral("missing-ca.pem"));
        f->reconfigure([&missing](ChatAPI::Configuration& config) {
            config.caFile = {missing, QStringLiteral("--ca-file")};
        });
        f->client->openAhead(QStringLiteral("k9"));
        Conversation launched(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        launched.setPollInterval(20ms); // a poll would be seen
        QSignalSpy notices(&launched, &Conversation::notice);
        QVERIFY(!connected(launched));
        QCOMPARE(launched.status(), Status::Failed);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().value<ErrorKind>(), ErrorKind::Transport);
        const QString text = toldText(notices.first().at(1));
        QVERIFY2(text.contains(missing) && text.startsWith(QStringLiteral("--ca-file: ")), qPrintable(text));
        // It was the head start's opening that failed: no second try was made.
        QVERIFY(!f->client->headStart()->take(QStringLiteral("k9"), this, [](ChatAPI::Opening) {}));
        QCOMPARE(f->requests.size(), 0);
        QVERIFY(f->staysQuiet());
        QVERIFY(launched.acceptsInput());
    }
};

SEAT_TEST_MAIN_NO_GUI(TestHeadStart)
#include "tst_headstart.moc"
