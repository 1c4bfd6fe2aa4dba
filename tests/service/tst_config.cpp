// Where the service lives: flag, environment, settings, build default.
#include <CoreTestMain.h>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <service/Config.h>
#include <service/Preferences.h>
#include <service/Trust.h>
#include <sys/stat.h>

using namespace ChatAPI;

namespace {
// Gives the permission bits of path, or -1 when stat fails. No mode is negative, so a missing file
// fails a comparison with 0600 instead of matching by chance.
int modeOf(const QString& path) {
    // The struct keyword is needed because the function stat has the same name.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100600 becomes 0600.
    return int(info.st_mode & 07777);
}
} // namespace

// Checks how the service host and CA file are chosen, and how the settings file is protected. The
// tests work on the real environment and the store behind preferences(), which outlive a single
// test function, so each test sets what it needs and cleanup() takes it away again.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each data row as well as each plain test, even a failed one, so no
    // row sees a source left by another.
    void cleanup() {
        qunsetenv("SEAT8426_SERVICE_HOST");
        qunsetenv("SEAT8426_CA_FILE");
        preferences().clear();
    }

    // Adds the sources from weakest to strongest without removing the earlier ones, so each
    // comparison shows the newest source beating all those below it.
    void precedence() {
        const auto host = [](const QString& flag = {}) { return resolveServiceHost(flag, preferences()); };
        // Holds only while both the variable and the setting are absent.
        QCOMPARE(host(), QStringLiteral(SEAT8426_DEFAULT_SERVICE_HOST));
        preferences().setValue(QStringLiteral("seat8426.service_host"), QStringLiteral("settings.example:1"));
        QCOMPARE(host(), QStringLiteral("settings.example:1"));
        qputenv("SEAT8426_SERVICE_HOST", "env.example:2");
        QCOMPARE(host(), QStringLiteral("env.example:2"));
        QCOMPARE(host(QStringLiteral("flag.example:3")), QStringLiteral("flag.example:3"));
    }

    // A bad host is refused wherever it comes from, and the message names its source.
    void badHostNamesItsSource_data() {
        // Each row fills one of the three sources; named is the text the error must contain for
        // that source.
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("named");
        QTest::newRow("flag") << QStringLiteral("a/b") << QByteArray() << QString()
                              << QStringLiteral("--service-host");
        QTest::newRow("environment") << QString() << QByteArray("https://x") << QString()
                                     << QStringLiteral("SEAT8426_SERVICE_HOST");
        QTest::newRow("settings") << QString() << QByteArray() << QStringLiteral("x:http")
                                  << QStringLiteral("seat8426.service_host");
    }
    void badHostNamesItsSource() {
        QFETCH(QString, flag);
        QFETCH(QByteArray, environment);
        QFETCH(QString, setting);
        QFETCH(QString, named);
        // An empty column leaves its source unset, so the bad value can come only from the source
        // under test.
        if (!environment.isEmpty())
            qputenv("SEAT8426_SERVICE_HOST", environment);
        if (!setting.isEmpty())
            preferences().setValue(QStringLiteral("seat8426.service_host"), setting);
        const auto host = resolveServiceHost(flag, preferences());
        QVERIFY(!host);
        QVERIFY2(host.error().contains(named), qPrintable(host.error()));
    }

    // The CA file goes the host's way, and says where it came from.
    void caFilePrecedence() {
        // QSettings cannot be copied; this is built in place from the returned value, and the
        // lambda below holds it by reference.
        QSettings settings = preferences();
        const auto caFile = [&settings](const QString& flag = {}) { return resolveCaFile(flag, settings); };
        // No CA file at all is a valid outcome, reported as an empty path.
        QCOMPARE(caFile().path, QString());
        storeCaFile(settings, QStringLiteral("/settings/ca.pem"));
        QCOMPARE(caFile().path, QStringLiteral("/settings/ca.pem"));
        QCOMPARE(caFile().source, QStringLiteral("the setting seat8426.ca_file in ") + settings.fileName());
        qputenv("SEAT8426_CA_FILE", "/env/ca.pem");
        QCOMPARE(caFile().path, QStringLiteral("/env/ca.pem"));
        QCOMPARE(caFile().source, QStringLiteral("SEAT8426_CA_FILE"));
        QCOMPARE(caFile(QStringLiteral("/flag/ca.pem")).path, QStringLiteral("/flag/ca.pem"));
        QCOMPARE(caFile(QStringLiteral("/flag/ca.pem")).source, QStringLiteral("--ca-file"));
        // Storing an empty path removes the key. The check reads the settings directly because the
        // environment variable is still set and would win in caFile().
        storeCaFile(settings, {});
        QVERIFY(!settings.contains(caFileKey()));
    }

    void validHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        QTest::newRow("name") << QStringLiteral("chat.example.com") << true;
        QTest::newRow("name and port") << QStringLiteral("localhost:8426") << true;
        QTest::newRow("ipv4 and port") << QStringLiteral("127.0.0.1:8426") << true;
        // The brackets keep the address's own colons apart from the one before the port.
        QTest::newRow("ipv6 and port") << QStringLiteral("[::1]:8426") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("scheme") << QStringLiteral("https://x") << false;
        QTest::newRow("path") << QStringLiteral("x/y") << false;
        QTest::newRow("user") << QStringLiteral("u@x") << false;
        // A colon promises a port, so nothing after it is refused.
        QTest::newRow("empty port") << QStringLiteral("x:") << false;
        QTest::newRow("bad port") << QStringLiteral("x:http") << false;
        // Ports end at 65535.
        QTest::newRow("port too big") << QStringLiteral("x:70000") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("query") << QStringLiteral("x?a=1") << false;
    }
    void validHosts() {
        QFETCH(QString, host);
        QFETCH(bool, valid);
        QCOMPARE(isValidServiceHost(host), valid);
    }

    // The settings hold the device fingerprint: only their owner may read them.
    void preferencesArePrivate_data() {
        QTest::addColumn<bool>("existing"); // a directory and file made with the usual 0755 and 0644
        QTest::newRow("made afresh") << false;
        QTest::newRow("repaired") << true;
    }
    void preferencesArePrivate() {
        QFETCH(bool, existing);
        const QString file = preferences().fileName();
        const QString directory = QFileInfo(file).absolutePath();
        // Both rows start from nothing. The whole directory goes, including whatever lies beside
        // the settings file.
        QDir(directory).removeRecursively();
        if (existing) {
            QVERIFY(QDir().mkpath(directory));
            // Set outright because the umask could have made the directory stricter already,
            // leaving nothing to repair.
            QVERIFY(::chmod(QFile::encodeName(directory).constData(), 0755) == 0);
            QFile settings(file);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            // QSettings reads the General section as keys without a group, so the value is found
            // below under its plain name.
            settings.write("[General]\nseat8426.device_fp=ABC\n");
            settings.close();
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        }
        // In the fresh row no file exists yet, so this call must also create it for the mode check
        // to pass.
        QVERIFY(makePreferencesPrivate());
        QCOMPARE(modeOf(directory), 0700);
        QCOMPARE(modeOf(file), 0600);
        // The repair must change the mode and keep the contents.
        if (existing)
            QCOMPARE(preferences().value(QStringLiteral("seat8426.device_fp")).toString(),
                     QStringLiteral("ABC"));

        // The settings' own writes keep the mode.
        {
            // The scope matters: the destructor of QSettings writes pending values, so the file is
            // up to date when its mode is read.
            QSettings settings = preferences();
            settings.setValue(QStringLiteral("seat8426.agent_code"), QStringLiteral("k9"));
        }
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(preferences().value(QStringLiteral("seat8426.agent_code")).toString(), QStringLiteral("k9"));
    }

    void caFileErrors() {
        QVERIFY(!makeTrust({QStringLiteral("/nonexistent/ca.pem"), {}}));
        // The file gets its name on open and is deleted with this object, so it must live until
        // the last check. Closing it flushes the text but keeps the file.
        QTemporaryFile notPem;
        QVERIFY(notPem.open());
        notPem.write("not a certificate");
        notPem.close();
        const Trust refused = makeTrust({notPem.fileName(), QStringLiteral("--ca-file")});
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(notPem.fileName()), qPrintable(refused.error()));
        // The source given beside the path leads the message, so a user can tell which input to
        // correct.
        QVERIFY2(refused.error().startsWith(QStringLiteral("--ca-file: ")), qPrintable(refused.error()));
    }
};

SEAT_TEST_MAIN_NO_GUI(TestConfig)
#include "tst_config.moc"
