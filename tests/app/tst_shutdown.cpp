// Quitting while the service holds its answers: the client goes with reads
// still waiting, and every one of them resumes before its destructor
// returns, cancelled. No event loop turn comes between, as at the end of
// main; nothing of the window or its conversation may be touched after it
// went (the asan preset runs this suite to show it).
#include "AppFixture.h"
#include "ChatFixture.h"

#include <QPointer>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/NotificationSwitch.h>
#include <optional>
#include <service/Request.h>
#include <service/SeatLink.h>
#include <toolkit/NavigationController.h>

namespace {

ChatViewController* shownChat(const AppDelegate& delegate) {
    return qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
}

bool cancelled(const ChatAPI::JsonResult& result) {
    return !result && result.error().code == int(QNetworkReply::OperationCanceledError);
}

// Runs what the loop still has queued, and the deletions it was asked for.
void drainTheLoop() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<AppDelegate> m_delegate; // goes before the fixture's client, or after it in a row

private Q_SLOTS:
    void initTestCase() { apptest::useAppNames(); }
    void init() {
        f = std::make_unique<ChatFixture>();
        apptest::preferences().clear();
        apptest::forgetHistories();
    }
    void cleanup() {
        m_delegate.reset();
        f.reset();
    }

    void quitWhileReadsWait_data() {
        QTest::addColumn<bool>("windowFirst"); // else the client goes while its conversation waits
        QTest::newRow("the window, then the client, as the application ends") << true;
        QTest::newRow("the client, its conversation still open") << false;
    }
    void quitWhileReadsWait() {
        QFETCH(bool, windowFirst);
        m_delegate = std::make_unique<AppDelegate>(*f->client, m_drafts, m_notifications);
        m_delegate->didFinishLaunching(ChatAPI::readSeatLink(QUrl(QStringLiteral("seat8426://open/k9"))));
        const QPointer<ChatViewController> chat = shownChat(*m_delegate);
        QVERIFY(chat);
        QVERIFY(!chat->conversation().sessionId().isEmpty() || ChatFixture::waitConnected(*chat));
        QVERIFY(f->waitForSocket(chat->conversation().sessionId()));
        const QString session = QStringLiteral("/v1/visitor/sessions/") + chat->conversation().sessionId();
        const int listedBefore = f->countRequests("GET", session);

        // The service holds its answers to the next reads: the conversation's
        // own full and delta pulls, and one more through the same client.
        f->server->delayNext(seatserver::Route::ListMessages, 3, 1h);
        QSignalSpy pulled(&chat->conversation(), &Conversation::pullFinished);
        QSignalSpy notices(&chat->conversation(), &Conversation::notice);
        (void)Access::pull(*chat, false);
        (void)Access::pull(*chat, true);
        std::optional<ChatAPI::JsonResult> other;
        ChatAPI::getJSON(*f->client, session + QStringLiteral("/messages"), Access::visitorToken(*chat))
            .then([&other](const ChatAPI::JsonResult& result) { other = result; });
        QTRY_COMPARE_WITH_TIMEOUT(f->countRequests("GET", session), listedBefore + 3, 10000);
        QCOMPARE(f->client->requestsInFlight(), 3);
        QCOMPARE(pulled.size(), 0);
        QVERIFY(!other);

        if (windowFirst) {
            // The window takes its conversation along; the pulls' answers are
            // due a turn later, which never comes before the client goes.
            m_delegate.reset();
            QVERIFY(!chat);
            QVERIFY(!other);
            f->client.reset();
        } else {
            f->client.reset();
            // The conversation heard of both pulls before the destructor returned:
            // failed, and the full one's notice is the cancellation's.
            QCOMPARE(pulled.size(), 2);
            for (const QList<QVariant>& finished : std::as_const(pulled))
                QCOMPARE(finished.at(1).toBool(), false);
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices.first().at(0).value<Conversation::ErrorKind>(),
                     Conversation::ErrorKind::Transport);
            QCOMPARE(notices.first().at(1).value<ChatAPI::Error>(), ChatAPI::Error::cancelled());
            // Its window goes next, as nothing may run on a conversation whose client is gone.
            m_delegate.reset();
            QVERIFY(!chat);
        }
        QVERIFY(other);
        QVERIFY(cancelled(*other));

        // The loop runs on: nothing left behind wakes on what went.
        drainTheLoop();
        const QWidgetList left = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(left.cbegin(), left.cend(),
                             [](const QWidget* widget) { return widget->isVisible(); }));
    }
};

SEAT_TEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
