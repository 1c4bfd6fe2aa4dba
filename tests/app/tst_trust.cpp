// The certificate authorities the real program trusts beyond the system's:
// --ca-file, SEAT8426_CA_FILE and the settings key seat8426.ca_file, which is
// all that a start from a browser's link has; the command that stores it, as
// seat8426-server prints it; and what standard error says when the service's
// authority is not trusted.
#include "AppFixture.h"
#include "TestCertificates.h"
#include "TestMain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <server/Server.h>

namespace {

// What one run of the app leaves behind. exitCode carries more than the app's own code: runApp
// puts -2 there for a crash, and a run that never started keeps the -1 of one that was ended, with
// both outputs empty.
struct Run {
    int exitCode = -1; // -1: still running when it was ended
    QByteArray out;
    QByteArray err;
};

// Starts from the test's own environment but drops any SEAT8426_CA_FILE found there, so that a
// developer's shell cannot decide a case. An empty argument leaves the variable unset, which is
// not the same as setting it to an empty string.
QProcessEnvironment appEnvironment(const QString& caFileVariable) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("SEAT8426_CA_FILE"));
    if (!caFileVariable.isEmpty())
        environment.insert(QStringLiteral("SEAT8426_CA_FILE"), caFileVariable);
    return environment;
}

// Runs the app until `done` holds for what it wrote, it ends, or 15 s pass.
Run runApp(const QStringList& arguments, const QProcessEnvironment& environment,
           const std::function<bool(const Run&)>& done) {
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(SEAT8426_APP_BINARY), arguments);
    Run run;
    if (!app.waitForStarted(10000))
        return run;
    // The wait keeps this process's event loop turning while the app runs. Each poll appends what
    // has arrived, and `done` judges the whole text so far, so a message split over two reads
    // still matches.
    const bool ended = QTest::qWaitFor(
        [&] {
            run.out += app.readAllStandardOutput();
            run.err += app.readAllStandardError();
            // An app that has ended stops the wait too, so a refusal at startup does not cost the
            // full 15 seconds.
            return done(run) || app.state() == QProcess::NotRunning;
        },
        15000);
    // The state must be read before the kill below: a killed process would count as a crash and
    // give -2, while here an app still running keeps its -1. On a crash exitCode() means nothing,
    // hence the separate value.
    if (app.state() == QProcess::NotRunning) {
        run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -2;
    } else {
        app.kill();
        app.waitForFinished(5000);
    }
    // A timeout is not reported as such. The caller sees -1 and whatever was written, and its own
    // checks have to notice what is absent.
    Q_UNUSED(ended);
    // Text written between the last poll's reads and the end of the process is collected here;
    // without this the last lines of a quick exit could be lost.
    run.out += app.readAllStandardOutput();
    run.err += app.readAllStandardError();
    return run;
}

// The app writes this key from another process, so sync() comes first to load what changed in
// storage. An absent key and an empty one both read as an empty string.
QString storedCaFile() {
    apptest::preferences().sync();
    return apptest::preferences().value(QStringLiteral("seat8426.ca_file")).toString();
}

// An empty path removes the key instead of storing an empty value. The sync() at the end puts the
// change in storage before an app is started that has to read it.
void setStoredCaFile(const QString& path) {
    QSettings settings = apptest::preferences();
    if (path.isEmpty())
        settings.remove(QStringLiteral("seat8426.ca_file"));
    else
        settings.setValue(QStringLiteral("seat8426.ca_file"), path);
    settings.sync();
}

} // namespace

// Each case starts the real binary as a child process. The in-process server and the certificates
// are made once and shared, while the stored setting is the state that changes between cases and
// is put back after each.
class TestTrust : public QObject {
    Q_OBJECT
public:
    // Reached: a request got to the server and standard error stayed empty. Hint: the app runs on,
    // unconnected, and explains itself. Refused: it exits with code 2.
    enum class Expect { Reached, Hint, Refused };
    Q_ENUM(Expect)

private:
    // Declared before the server, and so destroyed after it: the server's data directory lies in
    // here and must outlast it.
    QTemporaryDir m_dir;
    std::unique_ptr<seatserver::Server> m_server;
    QString m_otherCa; // an authority that signed nothing the server shows

