// seat8426-server under hostile peers, over real sockets: connections that
// fail before TLS completes, oversized and malformed requests, requests that
// never finish, too many connections, abusive WebSocket frames, text that is
// not Unicode, stale tokens, floods of session starts and weak TLS suites.
#include "RawClient.h"
#include "ServerTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslCipher>
#include <QTcpSocket>
#include <TestMain.h>
#include <sys/socket.h>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// Short time-outs, so that tests wait for them rather than for real ones.
void shortTimeouts(seatserver::Config& config) {
    config.limits.handshakeTimeout = 300ms;
    config.limits.headTimeout = 300ms;
    config.limits.bodyTimeout = 300ms;
    config.limits.idleTimeout = 300ms;
    config.limits.closeGrace = 300ms;
}

} // namespace

class ServerDefencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenerRecoversFromFailedConnections_data();
    void listenerRecoversFromFailedConnections();
    void handshakesTimeOut();
    void refusesBadRequestsEarly_data();
    void refusesBadRequestsEarly();
    void incompleteRequestsTimeOut_data();
    void incompleteRequestsTimeOut();
    void connectionCapClosesTheOldestIdle();
    void socketRefusesAbusiveFrames_data();
    void socketRefusesAbusiveFrames();
    void socketClosesAPeerThatDoesNotRead();
    void refusesTextThatIsNotUnicode_data();
    void refusesTextThatIsNotUnicode();
    void tokensExpireAndOnlyTheNewestAreKept();
    void sessionStartsAreRateLimited();
    void tlsTwelveOffersOnlyAeadSuites();
    void dataDirectoryModeIsKeptOrRefused();
};

void ServerDefencesTest::listenerRecoversFromFailedConnections_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::newRow("30 resets") << QStringLiteral("reset") << 30;
    QTest::newRow("30 plain HTTP requests") << QStringLiteral("plain") << 30;
    QTest::newRow("60 idle connections, still open") << QStringLiteral("idle") << 60;
}

void ServerDefencesTest::listenerRecoversFromFailedConnections() {
    QFETCH(QString, kind);
    QFETCH(int, count);
    Harness h;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < count; ++i) {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QStringLiteral("127.0.0.1"), h.server().port());
        QVERIFY(peer->waitForConnected(5000));
        if (kind == QStringLiteral("plain"))
            peer->write("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\n\r\n");
        if (kind == QStringLiteral("reset")) {
            const linger hard{1, 0}; // close() then sends RST
            ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            peer->abort();
        }
        peers.push_back(std::move(peer));
    }
    QTest::qWait(50); // let the server see them all before the real request
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
}

void ServerDefencesTest::handshakesTimeOut() {
    Harness h(shortTimeouts);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), h.server().port());
    QVERIFY(silent.waitForConnected(5000));
    QSignalSpy gone(&silent, &QTcpSocket::disconnected);
    QVERIFY(gone.wait(2000)); // well before any default time-out of Qt's
}

void ServerDefencesTest::refusesBadRequestsEarly_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("Content-Length past the limit, body not sent")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n{")
        << 413;
    QTest::newRow("Content-Length one past the limit")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n")
        << 413;
    QTest::newRow("header line without a colon")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n") << 400;
    QTest::newRow("head past its limit")
        << QByteArray("GET / HTTP/1.1\r\nX-Filler: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
    QTest::newRow("chunked body")
        << QByteArray(
               "POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n")
        << 411;
    QTest::newRow("bad request line") << QByteArray("HELLO\r\n\r\n") << 400;
}

void ServerDefencesTest::refusesBadRequestsEarly() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    Harness h;
    RawClient raw(h.server());
    QVERIFY(raw.waitEncrypted());
    raw.socket.write(request);
    QVERIFY(raw.waitClosed());
    QVERIFY2(raw.received.startsWith(QByteArray(QByteArray("HTTP/1.1 ") + QByteArray::number(status))),
             raw.received.left(80).constData());
    const QJsonObject body =
        QJsonDocument::fromJson(raw.received.mid(raw.received.indexOf("\r\n\r\n") + 4)).object();
    QVERIFY(!body.value(QStringLiteral("detail")).toString().isEmpty());
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
}

