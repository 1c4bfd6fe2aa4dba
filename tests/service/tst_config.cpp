// Where the service lives: flag, environment, settings, build default.
#include <QSettings>
#include <QTemporaryFile>
#include <TestMain.h>
#include <service/Config.h>

using namespace ChatAPI;

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        setServiceHostOverride({});
        qunsetenv("SEAT8426_SERVICE_HOST");
        QSettings(QStringLiteral("seat8426"), QStringLiteral("seat8426")).clear();
    }

    void precedence() {
        QCOMPARE(serviceHost(), QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST));
        QSettings(QStringLiteral("seat8426"), QStringLiteral("seat8426"))
            .setValue(QStringLiteral("seat8426.service_host"), QStringLiteral("settings.example:1"));
        QCOMPARE(serviceHost(), QStringLiteral("settings.example:1"));
        qputenv("SEAT8426_SERVICE_HOST", "env.example:2");
        QCOMPARE(serviceHost(), QStringLiteral("env.example:2"));
        setServiceHostOverride(QStringLiteral("flag.example:3"));
        QCOMPARE(serviceHost(), QStringLiteral("flag.example:3"));
    }

    void validHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        QTest::newRow("name") << QStringLiteral("chat.example.com") << true;
        QTest::newRow("name and port") << QStringLiteral("localhost:8426") << true;
        QTest::newRow("ipv4 and port") << QStringLiteral("127.0.0.1:8426") << true;
        QTest::newRow("ipv6 and port") << QStringLiteral("[::1]:8426") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("scheme") << QStringLiteral("https://x") << false;
        QTest::newRow("path") << QStringLiteral("x/y") << false;
        QTest::newRow("user") << QStringLiteral("u@x") << false;
        QTest::newRow("empty port") << QStringLiteral("x:") << false;
        QTest::newRow("bad port") << QStringLiteral("x:http") << false;
        QTest::newRow("port too big") << QStringLiteral("x:70000") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("query") << QStringLiteral("x?a=1") << false;
    }
    void validHosts() {
        QFETCH(QString, host);
        QFETCH(bool, valid);
        QCOMPARE(isValidServiceHost(host), valid);
    }

    void caFileErrors() {
        QVERIFY(!trustCaFile(QStringLiteral("/nonexistent/ca.pem")));
        QTemporaryFile notPem;
        QVERIFY(notPem.open());
        notPem.write("not a certificate");
        notPem.close();
        QVERIFY(!trustCaFile(notPem.fileName()));
    }
};

SEAT_TEST_MAIN(TestConfig)
#include "tst_config.moc"
