// A server whose certificate the client cannot verify is refused: by the REST
// layer as a transport error, by the conversation as a failed connect, and
// before any request (so any token) reaches the server.
#include "ChatFixture.h"

#include <QSslError>
#include <service/Request.h>

namespace {

struct TlsServer {
    QTemporaryDir dir;
    std::unique_ptr<seatserver::Server> server;
    QList<seatserver::ObservedRequest> requests;
    std::unique_ptr<ChatAPI::Client> client; // goes before the server
};

// A server with its own CA and certificate made from `options`, and a client
// of it that trusts the CA when `trustCa` is set.
std::unique_ptr<TlsServer> startServer(const seatserver::CertificateOptions& options, bool trustCa) {
    auto s = std::make_unique<TlsServer>();
    const auto certs = seatserver::makeDevCertificates(s->dir.filePath(QStringLiteral("certs")), options);
    if (!certs)
        qFatal("certificates: %s", qPrintable(certs.error()));
    seatserver::Config config;
    config.dataDir = s->dir.filePath(QStringLiteral("data"));
    config.certPath = certs->serverCertPath;
    config.keyPath = certs->serverKeyPath;
    config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}}};
    config.pingInterval = std::chrono::hours(1);
    auto started = seatserver::Server::start(config);
    if (!started)
        qFatal("server: %s", qPrintable(started.error()));
    s->server = std::move(*started);
    QObject::connect(
        s->server.get(), &seatserver::Server::requestReceived,
        [raw = s.get()](const seatserver::ObservedRequest& request) { raw->requests.append(request); });
    ChatAPI::Configuration configuration{s->server->hostPort(), {}};
    if (trustCa)
        configuration.caFile = {certs->caCertPath, {}};
    configuration.requestTimeout = std::chrono::seconds(20);
    s->client = std::make_unique<ChatAPI::Client>(configuration);
    if (!s->client->trust().result())
        qFatal("cannot trust %s", qPrintable(certs->caCertPath));
    return s;
}

} // namespace

class TestTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        if (m_server)
            QTRY_COMPARE(m_server->client->requestsInFlight(), 0);
        m_server.reset();
    }

    void certificates_data() {
        QTest::addColumn<int>("validDays");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QSslError::SslError>("reason"); // NoError: the connection is accepted

        const QStringList loopback = seatserver::CertificateOptions{}.hosts;
        // The control row: the same set-up with a good certificate does reach the server.
        QTest::newRow("trusted") << 825 << loopback << true << QSslError::NoError;
        QTest::newRow("untrusted CA")
            << 825 << loopback << false << QSslError::UnableToGetLocalIssuerCertificate;
        QTest::newRow("expired") << -1 << loopback << true << QSslError::CertificateExpired;
        QTest::newRow("wrong host") << 825 << QStringList{QStringLiteral("wrong.example")} << true
                                    << QSslError::HostNameMismatch;
    }

    // REST first: a transport error that keeps Qt's code and description.
    void restRefuses_data() { certificates_data(); }
    void restRefuses() {
        QFETCH(int, validDays);
        QFETCH(QStringList, hosts);
        QFETCH(bool, trustCa);
        QFETCH(QSslError::SslError, reason);
        m_server = startServer({validDays, hosts}, trustCa);
        TlsServer* s = m_server.get();

        const auto answer = QCoro::waitFor(ChatAPI::getJSON(
            *s->client, QStringLiteral("/v1/visitor/sessions/s1/messages"), QStringLiteral("secret-token")));
        QVERIFY(!answer);
        if (reason == QSslError::NoError) {
            // Through TLS to the server, which refuses the unknown session.
            QVERIFY(answer.error().isService());
            QCOMPARE(s->requests.size(), 1);
            return;
        }
        QCOMPARE(answer.error().kind, ChatAPI::Error::Kind::Transport);
        QCOMPARE(answer.error().code, int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY2(answer.error().message.contains(QSslError(reason).errorString()),
                 qPrintable(answer.error().message));
        QVERIFY(s->requests.isEmpty());
    }

    // The conversation: a failed connect whose notice is Qt's description.
    void conversationRefuses_data() { certificates_data(); }
    void conversationRefuses() {
        QFETCH(int, validDays);
        QFETCH(QStringList, hosts);
        QFETCH(bool, trustCa);
        QFETCH(QSslError::SslError, reason);
        m_server = startServer({validDays, hosts}, trustCa);
        TlsServer* s = m_server.get();

        auto chat =
            std::make_unique<ChatViewController>(*s->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        chat->conversation().setPollInterval(20ms); // a poll would be seen
        chat->resize(390, 844);
        chat->show();
        const bool connected = ChatFixture::waitConnected(*chat);
        QCOMPARE(connected, reason == QSslError::NoError);
        if (connected) {
            QTRY_VERIFY(!s->requests.isEmpty());
            QVERIFY(!ChatFixture::alert(*chat));
            return;
        }
        QCOMPARE(chat->statusLabel()->text(), QStringLiteral("代号 k9 · 连接失败"));
        toolkit::AlertController* notice = ChatFixture::alert(*chat);
        QVERIFY(notice);
        QVERIFY2(notice->message().contains(QSslError(reason).errorString()), qPrintable(notice->message()));
        // Nothing reached the server, nor does it later: no session start, no
        // token, no upgrade, no poll.
        QTest::qWait(200);
        QVERIFY(s->requests.isEmpty());
        QCOMPARE(s->server->sessions().size(), 0);
    }

private:
    std::unique_ptr<TlsServer> m_server; // a row's
};

SEAT_TEST_MAIN(TestTls)
#include "tst_tls.moc"