void ServerDefencesTest::incompleteRequestsTimeOut_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer"); // the start of what the server says before closing
    QTest::newRow("head never finished")
        << QByteArray("GET /v1/visitor/sessions HTTP/1.1\r\nHo") << QByteArray("HTTP/1.1 408");
    QTest::newRow("body never finished")
        << QByteArray("POST /v1/visitor/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"slug\"")
        << QByteArray("HTTP/1.1 408");
    QTest::newRow("idle keep-alive") << QByteArray() << QByteArray();
}

void ServerDefencesTest::incompleteRequestsTimeOut() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    Harness h(shortTimeouts);
    RawClient raw(h.server());
    QVERIFY(raw.waitEncrypted());
    raw.socket.write(sent);
    QVERIFY(raw.waitClosed());
    QVERIFY2(raw.received.startsWith(answer), raw.received.left(80).constData());
}

void ServerDefencesTest::connectionCapClosesTheOldestIdle() {
    Harness h([](seatserver::Config& config) { config.limits.maxConnections = 4; });
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawClient>(h.server()));
        QVERIFY(idle.back()->waitEncrypted());
    }
    // A fifth connection makes room by closing the oldest idle one.
    Client client(h.server());
    QCOMPARE(client.startSession(QStringLiteral("k9")).status, 200);
    QVERIFY(idle.front()->waitClosed());
    for (size_t i = 1; i < idle.size(); ++i)
        QCOMPARE(idle[i]->socket.state(), QAbstractSocket::ConnectedState);
}

void ServerDefencesTest::socketRefusesAbusiveFrames_data() {
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("closeCode");
    QTest::newRow("unmasked frame") << RawClient::frame(1, "pong", false) << 1002;
    QTest::newRow("frame past the limit") << RawClient::frame(2, QByteArray(64 * 1024 + 1, 'x')) << 1009;
    QByteArray fragments;
    for (int i = 0; i < 3; ++i)
        fragments += RawClient::frame(i == 0 ? 1 : 0, QByteArray(30 * 1024, 'x'), true, false);
    QTest::newRow("message past the limit in fragments") << fragments << 1009;
    QTest::newRow("text that is not UTF-8") << RawClient::frame(1, "\xed\xa0\x80") << 1007;
    QByteArray junk;
    for (int i = 0; i < 200; ++i)
        junk += RawClient::frame(1, "junk");
    QTest::newRow("junk faster than the allowance") << junk << 1008;
}

void ServerDefencesTest::socketRefusesAbusiveFrames() {
    QFETCH(QByteArray, frames);
    QFETCH(int, closeCode);
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    RawClient raw(h.server());
    QVERIFY(raw.upgrade(v.id, v.token));
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    raw.socket.write(frames);
    QVERIFY(raw.waitClosed());
    QCOMPARE(raw.closeCode(), closeCode);
    QTRY_COMPARE(h.server().openSocketCount(), 0);
    if (closeCode == 1008) // every allowed junk frame was answered, then no more
        QCOMPARE(raw.received.count("\"error\""), seatserver::Limits{}.junkBurst);
}

void ServerDefencesTest::socketClosesAPeerThatDoesNotRead() {
    Harness h([](seatserver::Config& config) { config.limits.maxUnsentBytes = 256 * 1024; });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    RawClient raw(h.server());
    QVERIFY(raw.upgrade(v.id, v.token));
    raw.socket.setReadBufferSize(1024); // and never read: the kernel's buffers fill, then ours
    QSignalSpy closed(&h.server(), &seatserver::Server::socketClosed);
    QTRY_COMPARE(h.server().openSocketCount(v.id), 1);
    const QString big(60 * 1024, u'x');
    for (int i = 0; i < 400 && closed.isEmpty(); ++i) {
        h.server().pushText(v.id, big);
        QTest::qWait(5);
    }
    QVERIFY(closed.wait(10000) || !closed.isEmpty());
    QCOMPARE(h.server().openSocketCount(v.id), 0);
}

void ServerDefencesTest::refusesTextThatIsNotUnicode_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("send") << QStringLiteral("send");
    QTest::newRow("session start") << QStringLiteral("start");
    QTest::newRow("agent message") << QStringLiteral("agent");
}

