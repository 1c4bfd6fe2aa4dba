// One instance per user: a later start hands its URL to the running one over
// a local socket in the runtime directory, and bad input is dropped.
#include "AppFixture.h"
#include "TestMain.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <app/InstanceChannel.h>
#include <app/X11Startup.h>

// Lets a QVariant carry the optional URL. QSignalSpy keeps signal arguments as QVariants, and
// receivedUrl() unpacks this type from them.
Q_DECLARE_METATYPE(std::optional<QUrl>)

using namespace std::chrono_literals;

namespace {

QString appBinary() {
    // QStringLiteral builds its string at compile time, so the macro has to expand to a string
    // literal.
    return QStringLiteral(SEAT8426_APP_BINARY);
}

// Reads the first argument of the emission at index; the token is the second argument, which tests
// read with at(1). The index must be below spy.size(), so callers compare the size first. An empty
// optional means the later start had no URL.
std::optional<QUrl> receivedUrl(const QSignalSpy& spy, qsizetype index) {
    return spy.at(index).at(0).value<std::optional<QUrl>>();
}

} // namespace

// The channel tests play both sides in one process: one InstanceChannel starts first and holds the
// directory, and others start later on the same directory. The QTRY macros spin the event loop,
// which lets both ends make progress. Spies are attached before start(), because becamePrimary can
// be emitted before start() returns. Most of these tests use a temporary directory of their own,
// so that locks and sockets do not meet; secondProcessForwards() uses the real runtime directory
// instead.
class TestInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        // Runs before the first spy is built, since QSignalSpy looks up the metatypes of a
        // signal's arguments when it is constructed.
        qRegisterMetaType<std::optional<QUrl>>();
    }

    void parseMessage_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("url"); // empty: no URL

        // A bare verb is a complete request. The empty url column then means that the request
        // holds no URL, whereas a refused line is marked by accepted being false.
        QTest::newRow("come forward") << QByteArray("OPEN") << true << QString();
        QTest::newRow("seat link") << QByteArray("OPEN seat8426://open/K9") << true
                                   << QStringLiteral("seat8426://open/K9");
        QTest::newRow("web link") << QByteArray("OPEN https://cs.example/c/8426lun/?a=K9") << true
                                  << QStringLiteral("https://cs.example/c/8426lun/?a=K9");
        // The percent-encoded bytes E5 AE A2 E6 9C 8D are the UTF-8 form of 客服. The parsed URL
        // must equal one built from the plain characters. The "raw UTF-8" row sends the first of
        // these characters unencoded and must be refused, so non-ASCII text has to travel encoded.
        QTest::newRow("encoded Unicode") << QByteArray("OPEN seat8426://open/%E5%AE%A2%E6%9C%8D") << true
                                         << QStringLiteral("seat8426://open/客服");
        QTest::newRow("empty") << QByteArray() << false << QString();
        QTest::newRow("other verb") << QByteArray("SHOW seat8426://open/K9") << false << QString();
        QTest::newRow("lower-case verb") << QByteArray("open seat8426://open/K9") << false << QString();
        // A space after the verb announces a field, so an empty one is refused even though "OPEN"
        // alone is accepted.
        QTest::newRow("verb and a space") << QByteArray("OPEN ") << false << QString();
        QTest::newRow("two spaces") << QByteArray("OPEN  seat8426://open/K9") << false << QString();
        QTest::newRow("other scheme") << QByteArray("OPEN file:///etc/passwd") << false << QString();
        QTest::newRow("http") << QByteArray("OPEN http://cs.example/?a=K9") << false << QString();
        QTest::newRow("no scheme") << QByteArray("OPEN open/K9") << false << QString();
        QTest::newRow("raw UTF-8") << QByteArray("OPEN seat8426://open/\xe5\xae\xa2") << false << QString();
        QTest::newRow("control character") << QByteArray("OPEN seat8426://open/K9\r") << false << QString();
        // The length is given because the constructor would otherwise stop at the NUL and leave
        // the valid link. It counts 5 bytes for "OPEN ", 18 for the link, the NUL and the x, which
        // makes 25.
        QTest::newRow("NUL") << QByteArray("OPEN seat8426://open/K9\0x", 25) << false << QString();
        QTest::newRow("invalid URL") << QByteArray("OPEN seat8426://op en/%zz") << false << QString();
        // The line has 21 + 5000 = 5021 bytes. forwardsTheActivationToken() shows that a line of
        // 4026 bytes is still accepted, so the limit lies between the two.
        QTest::newRow("too long") << QByteArray("OPEN seat8426://open/") + QByteArray(5000, 'a') << false
                                  << QString();
    }

    void parseMessage() {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        QFETCH(QString, url);
        const auto request = InstanceChannel::parseMessage(line);
        // Refused rows are finished here: there is no request to look into, and the return below
        // keeps the optional from being dereferenced.
        QCOMPARE(request.has_value(), accepted);
        if (!request)
            return;
        QCOMPARE(request->url.has_value(), !url.isEmpty());
        if (request->url)
            QCOMPARE(*request->url, QUrl(url));
    }

    // The later start's activation token, after the URL or alone.
    void activationToken_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("url"); // empty: no URL
        QTest::addColumn<QByteArray>("token");

        const QByteArray token("sway-3f2a9c_TIME1234");
        // The rows fix the layout of a line: the verb, then an optional link, then an optional
        // TOKEN= field, each set off by exactly one space. The token comes last, so a link after
        // it is refused.
        QTest::newRow("link and token")
            << QByteArray("OPEN seat8426://open/K9 TOKEN=") + token << true << "seat8426://open/K9" << token;
        QTest::newRow("token alone") << QByteArray("OPEN TOKEN=") + token << true << QString() << token;
        QTest::newRow("no token") << QByteArray("OPEN seat8426://open/K9") << true << "seat8426://open/K9"
                                  << QByteArray();
        // Without a token the whole field has to be left out; TOKEN= with nothing behind it makes
        // the line invalid, link included.
        QTest::newRow("empty token") << QByteArray("OPEN seat8426://open/K9 TOKEN=") << false << QString()
                                     << QByteArray();
        // Together with "longest token" this pins the bound from both sides: maxTokenBytes bytes
        // pass, one more is refused.
        QTest::newRow("token too long") << QByteArray("OPEN seat8426://open/K9 TOKEN=") +
                                               QByteArray(InstanceChannel::maxTokenBytes + 1, 'a')
                                        << false << QString() << QByteArray();
        QTest::newRow("longest token")
            << QByteArray("OPEN TOKEN=") + QByteArray(InstanceChannel::maxTokenBytes, 'a') << true
            << QString() << QByteArray(InstanceChannel::maxTokenBytes, 'a');
        // The literal is split because a hex escape takes in every hex digit that follows; written
        // in one piece, the c and d would become part of the escape.
        QTest::newRow("token with a control character") << QByteArray("OPEN TOKEN=ab\x01"
                                                                      "cd")
                                                        << false << QString() << QByteArray();
        QTest::newRow("token before the link") << QByteArray("OPEN TOKEN=") + token + " seat8426://open/K9"
                                               << false << QString() << QByteArray();
        QTest::newRow("two tokens") << QByteArray("OPEN TOKEN=a TOKEN=b") << false << QString()
                                    << QByteArray();
        QTest::newRow("a third field")
            << QByteArray("OPEN seat8426://open/K9 x TOKEN=a") << false << QString() << QByteArray();
        QTest::newRow("two spaces before the token")
            << QByteArray("OPEN seat8426://open/K9  TOKEN=a") << false << QString() << QByteArray();
    }
    void activationToken() {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        QFETCH(QString, url);
        QFETCH(QByteArray, token);
        const auto request = InstanceChannel::parseMessage(line);
        QCOMPARE(request.has_value(), accepted);
        if (!request)
            return;
        // Compares the optionals as a whole, so a URL that should be absent and one that differs
        // both fail here.
        QCOMPARE(request->url, url.isEmpty() ? std::optional<QUrl>() : std::optional<QUrl>(QUrl(url)));
        // Rows without a token expect an empty array. QByteArray treats null and empty as equal,
        // so either form passes.
        QCOMPARE(request->activationToken, token);
        // What a forwarder writes reads back the same.
        QCOMPARE(InstanceChannel::message(request->url, request->activationToken), line + '\n');
    }

    // What the running instance makes of a forwarded X11 startup id.
    void x11StartupId_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<qint64>("time"); // -1: none
        QTest::addColumn<QByteArray>("remove");

        // The removal message includes its terminating NUL, and the explicit length keeps that
        // byte in the expected value: 11 for "remove: ID=", 42 for the id and 1 for the NUL give
        // 54.
        QTest::newRow("launcher's id")
            << QByteArray("gnome-shell-1234-host-seat8426-0_TIME45678") << qint64(45678)
            << QByteArray("remove: ID=gnome-shell-1234-host-seat8426-0_TIME45678\0", 54);
        QTest::newRow("no time") << QByteArray("xdg-launch-7") << qint64(-1)
                                 << QByteArray("remove: ID=xdg-launch-7\0", 24);
        // The marker alone does not make a time. Without a number after it no launch time is
        // reported, yet the removal message still carries the whole id.
        QTest::newRow("time that is not a number")
            << QByteArray("a_TIMEsoon") << qint64(-1) << QByteArray("remove: ID=a_TIMEsoon\0", 22);
        // The quote and the backslash each gain a backslash in front, so the 11-byte id takes 13
        // bytes: 11 + 13 + 1 = 25. The time is read from the unescaped id.
        QTest::newRow("quote and backslash escaped")
            << QByteArray("a\"b\\c_TIME9") << qint64(9) << QByteArray("remove: ID=a\\\"b\\\\c_TIME9\0", 25);
    }
    void x11StartupId() {
        QFETCH(QByteArray, id);
        QFETCH(qint64, time);
        QFETCH(QByteArray, remove);
        const auto launched = X11Startup::launchTime(id);
        // A missing time is mapped to -1, which keeps it apart from a launch time of 0.
        QCOMPARE(launched ? qint64(*launched) : qint64(-1), time);
        QCOMPARE(X11Startup::removeMessage(id), remove);
    }

    void forwardsTheActivationToken() {
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        InstanceChannel second(directory.path());
        QSignalSpy forwarded(&second, &InstanceChannel::forwarded);
        second.start(QUrl(QStringLiteral("seat8426://open/K9")), QByteArrayLiteral("launcher-token-1"));
        QTRY_COMPARE(forwarded.size(), 1);
        // Compared without waiting: by the time the later start reports forwarded, the running
        // instance must already have emitted received.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(1).toByteArray(), QByteArrayLiteral("launcher-token-1"));
        // A token that cannot travel is left out; the link still does.
        InstanceChannel third(directory.path());
        QSignalSpy thirdForwarded(&third, &InstanceChannel::forwarded);
        third.start(QUrl(QStringLiteral("seat8426://open/K9")), QByteArrayLiteral("has space"));
        QTRY_COMPARE(thirdForwarded.size(), 1);
        QCOMPARE(received.size(), 2);
        QCOMPARE(receivedUrl(received, 1), std::optional<QUrl>(QUrl(QStringLiteral("seat8426://open/K9"))));
        // The token is dropped whole. Sent as it is, its space would split it into two fields and
        // the line would be refused, and the link lost with it.
        QCOMPARE(received.at(1).at(1).toByteArray(), QByteArray());
        // A link that leaves no room for the token goes without it.
        const QUrl longLink(QStringLiteral("seat8426://open/K9?x=") + QString(4000, u'a'));
        // The verb with its space takes 5 bytes and the link 4021, 4026 together. " TOKEN=" and
        // 200 bytes more would make 4233, which is over the limit, so message() has to omit the
        // field.
        const QByteArray line = InstanceChannel::message(longLink, QByteArray(200, 't'));
        QVERIFY(!line.contains("TOKEN="));
        // parseMessage() takes the line without its line end, hence chopped(1). Parsing also
        // proves that the long link alone still fits.
        QCOMPARE(InstanceChannel::parseMessage(line.chopped(1))->url, std::optional<QUrl>(longLink));
    }

    void messageRoundTrip() {
        // Holds raw Unicode and a space, both of which parseMessage() refuses inside a link. The
        // round trip works because message() writes the URL in encoded form.
        const QUrl url(QStringLiteral("seat8426://open/客服?a=K 9"));
        const QByteArray line = InstanceChannel::message(url);
        QVERIFY(line.endsWith('\n'));
        const auto request = InstanceChannel::parseMessage(line.chopped(1));
        // Checks the request before its URL, since the next comparison dereferences both.
        QVERIFY(request && request->url);
        QCOMPARE(*request->url, url);
        QCOMPARE(InstanceChannel::message(std::nullopt), QByteArray("OPEN\n"));
    }

    void secondInstanceForwards() {
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        QSignalSpy primary(&first, &InstanceChannel::becamePrimary);
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        // No event loop has run yet, so this also shows that start() emits becamePrimary before it
        // returns.
        QCOMPARE(primary.size(), 1);
        QVERIFY(first.isPrimary());

        // Only this user may connect.
        const QFileInfo socket(first.socketPath());
        QVERIFY(socket.exists());
        // Masks out the owner's bits, so that just the group and other permissions are compared,
        // and none of them may be set.
        QCOMPARE(socket.permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());

        InstanceChannel second(directory.path());
        QSignalSpy forwarded(&second, &InstanceChannel::forwarded);
        QSignalSpy secondPrimary(&second, &InstanceChannel::becamePrimary);
        second.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QTRY_COMPARE(forwarded.size(), 1);
        QCOMPARE(secondPrimary.size(), 0);
        QVERIFY(!second.isPrimary());
        QCOMPARE(received.size(), 1);
        QCOMPARE(receivedUrl(received, 0), std::optional<QUrl>(QUrl(QStringLiteral("seat8426://open/K9"))));

        InstanceChannel third(directory.path());
        QSignalSpy thirdForwarded(&third, &InstanceChannel::forwarded);
        third.start(std::nullopt);
        QTRY_COMPARE(thirdForwarded.size(), 1);
        QCOMPARE(received.size(), 2);
        // A start without a URL still counts as a message: the running instance gets received with
        // an empty optional and not silence.
        QCOMPARE(receivedUrl(received, 1), std::optional<QUrl>());
    }

    // A relative runtime directory (XDG_RUNTIME_DIR as a user may set it)
    // holds the lock and the socket both: a second start still forwards.
    void relativeDirectoryForwards() {
        // Under the working directory, where no /tmp path of the same name is.
        const QTemporaryDir directory(QDir::current().filePath(QStringLiteral("runtime-XXXXXX")));
        const QString relative = QDir::current().relativeFilePath(directory.path());
        QVERIFY(QFileInfo(relative).isRelative());
        // On Unix, QLocalServer places a name that does not begin with a slash under the temporary
        // path, while file classes resolve it against the working directory. A relative path
        // passed on unchanged would part the socket from the lock.
        InstanceChannel first(relative);
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        QVERIFY(first.isPrimary());
        InstanceChannel second(relative);
        QSignalSpy forwarded(&second, &InstanceChannel::forwarded);
        second.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QTRY_COMPARE(forwarded.size(), 1);
        QCOMPARE(received.size(), 1);
    }

    void becomesTheInstanceWhenNoneRuns() {
        QTemporaryDir directory;
        {
            // The inner scope destroys the first channel before the next one is built, which is
            // what gives the directory up.
            InstanceChannel first(directory.path());
            first.start(std::nullopt);
            QVERIFY(first.isPrimary());
        }
        // The instance ended: the next start takes over.
        InstanceChannel next(directory.path());
        QSignalSpy primary(&next, &InstanceChannel::becamePrimary);
        next.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QCOMPARE(primary.size(), 1);
        QVERIFY(next.isPrimary());
    }

    void killedInstanceIsReplaced() {
        // A seat8426 that dies without cleaning up leaves its lock and socket behind.
        QTemporaryDir directory;
        // A separate process is needed, because a channel in this process would run its destructor
        // and clean up.
        QProcess previous;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory.path());
        previous.setProcessEnvironment(environment);
        previous.start(appBinary(), {});
        QVERIFY(previous.waitForStarted(30000));
        const QString socketPath = QDir(directory.path()).filePath(QStringLiteral("seat8426.socket"));
        // The socket file shows that the process has got as far as claiming the directory; killing
        // it earlier would leave nothing to replace.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 30000);
        // On Unix this is SIGKILL, which cannot be caught, so no cleanup code runs.
        previous.kill();
        QVERIFY(previous.waitForFinished(30000));
        // Confirms the precondition: without a leftover socket, the takeover below would prove
        // nothing.
        QVERIFY(QFileInfo::exists(socketPath));

        InstanceChannel next(directory.path());
        next.start(std::nullopt);
        QVERIFY(next.isPrimary());
        // Being primary is not enough, as unusableDirectoryRunsAlone() shows a primary that does
        // not listen. Here the stale socket must have been replaced by a working one.
        QVERIFY(next.isListening());
    }

    // When the directory cannot be used, the start goes ahead as the primary instance instead of
    // failing. It does not listen, so it has no socket for later starts to reach.
    void unusableDirectoryRunsAlone() {
        InstanceChannel channel(QStringLiteral("/nonexistent/seat8426-runtime"));
        QSignalSpy primary(&channel, &InstanceChannel::becamePrimary);
        channel.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QCOMPARE(primary.size(), 1);
        QVERIFY(channel.isPrimary());
        QVERIFY(!channel.isListening());
    }

    void leftoverSocketFileIsReplaced() {
        QTemporaryDir directory;
        // An ordinary file stands where the socket belongs, with no lock beside it. The name has
        // to match the one InstanceChannel uses.
        QFile leftover(QDir(directory.path()).filePath(QStringLiteral("seat8426.socket")));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        InstanceChannel channel(directory.path());
        channel.start(std::nullopt);
        QVERIFY(channel.isPrimary());
        QLocalSocket probe;
        // Connecting proves that the path is now a listening socket, which an existence check
        // could not tell from the leftover file.
        probe.connectToServer(channel.socketPath());
        QVERIFY(probe.waitForConnected(5000));
    }

    void badInputIsDropped_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("garbage line") << QByteArray("\x01\x02\xff garbage\n");
        QTest::newRow("other scheme") << QByteArray("OPEN file:///etc/passwd\n");
        // No line end ever comes, so the drop cannot depend on having read a complete line.
        QTest::newRow("no line end, too long") << QByteArray(8000, 'x');
        QTest::newRow("line too long") << QByteArray("OPEN seat8426://open/") + QByteArray(5000, 'a') + '\n';
        QTest::newRow("NUL bytes") << QByteArray(64, '\0') + '\n';
    }

    void badInputIsDropped() {
        QFETCH(QByteArray, payload);
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);

        QLocalSocket client;
        client.connectToServer(first.socketPath());
        QVERIFY(client.waitForConnected(5000));
        client.write(payload);
        // The instance may hang up before the payload is fully written, so a failed wait is
        // accepted if the connection is no longer up.
        QVERIFY(client.waitForBytesWritten(5000) || client.state() != QLocalSocket::ConnectedState);
        // The instance hangs up without an answer.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
        // "OK" is the answer that tells a forwarder its link was taken, so refused input must not
        // get it.
        QVERIFY(!client.readAll().contains("OK"));
        QCOMPARE(received.size(), 0);

        // And still serves the next start.
        InstanceChannel second(directory.path());
        QSignalSpy forwarded(&second, &InstanceChannel::forwarded);
        second.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QTRY_COMPARE(forwarded.size(), 1);
        QCOMPARE(received.size(), 1);
    }

    void oneMessagePerConnection() {
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        QLocalSocket client;
        client.connectToServer(first.socketPath());
        QVERIFY(client.waitForConnected(5000));
        // Both lines go out in one write, so the second may already be in the instance's buffer
        // when the first is handled.
        client.write("OPEN seat8426://open/K9\nOPEN seat8426://open/Q7\n");
        QTRY_COMPARE(received.size(), 1);
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(client.readAll(), QByteArray("OK\n"));
        // Checked again after the hang-up, when a second message would have shown. The single "OK"
        // above likewise answers the first line alone.
        QCOMPARE(received.size(), 1);
    }

    void silentClientIsDropped() {
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        // Shortened so that the drop comes quickly; the 15 s wait below leaves room for a slow
        // machine.
        first.setClientTimeout(300ms);
        first.start(std::nullopt);
        QLocalSocket client;
        client.connectToServer(first.socketPath());
        QVERIFY(client.waitForConnected(5000));
        // Part of a line without its end: having sent some bytes does not save a client that never
        // completes its request.
        client.write("OPEN seat8426");
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 15000);
    }

    // Peers that connect and say nothing cannot lock a later start out.
    void silentPeersDoNotLockOutAStart() {
        QTemporaryDir directory;
        InstanceChannel first(directory.path());
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        // Owns the sockets and so keeps the connections open until the test ends, while the later
        // start competes with them.
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // Goes 8 past maxClients, so the instance is at its limit when the real start arrives.
        for (int i = 0; i < InstanceChannel::maxClients + 8; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            silent.back()->connectToServer(first.socketPath());
            QVERIFY(silent.back()->waitForConnected(5000));
            // Lets the instance accept this connection before the next one is made; otherwise they
            // would pile up in the listen queue.
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();

        InstanceChannel second(directory.path());
        QSignalSpy forwarded(&second, &InstanceChannel::forwarded);
        QSignalSpy failed(&second, &InstanceChannel::failed);
        second.start(QUrl(QStringLiteral("seat8426://open/K9")));
        // Waits for either outcome, so a failure ends the wait at once; the next line then tells
        // which of the two it was.
        QTRY_COMPARE_WITH_TIMEOUT(forwarded.size() + failed.size(), 1, 10000);
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(received.size(), 1);
    }

    // A forwarder tries again while the instance hangs up on it, and gives up in time, saying why.
    void forwarderRetriesThenSaysWhy_data() {
        QTest::addColumn<int>("hangUps"); // connections the instance drops unanswered; -1: all
        QTest::addColumn<bool>("taken");
        QTest::newRow("two dropped, then taken") << 2 << true;
        QTest::newRow("never answered") << -1 << false;
        // With -2 the server below never listens. The lock is held but there is no socket, as if
        // the instance had not opened it.
        QTest::newRow("nobody listens") << -2 << false;
    }
    void forwarderRetriesThenSaysWhy() {
        QFETCH(int, hangUps);
        QFETCH(bool, taken);
        QTemporaryDir directory;
        QLockFile lock(QDir(directory.path()).filePath(QStringLiteral("seat8426.lock")));
        // Holding the lock makes the forwarder see a running instance, whose part the plain
        // QLocalServer below then plays.
        QVERIFY(lock.tryLock(0));
        QLocalServer instance;
        if (hangUps != -2)
            QVERIFY(instance.listen(QDir(directory.path()).filePath(QStringLiteral("seat8426.socket"))));
        // Each failed try says why once, and reads nothing from a connection never made.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QLocalSocket")));
        int connections = 0;
        connect(&instance, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* peer = instance.nextPendingConnection()) {
                ++connections;
                // With hangUps at 2, connections 1 and 2 are dropped and the third is served,
                // which gives the hangUps + 1 expected below. A negative value drops each
                // connection.
                if (hangUps < 0 || connections <= hangUps) {
                    // Closes at once without an answer, which the forwarder has to treat as a
                    // failed try and not as a delivery.
                    peer->abort();
                    peer->deleteLater();
                    continue;
                }
                // The peer is its own context object, so the handler goes away together with the
                // socket it captures.
                connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                    if (peer->readAll().endsWith('\n'))
                        peer->write("OK\n");
                });
            }
        });

        InstanceChannel forwarder(directory.path());
        // The generous time leaves room for the retries when the link is taken in the end. The 500
        // ms otherwise keeps the failing rows short and reappears in the message checked below.
        forwarder.setClientTimeout(taken ? 10s : 500ms);
        QSignalSpy forwarded(&forwarder, &InstanceChannel::forwarded);
        QSignalSpy failed(&forwarder, &InstanceChannel::failed);
        forwarder.start(QUrl(QStringLiteral("seat8426://open/K9")));
        QTRY_COMPARE_WITH_TIMEOUT(forwarded.size() + failed.size(), 1, 15000);
        QCOMPARE(forwarded.size(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(connections, hangUps + 1);
        } else {
            // More than one connection proves that the forwarder tried again before giving up;
            // with nobody listening, none can have been made.
            QVERIFY(hangUps == -2 ? connections == 0 : connections > 1);
            const QString reason = failed.at(0).at(0).toString();
            // Compares just the beginning, so the text may go on with details that differ between
            // the two failing rows.
            QVERIFY2(reason.startsWith(
                         QStringLiteral("seat8426 is running but did not take the link within 500 ms")),
                     qPrintable(reason));
        }
    }

    // The built seat8426, started as a second process, hands its link to this one.
    void secondProcessForwards() {
        InstanceChannel first; // the user's runtime directory, as the app uses
        QSignalSpy received(&first, &InstanceChannel::received);
        first.start(std::nullopt);
        // The test needs the runtime directory to itself: if another instance held it, this
        // channel would forward instead of receiving.
        QVERIFY(first.isPrimary());
        QCOMPARE(QFileInfo(first.socketPath()).path(), qEnvironmentVariable("XDG_RUNTIME_DIR"));

        for (const QString& link :
             {QStringLiteral("seat8426://open/K9"), QStringLiteral("https://cs.example/c/8426lun/?a=Q7")}) {
            QProcess second;
            second.setProcessEnvironment(QProcessEnvironment::systemEnvironment()); // same XDG_RUNTIME_DIR
            // Waited for from the event loop: this process has to answer meanwhile.
            QSignalSpy finished(&second, &QProcess::finished);
            second.start(appBinary(), {link});
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            // Checked before the exit code, which is meaningful only after a normal exit.
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        }
        QTRY_COMPARE(received.size(), 2);
        // The order is fixed, because the second process is started after the first has finished.
        QCOMPARE(receivedUrl(received, 0), std::optional<QUrl>(QUrl(QStringLiteral("seat8426://open/K9"))));
        QCOMPARE(receivedUrl(received, 1),
                 std::optional<QUrl>(QUrl(QStringLiteral("https://cs.example/c/8426lun/?a=Q7"))));
    }
};

// The moc include below has to come after the class, as the generated code needs its full
// definition.
SEAT_TEST_MAIN(TestInstance)
#include "tst_instance.moc"
