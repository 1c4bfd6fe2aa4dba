// The support log of the real program: silent by default, the seat8426.*
// categories on stderr with --verbose or QT_LOGGING_RULES.
#include "AppFixture.h"
#include "TestMain.h"

#include <QProcess>

class TestLogging : public QObject {
    Q_OBJECT

    // Starts the app on a seat link against a closed port, and gives what it
    // wrote on stderr once the link has been routed (or after a few seconds).
    static QByteArray run(const QStringList& options, const QString& rules = {}) {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(SEAT8426_APP_BINARY),
                  options + QStringList{QStringLiteral("--service-host"), apptest::closedLoopbackHost(),
                                        QStringLiteral("seat8426://open/K9")});
        if (!app.waitForStarted(10000))
            return {};
        QByteArray err;
        // The conversation fails to connect at once; its failure is the last line wanted.
        (void)QTest::qWaitFor(
            [&] {
                err += app.readAllStandardError();
                return err.contains("seat8426.connect: failed");
            },
            5000);
        app.kill();
        app.waitForFinished(5000);
        return err + app.readAllStandardError();
    }

private Q_SLOTS:
    void silentByDefault() {
        const QByteArray err = run({});
        QVERIFY2(!err.contains("seat8426."), err.constData());
    }

    void switchedOn_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("rules");
        QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")} << QString();
        QTest::newRow("QT_LOGGING_RULES") << QStringList{} << QStringLiteral("seat8426.*=true");
    }
    void switchedOn() {
        QFETCH(QStringList, options);
        QFETCH(QString, rules);
        const QByteArray err = run(options, rules);
        for (const char* line : {"seat8426.instance: the instance", "seat8426.routing: opening seat \"k9\"",
                                 "seat8426.connect: failed: \"QNetworkReply\" 1"})
            QVERIFY2(err.contains(line), err.constData());
    }
};

SEAT_TEST_MAIN(TestLogging)
#include "tst_logging.moc"