void ServerDefencesTest::refusesTextThatIsNotUnicode() {
    QFETCH(QString, route);
    Harness h;
    Client client(h.server());
    const Visitor v = startVisitor(client);
    const QByteArray lone = R"("a\ud800b")";
    Answer answer;
    if (route == QStringLiteral("send")) {
        answer = client.request("POST", QStringLiteral("/v1/visitor/sessions/%1/messages").arg(v.id),
                                R"({"text":)" + lone + R"(,"msg_type":"text","client_msg_id":"c1"})",
                                {{"X-Visitor-Token", v.token.toUtf8()}});
    } else if (route == QStringLiteral("start")) {
        answer =
            client.request("POST", QStringLiteral("/v1/visitor/sessions"),
                           R"({"slug":"8426lun","name":)" + lone +
                               R"(,"agent_code":"k9","device_fp":"FP9","force_new":false,"from_host":"x"})");
    } else {
        answer = client.request("POST", QStringLiteral("/v1/agent/sessions/%1/messages").arg(v.id),
                                R"({"text":)" + lone + "}", {{"Authorization", bearer(h.server())}});
    }
    QCOMPARE(answer.status, 422);
    QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
    QCOMPARE(h.server().messages(v.id).size(), 0);
    QCOMPARE(h.server().sessions().size(), 1);
}

void ServerDefencesTest::tokensExpireAndOnlyTheNewestAreKept() {
    Harness h([](seatserver::Config& config) {
        config.limits.tokensPerSession = 2;
        config.limits.tokenLifetime = 1500ms;
    });
    Client client(h.server());
    const Visitor first = startVisitor(client);
    const Visitor second = startVisitor(client);
    const Visitor third = startVisitor(client);
    QCOMPARE(second.id, first.id);
    QCOMPARE(third.id, first.id);
    QCOMPARE(client.list(first.id, first.token).status, 403);
    QCOMPARE(client.list(first.id, second.token).status, 200);
    QCOMPARE(client.list(first.id, third.token).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(client.list(first.id, third.token).status, 403, 10000);
}

void ServerDefencesTest::sessionStartsAreRateLimited() {
    Harness h([](seatserver::Config& config) {
        config.limits.sessionStartBurst = 3;
        config.limits.sessionStartsPerMinute = 1;
    });
    Client client(h.server());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.startSession(QStringLiteral("k9"), QStringLiteral("D%1").arg(i)).status, 200);
    const Answer refused = client.startSession(QStringLiteral("k9"), QStringLiteral("D9"));
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.header("retry-after").toInt() >= 1);
    QVERIFY(!refused.json.value(QStringLiteral("detail")).toString().isEmpty());
    QCOMPARE(h.server().sessions().size(), 3);
}

void ServerDefencesTest::tlsTwelveOffersOnlyAeadSuites() {
    Harness h;
    QList<QSslCipher> cbc;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
        if (cipher.protocol() == QSsl::TlsV1_2 && !cipher.name().contains(QStringLiteral("GCM")) &&
            !cipher.name().contains(QStringLiteral("CHACHA20")) &&
            !cipher.name().contains(QStringLiteral("CCM")))
            cbc.append(cipher);
    QVERIFY(!cbc.isEmpty());
    for (const bool weak : {true, false}) {
        RawClient raw(h.server(), false);
        QSslConfiguration tls = trustingRunCa();
        tls.setProtocol(QSsl::TlsV1_2);
        if (weak)
            tls.setCiphers(cbc);
        raw.socket.setSslConfiguration(tls);
        raw.socket.abort();
        raw.socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), h.server().port());
        if (weak) {
            QVERIFY(!raw.waitEncrypted());
            continue;
        }
        QVERIFY(raw.waitEncrypted());
        const QString used = raw.socket.sessionCipher().name();
        QVERIFY2(used.contains(QStringLiteral("GCM")) || used.contains(QStringLiteral("CHACHA20")),
                 qPrintable(used));
    }
}

void ServerDefencesTest::dataDirectoryModeIsKeptOrRefused() {
    QTemporaryDir parent;
    const QString shared = parent.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    for (const bool othersWrite : {false, true}) {
        const auto mode =
            othersWrite ? readable | QFileDevice::WriteGroup | QFileDevice::WriteOther : readable;
        QVERIFY(QFile::setPermissions(shared, mode));
        seatserver::Config config;
        config.dataDir = shared;
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服小李"), false, {}}};
        auto started = seatserver::Server::start(config);
        QCOMPARE(started.has_value(), !othersWrite);
        if (!started)
            QVERIFY(started.error().contains(shared));
        started = std::unexpected(QString()); // stop it
        QCOMPARE(QFile::permissions(shared) &
                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 mode);
    }
}

SEAT_TEST_MAIN(ServerDefencesTest)
#include "tst_server_defences.moc"
