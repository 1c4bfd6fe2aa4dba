// A launch link's conversation opened on a worker before the conversation
// exists, and taken by its first connect.
#include "ServerFixture.h"

#include <QSignalSpy>
#include <QThread>
#include <TestMain.h>
#include <atomic>
#include <conversation/Conversation.h>
#include <conversation/HeadStart.h>

namespace {

QStringList texts(const QList<ChatAPI::Message>& messages) {
    QStringList out;
    for (const ChatAPI::Message& m : messages)
        out << m.text;
    return out;
}

// An opening already there is taken inside start().
bool connected(Conversation& c) {
    QSignalSpy finished(&c, &Conversation::connectFinished);
    c.start();
    return (!finished.isEmpty() || finished.wait(10000)) && finished.first().first().toBool();
}

} // namespace

class TestHeadStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The worker can run once per process: the whole story is one case.
    void aLaunchSeatIsOpenedAhead() {
        ServerFixture f;
        const auto sessions = [&f] {
            return f.countRequests("POST", QStringLiteral("/v1/visitor/sessions"));
        };
        const auto listings = [&f] {
            return f.countRequests("GET", QStringLiteral("/v1/visitor/sessions/"),
                                   QStringLiteral("/messages"));
        };

        // An earlier visit left a history with this installation's session.
        QString sessionId;
        {
            Conversation earlier(QStringLiteral("k9"), QStringLiteral("客服一"));
            earlier.setPollInterval(1h);
            QVERIFY(connected(earlier));
            sessionId = earlier.sessionId();
            for (const QString& text : {QStringLiteral("您好"), QStringLiteral("订单已发出")})
                QVERIFY(f.server->agentSay(sessionId, text).has_value());
        }
        QCOMPARE(sessions(), 1);
        QCOMPARE(listings(), 1);

        std::atomic<bool> trustedOnWorker = false;
        HeadStart::prepare([&trustedOnWorker] {
            trustedOnWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
            return HeadStart::Trusted{};
        });
        // Nothing is asked before a seat is given.
        QVERIFY(QTest::qWaitFor([&trustedOnWorker] { return trustedOnWorker.load(); }, 10000));
        QCOMPARE(sessions(), 1);

        const QFuture<HeadStart::Trusted> trusted = HeadStart::begin(QStringLiteral("k9"));
        QVERIFY(trusted.isValid());
        QVERIFY(HeadStart::begin(QStringLiteral("k9")).isCanceled()); // once only
        // The session is resumed and its history listed with no conversation there yet.
        QTRY_COMPARE_WITH_TIMEOUT(listings(), 2, 10000);
        QCOMPARE(sessions(), 2);
        QVERIFY(trusted.isFinished() && trusted.result().has_value());

        // Another seat's conversation does not take it.
        QVERIFY(!HeadStart::take(QStringLiteral("night"), this, [](HeadStart::Opening) {}));

        Conversation launched(QStringLiteral("k9"), QStringLiteral("客服一"));
        launched.setPollInterval(1h);
        QSignalSpy status(&launched, &Conversation::statusChanged);
        QVERIFY(connected(launched));
        QCOMPARE(launched.sessionId(), sessionId);
        QCOMPARE(texts(launched.messages()).mid(texts(launched.messages()).size() - 2),
                 (QStringList{QStringLiteral("您好"), QStringLiteral("订单已发出")}));
        QVERIFY(f.waitForSocket(launched.sessionId()));
        QCOMPARE(launched.status(), QStringLiteral("代号 k9 · 实时已连接"));
        // It asked nothing itself.
        QCOMPARE(sessions(), 2);
        QCOMPARE(listings(), 2);

        // Only the first connect takes it: a later one asks the service itself.
        Conversation later(QStringLiteral("k9"), QStringLiteral("客服一"));
        later.setPollInterval(1h);
        QVERIFY(connected(later));
        QCOMPARE(sessions(), 3);
        QCOMPARE(listings(), 3);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestHeadStart)
#include "tst_headstart.moc"