    // The app on a seat link against the in-process server, until a request
    // of it reaches the server (through TLS), it has said why it cannot, or
    // it ends.
    Run launch(const QStringList& options, const QString& caFileVariable, bool& reached) {
        // The spy has to exist before the app starts, or an early request would go uncounted;
        // being new for each launch, it does not see requests of earlier ones.
        QSignalSpy requests(m_server.get(), &seatserver::Server::requestReceived);
        const Run run = runApp(options + QStringList{QStringLiteral("--service-host"), m_server->hostPort(),
                                                     QStringLiteral("seat8426://open/k9")},
                               appEnvironment(caFileVariable), [&requests](const Run& so) {
                                   // These are the closing words of the hint with its line end.
                                   // Waiting for them means the text before them has arrived when
                                   // the caller searches it.
                                   return !requests.isEmpty() || so.err.contains("stores it).\n");
                               });
        reached = !requests.isEmpty();
        return run;
    }

private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        QVERIFY(m_dir.isValid());
        const auto other = seatserver::makeDevCertificates(m_dir.filePath(QStringLiteral("other")));
        QVERIFY2(other, other ? "" : qPrintable(other.error()));
        m_otherCa = other->caCertPath;
        seatserver::Config config;
        config.dataDir = m_dir.filePath(QStringLiteral("server"));
        config.certPath = testing::runCertificates().serverCertPath;
        config.keyPath = testing::runCertificates().serverKeyPath;
        // The same seat name as in the link that launch() opens.
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}}};
        auto started = seatserver::Server::start(config);
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
        m_server = std::move(*started);
    }
    // Runs after a failed case as well, so a stored path does not leak into the next one.
    void cleanup() { setStoredCaFile({}); }

    // Flag, then environment, then the settings key; whichever is used must
    // hold the authority, and when none does standard error says how to add it.
    void trustsTheConfiguredAuthority_data() {
        QTest::addColumn<QString>("flag");     // --ca-file
        QTest::addColumn<QString>("variable"); // SEAT8426_CA_FILE
        QTest::addColumn<QString>("setting");  // seat8426.ca_file
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QStringList>("said"); // on standard error
        // Placeholders, which place() in the test swaps for real paths; the nonexistent path
        // contains neither and passes through unchanged.
        const QString ca = QStringLiteral("@CA@");
        const QString other = QStringLiteral("@OTHER@");
        const QString missing = QStringLiteral("/nonexistent/ca.pem");
        const QString none;
        QTest::newRow("the setting, as a browser's link starts")
            << none << none << ca << Expect::Reached << QStringList();
        QTest::newRow("the environment") << none << ca << none << Expect::Reached << QStringList();
        QTest::newRow("the flag") << ca << none << none << Expect::Reached << QStringList();
        // The missing file would end the app with code 2 if it were used, as the last row shows,
        // so reaching the server proves the flag displaced it.
        QTest::newRow("the flag over a missing setting")
            << ca << none << missing << Expect::Reached << QStringList();
        QTest::newRow("the environment over another setting")
            << none << ca << other << Expect::Reached << QStringList();
        QTest::newRow("none") << none << none << none << Expect::Hint
                              << QStringList{"not trusted here (only the system's)", "--ca-file PEM",
                                             "SEAT8426_CA_FILE", "setting seat8426.ca_file",
                                             "seat8426 --save-ca-file PEM"};
        QTest::newRow("the setting of another authority")
            << none << none << other << Expect::Hint
            << QStringList{"(from the setting seat8426.ca_file in ", "--ca-file PEM"};
        // A configured file that cannot be read ends the start; the app does not fall back to the
        // system's authorities.
        QTest::newRow("a missing setting") << none << none << missing << Expect::Refused
                                           << QStringList{"seat8426: the setting seat8426.ca_file in ",
                                                          ": cannot read CA file '/nonexistent/ca.pem'"};
    }
    void trustsTheConfiguredAuthority() {
        QFETCH(QString, flag);
        QFETCH(QString, variable);
        QFETCH(QString, setting);
        QFETCH(Expect, expect);
        QFETCH(QStringList, said);
        const auto place = [this](QString text) {
            text.replace(QStringLiteral("@CA@"), testing::runCertificates().caCertPath);
            return text.replace(QStringLiteral("@OTHER@"), m_otherCa);
        };
        setStoredCaFile(place(setting));
        QStringList options;
        if (!flag.isEmpty())
            options << QStringLiteral("--ca-file") << place(flag);
        bool reached = false;
        const Run run = launch(options, place(variable), reached);
        QCOMPARE(reached, expect == Expect::Reached);
        // In the Reached and Hint cases the app is still running when runApp kills it, which gives
        // -1.
        QCOMPARE(run.exitCode, expect == Expect::Refused ? 2 : -1);
        for (const QString& text : said)
            QVERIFY2(run.err.contains(text.toUtf8()), run.err.constData());
        if (expect == Expect::Reached)
            QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

    // --save-ca-file stores the file for later starts, forgets it when empty,
    // and refuses what is no certificate.
    void saveCaFile() {
        const QString ca = testing::runCertificates().caCertPath;
        // The condition never holds, so runApp waits for the command to exit by itself; one that
        // hangs is killed after 15 seconds and fails the exit code check with -1.
        const auto save = [](const QStringList& arguments) {
            return runApp(arguments, appEnvironment({}), [](const Run&) { return false; });
        };
        Run run = save({QStringLiteral("--save-ca-file"), ca});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(ca.toUtf8()), run.out.constData());
        QCOMPARE(storedCaFile(), ca);
        bool reached = false;
        // With neither flag nor variable, the stored key is the only configured source left, so
        // this start shows that the saved path is really used.
        QVERIFY(launch({}, {}, reached).err.isEmpty());
        QVERIFY(reached);

        run = save({QStringLiteral("--save-ca-file"), QStringLiteral("/nonexistent/ca.pem")});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("cannot read CA file"), run.err.constData());
        run = save({QStringLiteral("--save-ca-file"), ca, QStringLiteral("seat8426://open/k9")});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("--save-ca-file goes alone"), run.err.constData());
        // Neither refused command touched the path stored before them.
        QCOMPARE(storedCaFile(), ca);

        run = save({QStringLiteral("--save-ca-file=")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(storedCaFile(), QString());
    }

    // The line seat8426-server prints, run as it is, lets a plain start of
    // the app reach that server.
    void serverPrintsTheCommandThatSetsIt() {
        QProcess server;
        server.start(QStringLiteral(SEAT8426_SERVER_BINARY),
                     {QStringLiteral("--demo"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--data"), m_dir.filePath(QStringLiteral("process"))});
        QVERIFY(server.waitForStarted(10000));
        QByteArray out;
        // With the multiline option `$` matches at a line's end, so the command is found even when
        // more output follows it.
        const QRegularExpression command(QStringLiteral("(seat8426 --save-ca-file .*)$"),
                                         QRegularExpression::MultilineOption);
        const QRegularExpression listening(QStringLiteral("listening on https://(\\S+)"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += server.readAllStandardOutput();
                return command.match(QString::fromUtf8(out)).hasMatch() &&
                       listening.match(QString::fromUtf8(out)).hasMatch();
            },
            15000));
        // Port 0 lets the system pick a free one, so the address has to be read from the server's
        // output.
        const QString host = listening.match(QString::fromUtf8(out)).captured(1);
        // splitCommand honours double quotes, so a quoted path with spaces stays one argument. The
        // program's name is checked and taken off, as runApp supplies the built binary itself.
        QStringList words = QProcess::splitCommand(command.match(QString::fromUtf8(out)).captured(1));
        QCOMPARE(words.takeFirst(), QStringLiteral("seat8426"));
        const Run saved = runApp(words, appEnvironment({}), [](const Run&) { return false; });
        QCOMPARE(saved.exitCode, 0);
        QVERIFY(QFileInfo::exists(storedCaFile()));

        // Either outcome ends the wait, so a failed connection is seen at once and not after the
        // timeout; the check at the end tells the two apart.
        const Run run = runApp({QStringLiteral("--verbose"), QStringLiteral("--service-host"), host,
                                QStringLiteral("seat8426://open/demo")},
                               appEnvironment({}), [](const Run& so) {
                                   return so.err.contains("seat8426.connect: session") ||
                                          so.err.contains("seat8426.connect: failed");
                               });
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QVERIFY2(run.err.contains("seat8426.connect: session"), run.err.constData());
    }
};

SEAT_TEST_MAIN(TestTrust)
#include "tst_trust.moc"
