// seat8426 [--service-host H[:P]] [--ca-file PEM] [URL]: help, version and
// bad arguments, in-process and through the built binary.
#include "TestCertificates.h"
#include "TestMain.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <app/CommandLine.h>
#include <service/Preferences.h>

namespace {

QString appBinary() {
    // The path comes from the build as a string literal, which QStringLiteral requires.
    return QStringLiteral(SEAT8426_APP_BINARY);
}

// What one run of the binary left behind. The -1 stays when the run did not end normally, so it
// matches neither of the statuses expected here, 0 and 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// For runs that end before any window: no event loop of ours is needed.
Run runApp(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    // Has to come before start(), since the child receives its environment when it is launched.
    process.setProcessEnvironment(environment);
    process.start(appBinary(), arguments);
    Run run;
    // False after 30 seconds, and also when the binary could not be started; both return the
    // untouched Run with status -1 and empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to go, so that the QProcess is not destroyed while its
        // process still runs.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() means nothing, so a crash is reported as -1 and cannot pass for a
    // real status.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A copy of this process's environment for a child to run in. Changes to the copy do not reach the
// test process, unlike the qputenv() calls further down, which have to be undone.
QProcessEnvironment baseEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A CA file set in the shell that runs the tests would otherwise be taken by the child; a row
    // that wants the variable puts it back itself.
    environment.remove(QStringLiteral("SEAT8426_CA_FILE"));
    return environment;
}

} // namespace

