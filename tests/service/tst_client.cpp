// The client object: what it owns is its own (two live side by side), and it
// leaves no caller waiting when it goes.
#include "ServiceFixture.h"

#include <CoreTestMain.h>

using namespace ChatAPI;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

namespace {

ScriptedAnswer silent() {
    ScriptedAnswer answer;
    answer.silent = true;
    return answer;
}

} // namespace

class TestClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each client talks to its own service, with its own time-outs.
    void twoClientsTwoServices() {
        ServiceFixture a;
        ServiceFixture b;
        a.configure([](Configuration& c) { c.requestTimeout = 300ms; });
        a.server.enqueue(silent());
        ScriptedAnswer late = ScriptedAnswer::json(200, testing::json("{'who':'b'}"));
        late.delay = 800ms;
        b.server.enqueue(late);

        QCoro::Task<JsonResult> fromA = getJSON(*a.client, QStringLiteral("/a"));
        const JsonResult fromB = ServiceFixture::await(getJSON(*b.client, QStringLiteral("/b")));
        QVERIFY(fromB);
        QCOMPARE(fromB->value(QStringLiteral("who")).toString(), QStringLiteral("b"));
        const JsonResult timedOut = ServiceFixture::await(std::move(fromA));
        QVERIFY(!timedOut);
        QCOMPARE(timedOut.error().code, int(QNetworkReply::TimeoutError));

        QCOMPARE(a.server.requests().size(), 1);
        QCOMPARE(a.server.requests().first().target, QByteArray("/a"));
        QCOMPARE(b.server.requests().size(), 1);
        QCOMPARE(b.server.requests().first().target, QByteArray("/b"));
    }

    // A CA file is trusted by the client that was given it, and by no other in
    // the process, whichever was made first.
    void trustIsTheClientsOwn_data() {
        QTest::addColumn<bool>("trustingFirst");
        QTest::newRow("trusting client made first") << true;
        QTest::newRow("trusting client made last") << false;
    }
    void trustIsTheClientsOwn() {
        QFETCH(bool, trustingFirst);
        ServiceFixture service;
        service.server.setFallback(ScriptedAnswer::json(200, "{}"));
        Configuration untrusting = service.configuration();
        untrusting.caFile = {};
        std::unique_ptr<Client> other;
        if (!trustingFirst)
            other = std::make_unique<Client>(untrusting);
        service.configure({});
        if (trustingFirst)
            other = std::make_unique<Client>(untrusting);

        QVERIFY(ServiceFixture::await(getJSON(*service.client, QStringLiteral("/p"))));
        const JsonResult refused = ServiceFixture::await(getJSON(*other, QStringLiteral("/p")));
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, Error::Kind::Transport);
        QCOMPARE(refused.error().code, int(QNetworkReply::SslHandshakeFailedError));
    }

    // A refused CA file fails every request of its client, with the reason, and sends nothing.
    void refusedCaFileFailsRequests() {
        ServiceFixture service;
        service.configure([](Configuration& c) { c.caFile = {QStringLiteral("/nonexistent/ca.pem"), {}}; });
        QVERIFY(!service.client->trust().result());
        const JsonResult result = ServiceFixture::await(getJSON(*service.client, QStringLiteral("/p")));
        QVERIFY(!result);
        QCOMPARE(result.error().code, int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY2(result.error().message.contains(QStringLiteral("/nonexistent/ca.pem")),
                 qPrintable(result.error().message));
        QCOMPARE(service.server.requests().size(), 0);
    }

    // The connections opened ahead, asked for before the trust is set up,
    // are the ones the first read and send go on (this responder closes each
    // after its answer): a read or send opens none of its own.
    void warmedUpConnectionsServeTheFirstRequests_data() {
        QTest::addColumn<bool>("onePool");
        QTest::addColumn<int>("openedAhead");
        QTest::newRow("reads and writes apart") << false << 2;
        QTest::newRow("one pool") << true << 1;
    }

    void warmedUpConnectionsServeTheFirstRequests() {
        QFETCH(bool, onePool);
        QFETCH(int, openedAhead);
        ServiceFixture service;
        if (onePool)
            service.client->useOnePool();
        service.client->warmUp();
        // Counted once their handshakes are done.
        QTRY_COMPARE(service.server.acceptedConnections(), openedAhead);
        QVERIFY(ServiceFixture::await(getJSON(*service.client, QStringLiteral("/poll"))));
        QCOMPARE(service.server.acceptedConnections(), openedAhead);
        QVERIFY(ServiceFixture::await(postJSON(*service.client, QStringLiteral("/send"), {})));
        QCOMPARE(service.server.requests().size(), 2);
        QCOMPARE(service.server.acceptedConnections(), 2);
    }

    // When the client goes, every caller still waiting resumes before its
    // destructor returns, cancelled: reads, a send, and one still waiting for
    // the trust. Nothing waits for an event loop that may never run again.
    void goingAwayResumesEveryWaiter() {
        ServiceFixture service;
        service.server.setFallback(silent());
        QList<JsonResult> results;
        const auto collect = [&results](const JsonResult& result) { results.append(result); };
        for (int i = 0; i < 3; ++i)
            getJSON(*service.client, QStringLiteral("/poll")).then(collect);
        postJSON(*service.client, QStringLiteral("/send"), {}).then(collect);
        QTRY_COMPARE(service.server.requests().size(), 4);
        // A client whose trust is still being set up when it goes.
        auto fresh = std::make_unique<Client>(service.configuration());
        getJSON(*fresh, QStringLiteral("/early")).then(collect);
        fresh.reset();
        QCOMPARE(results.size(), 1);

        QCOMPARE(service.client->requestsInFlight(), 4);
        service.client.reset();
        QCOMPARE(results.size(), 5);
        for (const JsonResult& result : results) {
            QVERIFY(!result);
            QCOMPARE(result.error().code, int(QNetworkReply::OperationCanceledError));
        }
    }
};

SEAT_TEST_MAIN_NO_GUI(TestClient)
#include "tst_client.moc"
