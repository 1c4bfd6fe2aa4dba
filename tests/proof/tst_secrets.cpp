// Nothing secret reaches the log: a live conversation (connect, send, receive,
// socket events), link routing and the single-instance hand-over run with
// every logging category switched on, and the visitor token, the device
// fingerprint and the message texts appear in none of what Qt logs, from any
// category: the client's own seat8426.*, Qt's and the in-process server's.
#include "ChatFixture.h"

#include <QMap>
#include <QMutex>
#include <QUrl>
#include <QUuid>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/InstanceChannel.h>
#include <app/NotificationSwitch.h>
#include <service/Session.h>

namespace {

struct Line {
    QString category;
    QString text;
};

QMutex logMutex;
QList<Line> captured;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        const QMutexLocker lock(&logMutex);
        captured.append({QString::fromUtf8(context.category ? context.category : "default"), message});
    }
    // Warnings and worse still reach the test log; the flood of debug lines does not.
    if (type != QtDebugMsg && type != QtInfoMsg && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;

private Q_SLOTS:
    // Installed here, after the test log put its own handler in place.
    void initTestCase() { previousHandler = qInstallMessageHandler(capture); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void liveConversationLogsNoSecret() {
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        const QString visitorText = QStringLiteral("访客机密") + tag;
        const QString agentText = QStringLiteral("坐席机密") + tag;
        const QString pushedText = QStringLiteral("推送机密") + tag;
        QString token;
        QString deviceFp;
        auto f = std::make_unique<ChatFixture>();
        {
            auto chat = f->showLive(QStringLiteral("k9"), std::chrono::milliseconds(200));
            const Conversation& conversation = chat->conversation();
            token = Access::visitorToken(*chat);
            QVERIFY(!token.isEmpty());

            QSignalSpy sent(&chat->conversation(), &Conversation::sendFinished);
            chat->input()->setText(visitorText);
            chat->sendTapped();
            QVERIFY(sent.wait(10000));
            QVERIFY(sent.first().first().toBool());

            // By socket event, by an event the client answers, by a frame that makes it poll.
            QVERIFY(f->server->agentSay(conversation.sessionId(), agentText));
            QVERIFY(f->server->pushEvent(conversation.sessionId(), QStringLiteral("ping")) > 0);
            QVERIFY(f->server->pushText(conversation.sessionId(), QStringLiteral("not json")) > 0);
            QSignalSpy pong(f->server.get(), &seatserver::Server::textFrameReceived);
            QVERIFY(pong.wait(10000));
            QVERIFY(f->server->agentSay(conversation.sessionId(), pushedText));
            QTRY_COMPARE(conversation.messages().size(), 3);
            QSignalSpy polled(&chat->conversation(), &Conversation::pullFinished);
            QVERIFY(polled.wait(10000));
            QVERIFY(f->server->closeSession(conversation.sessionId()));
            QTRY_VERIFY(conversation.isClosed());

            AppDelegate delegate(*f->client, m_drafts, m_notifications);
            delegate.didFinishLaunching();
            delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/k9")));
            QTemporaryDir runtime;
            InstanceChannel running(runtime.path());
            InstanceChannel later(runtime.path());
            QSignalSpy forwarded(&later, &InstanceChannel::forwarded);
            running.start(std::nullopt);
            later.start(QUrl(QStringLiteral("seat8426://open/k9")));
            QVERIFY(forwarded.wait(10000));
        }
        deviceFp = f->client->deviceFp();
        // What is still under way fails with the server, and nothing is left.
        f->server.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();

        QList<Line> lines;
        {
            const QMutexLocker lock(&logMutex);
            lines = captured;
        }
        // The switch took: Qt's own categories did speak, and so did each of the client's.
        QVERIFY2(lines.size() > 0, "nothing was logged: the logging rules did not take effect");
        QSet<QString> categories;
        for (const Line& line : std::as_const(lines))
            categories.insert(line.category);
        for (const char* own : {"seat8426.connect", "seat8426.sync", "seat8426.realtime", "seat8426.send",
                                "seat8426.routing", "seat8426.instance"})
            QVERIFY2(categories.contains(QLatin1String(own)), own);
        const QStringList secrets{token,     QString::fromLatin1(QUrl::toPercentEncoding(token)),
                                  deviceFp,  visitorText,
                                  agentText, pushedText,
                                  tag};
        // Lines by the category that logged them.
        QMap<QString, QStringList> leaks;
        for (const Line& line : std::as_const(lines))
            for (const QString& secret : secrets)
                if (line.text.contains(secret)) {
                    leaks[line.category] << line.text.left(200);
                    break;
                }
        QStringList summary;
        for (auto it = leaks.cbegin(); it != leaks.cend(); ++it)
            summary
                << QStringLiteral("%1 (%2 lines), e.g. %3").arg(it.key()).arg(it->size()).arg(it->first());
        if (!summary.isEmpty())
            qWarning("log lines with a secret, by category:\n%s", qPrintable(summary.join(u'\n')));
        QVERIFY2(leaks.isEmpty(),
                 qPrintable(QStringLiteral("secrets logged by: ") + leaks.keys().join(u' ')));
        qInfo("%d log lines, none with a secret", int(lines.size()));
    }
};

// Every category on, before the application reads the rules.
int main(int argc, char** argv) {
    ::testing::prepareHermeticEnvironment();
    qputenv("QT_LOGGING_RULES", "*=true");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSecrets tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_secrets.moc"