// Exit status and output streams are checked by running the binary, parsed values by calling
// parseCommandLine() in-process. Each _data function supplies the rows for the test of the same
// name, which runs once per row.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Prepares a readable file without any certificate. A failed check here keeps the tests from
    // running, so they can rely on the file being there.
    void initTestCase() {
        QVERIFY(m_files.isValid());
        m_notPem = m_files.filePath(QStringLiteral("not.pem"));
        QFile file(m_notPem);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The buffered text reaches the disk when `file` is destroyed at the end of this function,
        // before a row uses it.
        file.write("just text\n");
    }

    // `expected` is a fragment looked for anywhere in standard output, so several rows can check
    // different parts of the same help text.
    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")}
                                << QByteArray("Usage: seat8426 [OPTIONS] [URL]");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QByteArray("--service-host HOST[:PORT]");
        QTest::newRow("--help wins over a URL")
            << QStringList{QStringLiteral("seat8426://open/K9"), QStringLiteral("--help")}
            << QByteArray("--ca-file PEM");
        // What a person needs before the first start: the host it talks to
        // unless told, and where the local stand-in is described.
        QTest::newRow("default host")
            << QStringList{QStringLiteral("--help")}
            << QByteArray("or\n                              " SEAT8426_DEFAULT_SERVICE_HOST ")");
        QTest::newRow("the local stand-in")
            << QStringList{QStringLiteral("--help")} << QByteArray("seat8426-server(1)");
        QTest::newRow("the settings key of the CA")
            << QStringList{QStringLiteral("--help")} << QByteArray("--save-ca-file PEM");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QByteArray("seat8426 " SEAT8426_VERSION);
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << QByteArray("seat8426 " SEAT8426_VERSION);
    }

    void helpAndVersion() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        // No display is needed for these.
        QProcessEnvironment environment = baseEnvironment();
        // With no platform or display named, the run passes only if help and version are answered
        // without needing a window.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const Run run = runApp(arguments, environment);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(expected), run.out.constData());
        // A warning on standard error fails the test too, even with the right text on standard
        // output.
        QVERIFY(run.err.isEmpty());
        // The hidden demo options stay out of the help.
        QVERIFY(!run.out.contains("demo"));
    }

    // `message` is a fragment of the expected error, and `caFileEnvironment` is the value of
    // SEAT8426_CA_FILE for that run, where empty leaves it unset.
    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("caFileEnvironment");
        QTest::addColumn<QByteArray>("message");

        const QString none;
        const QString link = QStringLiteral("seat8426://open/K9");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << none
                                        << QByteArray("Unknown option 'frobnicate'");
        QTest::newRow("unknown short option")
            << QStringList{QStringLiteral("-x")} << none << QByteArray("Unknown option 'x'");
        // Nothing follows the option, so the value is missing; in the next row the "=" supplies
        // one that is empty, and the complaint differs.
        QTest::newRow("--service-host without a value")
            << QStringList{QStringLiteral("--service-host")} << none
            << QByteArray("Missing value after '--service-host'");
        QTest::newRow("--service-host empty") << QStringList{QStringLiteral("--service-host="), link} << none
                                              << QByteArray("invalid --service-host ''");
        // The valid link is there so that the host is the one thing wrong with the command line.
        QTest::newRow("--service-host with a path")
            << QStringList{QStringLiteral("--service-host"), QStringLiteral("cs.example/x"), link} << none
            << QByteArray("invalid --service-host 'cs.example/x'");
        QTest::newRow("--service-host with a scheme")
            << QStringList{QStringLiteral("--service-host"), QStringLiteral("https://cs.example")} << none
            << QByteArray("invalid --service-host");
        // 99999 is above 65535, the highest port number.
        QTest::newRow("--service-host with a bad port")
            << QStringList{QStringLiteral("--service-host"), QStringLiteral("cs.example:99999")} << none
            << QByteArray("invalid --service-host");
        QTest::newRow("--service-host with a space")
            << QStringList{QStringLiteral("--service-host"), QStringLiteral("cs example")} << none
            << QByteArray("invalid --service-host");
        QTest::newRow("--service-host twice")
            << QStringList{QStringLiteral("--service-host"), QStringLiteral("a.example"),
                           QStringLiteral("--service-host"), QStringLiteral("b.example")}
            << none << QByteArray("--service-host given more than once");
        QTest::newRow("--ca-file missing")
            << QStringList{QStringLiteral("--ca-file"), QStringLiteral("/nonexistent/ca.pem")} << none
            << QByteArray("cannot read CA file '/nonexistent/ca.pem'");
        // "/" exists but is a directory. The fragment stops after the quoted name, so the reason
        // given for the refusal is not pinned.
        QTest::newRow("--ca-file a directory")
            << QStringList{QStringLiteral("--ca-file"), QStringLiteral("/")} << none
            << QByteArray("CA file '/'");
        // The real path is known only at run time; badArguments() puts it in place of the marker.
        QTest::newRow("--ca-file not PEM")
            << QStringList{QStringLiteral("--ca-file"), QStringLiteral("@NOTPEM@")} << none
            << QByteArray("holds no PEM certificate");
        QTest::newRow("--ca-file empty")
            << QStringList{QStringLiteral("--ca-file=")} << none << QByteArray("--ca-file needs a file name");
        // The one row that uses the environment column. The error has to begin with the variable's
        // name, so that the person knows which source to correct.
        QTest::newRow("SEAT8426_CA_FILE unreadable")
            << QStringList{link} << QStringLiteral("/nonexistent/ca.pem")
            << QByteArray("SEAT8426_CA_FILE: cannot read");
        QTest::newRow("two URLs") << QStringList{link, QStringLiteral("seat8426://open/Q7")} << none
                                  << QByteArray("more than one URL given");
        QTest::newRow("not a URL") << QStringList{QStringLiteral("K9")} << none
                                   << QByteArray("'K9' is not a URL");
        // "%zz" is not a valid percent escape, as "zz" is not hexadecimal.
        QTest::newRow("URL that does not parse")
            << QStringList{QStringLiteral("seat8426://open/%zz")} << none << QByteArray("is not a URL");
        QTest::newRow("URL with a space")
            << QStringList{QStringLiteral("seat8426://open/K 9")} << none << QByteArray("is not a URL");
        // This one parses as a URL, so it is refused for its scheme and not for its form.
        QTest::newRow("other scheme") << QStringList{QStringLiteral("file:///etc/passwd")} << none
                                      << QByteArray("is not a seat8426: or https: link");
        // The prefix has 16 characters, so the link is 5016 long; the limit itself is not pinned
        // here.
        QTest::newRow("URL too long") << QStringList{QStringLiteral("seat8426://open/") + QString(5000, u'a')}
                                      << none << QByteArray("longer than");
        // The option depends on --demo-send; goodArguments() passes the two together and expects
        // them to be accepted.
        QTest::newRow("demo option alone") << QStringList{QStringLiteral("--exit-after-reply"), link} << none
                                           << QByteArray("need --demo-send");
    }

    void badArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, caFileEnvironment);
        QFETCH(QByteArray, message);
        // Replaces the marker inside the fetched copy of the arguments; rows without it stay as
        // they are.
        arguments.replaceInStrings(QStringLiteral("@NOTPEM@"), m_notPem);
        QProcessEnvironment environment = baseEnvironment();
        if (!caFileEnvironment.isEmpty())
            environment.insert(QStringLiteral("SEAT8426_CA_FILE"), caFileEnvironment);
        const Run run = runApp(arguments, environment);
        // Refused arguments end with 2, which differs from the 0 of help and version and from the
        // -1 of a failed run.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("seat8426: "), run.err.constData());
        QVERIFY2(run.err.contains(message), run.err.constData());
        // Errors belong on standard error alone, so a script reading standard output gets nothing
        // from a refused start.
        QVERIFY(run.out.isEmpty());
    }

    // The environment and the settings are held to the flag's rules, and a
    // bad value names its source; the host taken is in the configuration.
    void configuredHost_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("environment"); // SEAT8426_SERVICE_HOST; empty: unset
        QTest::addColumn<QString>("setting");        // seat8426.service_host; empty: unset
        QTest::addColumn<QByteArray>("message");     // empty: accepted
        QTest::addColumn<QString>("host");           // the one taken, when accepted
        const QStringList bare;
        const QStringList flag{QStringLiteral("--service-host"), QStringLiteral("cs.example:443")};
        QTest::newRow("environment with a scheme")
            << bare << QByteArray("https://cs.example") << QString()
            << QByteArray("invalid service host 'https://cs.example' from SEAT8426_SERVICE_HOST")
            << QString();
        // The fragment ends at "in " because what follows depends on where the settings are
        // stored.
        QTest::newRow("setting with a path")
            << bare << QByteArray() << QStringLiteral("cs.example/x")
            << QByteArray("from the setting seat8426.service_host in ") << QString();
        // The environment comes before the setting, and a source that is outranked is not
        // complained about: the bad setting leaves the start accepted with cs.example:8443.
        QTest::newRow("bad setting under a good environment")
            << bare << QByteArray("cs.example:8443") << QStringLiteral("https://x") << QByteArray()
            << QStringLiteral("cs.example:8443");
        QTest::newRow("the flag wins over a bad environment")
            << flag << QByteArray("https://cs.example") << QString() << QByteArray()
            << QStringLiteral("cs.example:443");
        QTest::newRow("good setting") << bare << QByteArray() << QStringLiteral("[::1]:8426") << QByteArray()
                                      << QStringLiteral("[::1]:8426");
    }
    // Parses in-process, so the row's setting and variable are put into the real store and
    // environment of this test and taken out again before anything is checked.
    void configuredHost() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, environment);
        QFETCH(QString, setting);
        QFETCH(QByteArray, message);
        QFETCH(QString, host);
        QSettings settings = ChatAPI::preferences();
        if (!setting.isEmpty())
            settings.setValue(QStringLiteral("seat8426.service_host"), setting);
        // Writes the setting out before the parser looks for it.
        settings.sync();
        if (!environment.isEmpty())
            qputenv("SEAT8426_SERVICE_HOST", environment);
        const auto parsed = parseCommandLine(QStringList{QStringLiteral("seat8426")} + arguments);
        // Undone before the checks, because a failing QCOMPARE returns at once and would leave the
        // variable and the setting to later rows and to the children started from this
        // environment.
        qunsetenv("SEAT8426_SERVICE_HOST");
        settings.clear();
        settings.sync();
        const auto* exit = std::get_if<CommandLineExit>(&parsed);
        // An exit is expected exactly when the row has a message. For "good setting" the message
        // is empty and `exit` must be null, so false equals false and the host "[::1]:8426" is
        // compared below.
        QCOMPARE(exit != nullptr, !message.isEmpty());
        if (exit) {
            QCOMPARE(exit->status, 2);
            QVERIFY2(exit->text.toUtf8().contains(message), qPrintable(exit->text));
        } else {
            QCOMPARE(std::get<LaunchSettings>(parsed).configuration.serviceHost, host);
        }
    }

    // The built binary says so on standard error and ends with status 2.
    void badEnvironmentHostEndsTheStart() {
        QProcessEnvironment environment = baseEnvironment();
        environment.insert(QStringLiteral("SEAT8426_SERVICE_HOST"), QStringLiteral("https://cs.example"));
        // The link is valid, so the bad host is what stops the start, well before a window could
        // keep the process running.
        const Run run = runApp({QStringLiteral("seat8426://open/K9")}, environment);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("seat8426: invalid service host 'https://cs.example' from "
                                    "SEAT8426_SERVICE_HOST"),
                 run.err.constData());
    }

    void goodArguments() {
        // Has to be a real certificate file, since an unreadable one or one without PEM is
        // refused, as the rows of badArguments() show.
        const QString ca = testing::runCertificates().caCertPath;
        // The first entry stands for the program's name, as in argv; the arguments begin after it.
        const auto parsed = parseCommandLine({QStringLiteral("seat8426"), QStringLiteral("--service-host"),
                                              QStringLiteral("127.0.0.1:8443"), QStringLiteral("--ca-file"),
                                              ca, QStringLiteral("SEAT8426://OPEN/K9")});
        const auto* settings = std::get_if<LaunchSettings>(&parsed);
        // Returns from the test when parsing gave an exit instead, so the pointer is not null in
        // the lines below.
        QVERIFY(settings);
        QCOMPARE(settings->configuration.serviceHost, QStringLiteral("127.0.0.1:8443"));
        QCOMPARE(settings->configuration.caFile.path, ca);
        QCOMPARE(settings->configuration.caFile.source, QStringLiteral("--ca-file"));
        // Using --ca-file for a run does not by itself ask for the file to be saved.
        QVERIFY(!settings->saveCaFile);
        QVERIFY(settings->url);
        QCOMPARE(settings->url->scheme(), QStringLiteral("seat8426"));
        QVERIFY(!settings->demoSend);

        // Without the flag the environment's file is taken, and named as its source.
        qputenv("SEAT8426_CA_FILE", ca.toUtf8());
        const auto fromEnvironment = parseCommandLine({QStringLiteral("seat8426")});
        // Removed before the checks, so that neither a failure here nor the bare parse below sees
        // the variable.
        qunsetenv("SEAT8426_CA_FILE");
        QVERIFY(std::holds_alternative<LaunchSettings>(fromEnvironment));
        QCOMPARE(std::get<LaunchSettings>(fromEnvironment).configuration.caFile.path, ca);
        QCOMPARE(std::get<LaunchSettings>(fromEnvironment).configuration.caFile.source,
                 QStringLiteral("SEAT8426_CA_FILE"));

        // The program's name alone is a valid start: no URL, notifications on, verbose off. The
        // next parse turns both switches the other way.
        const auto bare = parseCommandLine({QStringLiteral("seat8426")});
        QVERIFY(std::holds_alternative<LaunchSettings>(bare));
        QVERIFY(!std::get<LaunchSettings>(bare).url);
        QVERIFY(std::get<LaunchSettings>(bare).notifications);
        QVERIFY(!std::get<LaunchSettings>(bare).verbose);
        const auto quiet = parseCommandLine(
            {QStringLiteral("seat8426"), QStringLiteral("--no-notifications"), QStringLiteral("--verbose")});
        QVERIFY(!std::get<LaunchSettings>(quiet).notifications);
        QVERIFY(std::get<LaunchSettings>(quiet).verbose);

        const auto demo = parseCommandLine(
            {QStringLiteral("seat8426"), QStringLiteral("--demo-send"), QStringLiteral("hello"),
             QStringLiteral("--screenshot"), QStringLiteral("/tmp/x.png"),
             QStringLiteral("--exit-after-reply"), QStringLiteral("seat8426://open/demo")});
        const auto* demoSettings = std::get_if<LaunchSettings>(&demo);
        QVERIFY(demoSettings);
        // Compared as an optional, so an option that was not given would differ from one given
        // with an empty text.
        QCOMPARE(demoSettings->demoSend, std::optional<QString>(QStringLiteral("hello")));
        QCOMPARE(demoSettings->screenshotPath, QStringLiteral("/tmp/x.png"));
        QVERIFY(demoSettings->exitAfterReply);
    }

private:
    // Lives as long as the test object and removes its files when destroyed, so the path in
    // m_notPem stays valid for each row.
    QTemporaryDir m_files;
    QString m_notPem;
};

SEAT_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
