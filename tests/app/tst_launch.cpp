// The window of a launch link opens on its conversation: the history is in
// the first frame, and a service that does not answer keeps no window back.
#include "AppFixture.h"

#include <ChatFixture.h>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/NotificationSwitch.h>
#include <service/SeatLink.h>
#include <toolkit/NavigationController.h>
#include <toolkit/TableView.h>

namespace {

// Null when the controller on top is not a conversation, so callers must check before use.
ChatViewController* shownChat(const AppDelegate& delegate) {
    return qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
}

// The rows of the list at the first paint of its rows' area on screen, or -1
// before one: a window may draw itself off screen while it waits.
class FirstPaint : public QObject {
public:
    // The filter sits on the application because the table to watch may not exist yet. Create it
    // before didFinishLaunching, or the first paint could slip by.
    explicit FirstPaint(const AppDelegate& delegate)
        : m_delegate(delegate) {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }

    // Zero is a real result, an empty list on screen, so "not painted yet" needs a value of its
    // own.
    int rows = -1;
    // Taken together with rows, so both describe the same frame.
    QString status;

    // A filter runs before the widget handles the event, so this reads the state about to be
    // drawn. It returns false to let the painting go ahead.
    bool eventFilter(QObject* watched, QEvent* event) override {
        ChatViewController* chat = event->type() == QEvent::Paint ? shownChat(m_delegate) : nullptr;
        // Once rows is set, later paints no longer change it.
        if (rows < 0 && chat && chat->table() && watched == chat->table()->viewport() &&
            chat->table()->viewport()->isVisible()) {
            rows = chat->table()->numberOfRows();
            status = chat->statusLabel()->text();
        }
        return false;
    }

private:
    const AppDelegate& m_delegate;
};

const std::optional<ChatAPI::SeatLink> launchK9 =
    ChatAPI::readSeatLink(QUrl(QStringLiteral("seat8426://open/k9")));

} // namespace

class TestLaunch : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<ChatFixture> f;

private Q_SLOTS:
    void initTestCase() { apptest::useAppNames(); }
    // Each test gets its own server, and the cleared preferences and histories keep it from
    // picking up an earlier test's session.
    void init() {
        f = std::make_unique<ChatFixture>();
        apptest::preferences().clear();
        apptest::forgetHistories();
    }
    void cleanup() { f.reset(); }

    void opensOnTheHistory() {
        // An earlier visit left a history with this installation's session.
        qsizetype history = 0;
        {
            auto earlier = f->live();
            for (const QString& text : {QStringLiteral("您好"), QStringLiteral("订单已发出")})
                QVERIFY(f->server->agentSay(earlier->sessionId(), text).has_value());
            // Waiting for the second text to be the last one makes sure the history is whole
            // before it is counted.
            QTRY_VERIFY_WITH_TIMEOUT(!earlier->messages().isEmpty() &&
                                         earlier->messages().constLast().text == QStringLiteral("订单已发出"),
                                     10000);
            history = earlier->messages().size();
        }

        AppDelegate delegate(*f->client, m_drafts, m_notifications);
        FirstPaint first(delegate);
        delegate.didFinishLaunching(launchK9);
        // The launch call returns with the window still hidden; it appears only later, from the
        // event loop.
        QVERIFY(!delegate.window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(delegate.window()->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(first.rows >= 0, 10000);
        // A frame painted before the history was loaded would give 0 here.
        QCOMPARE(first.rows, history);
        QCOMPARE(first.status, QStringLiteral("代号 k9 · 实时已连接"));
    }

    void aSilentServiceKeepsNoWindowBack() {
        seatserver::FaultAnswer late;
        // Longer than the 10 s waits below, so the answer cannot arrive while the test is looking.
        late.delay = 60s;
        f->server->failNext(seatserver::Route::StartSession, 1, late);
        AppDelegate delegate(*f->client, m_drafts, m_notifications);
        FirstPaint first(delegate);
        QElapsedTimer waited;
        waited.start();
        delegate.didFinishLaunching(launchK9);
        QTRY_VERIFY_WITH_TIMEOUT(first.rows >= 0, 10000);
        // This is the lower bound: the window was held for the full limit. The 10 s wait above is
        // the upper one.
        QVERIFY(waited.elapsed() >= AppDelegate::windowHoldLimit.count());
        QCOMPARE(first.rows, 0);
        QCOMPARE(first.status, QStringLiteral("代号 k9 · 创建会话…"));
    }
};

SEAT_TEST_MAIN(TestLaunch)
#include "tst_launch.moc"
