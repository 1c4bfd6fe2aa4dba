// Agent and system messages that arrive while another window is active: a
// desktop notification (through a fake service on a private session bus),
// folded when they come close together, an unread count in the window title,
// and nothing for the visitor's own messages, a loaded history or messages
// already shown.
#include "AppFixture.h"
#include "ChatFixture.h"
#include "FakeNotifications.h"

#include <QApplication>
#include <app/AppDelegate.h>
#include <app/DesktopNotifications.h>
#include <app/Drafts.h>
#include <app/NotificationSwitch.h>
#include <app/UnreadNotifier.h>
#include <service/SeatLink.h>
#include <toolkit/NavigationController.h>

namespace {

QString busAddress;
// The seat, then the app: two seats' windows are told apart in a task bar.
const QString plainTitle = QStringLiteral("k9 — 8426客服");

ChatViewController* shownChat(const AppDelegate& delegate) {
    return qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<apptest::FakeNotifications> service;
    std::unique_ptr<QWidget> other; // the window the visitor is in meanwhile

    // The app, live on seat k9, in the background.
    std::unique_ptr<AppDelegate> launchInBackground() {
        auto delegate = std::make_unique<AppDelegate>(*f->client, m_drafts, m_notifications);
        delegate->didFinishLaunching(ChatAPI::readSeatLink(QUrl(QStringLiteral("seat8426://open/k9"))));
        ChatViewController* chat = shownChat(*delegate);
        if (!ChatFixture::waitConnected(*chat) || !f->waitForSocket(chat->conversation().sessionId()))
            qFatal("the conversation did not go live");
        other->activateWindow();
        if (!QTest::qWaitForWindowActive(other.get()))
            qFatal("the other window did not become active");
        return delegate;
    }

    void agentSays(const ChatViewController& chat, const QString& text) {
        QSignalSpy arrived(&chat.conversation(), &Conversation::arrived);
        QVERIFY(f->server->agentSay(chat.conversation().sessionId(), text));
        QVERIFY(arrived.wait(10000));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!busAddress.isEmpty(), "dbus-daemon did not start");
        apptest::useAppNames();
    }
    void init() {
        f = std::make_unique<ChatFixture>();
        apptest::preferences().clear();
        apptest::forgetHistories();
        m_notifications.setOffForThisRun(false);
        service = std::make_unique<apptest::FakeNotifications>();
        QVERIFY(service->registerOn(busAddress));
        other = std::make_unique<QWidget>();
        other->resize(200, 200);
        other->show();
    }
    void cleanup() {
        other.reset();
        service->unregister();
        service.reset();
        // What is still under way fails with the server, and nothing is left.
        f->server.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void notifiesFoldsAndClears() {
        auto delegate = launchInBackground();
        ChatViewController* chat = shownChat(*delegate);
        QWidget* window = delegate->window();

        agentSays(*chat, QStringLiteral("您好，请问有什么可以帮您？"));
        QTRY_COMPARE(service->shown.size(), 1);
        const auto first = service->shown.constFirst();
        QCOMPARE(first.summary, chat->title());
        QCOMPARE(first.body, QStringLiteral("您好，请问有什么可以帮您？"));
        QCOMPARE(first.replacesId, 0u);
        QVERIFY(first.actions.contains(QStringLiteral("default")));
        QCOMPARE(window->windowTitle(), QStringLiteral("(1) ") + plainTitle);

        // A second one soon after replaces the first, with the count.
        agentSays(*chat, QStringLiteral("订单已发货"));
        QTRY_COMPARE(service->shown.size(), 2);
        QCOMPARE(service->shown.at(1).replacesId, first.id);
        QCOMPARE(service->shown.at(1).body, QStringLiteral("2 条新消息：订单已发货"));
        QCOMPARE(window->windowTitle(), QStringLiteral("(2) ") + plainTitle);

        // The visitor's own message, by the send's answer and the socket: nothing.
        QSignalSpy sent(&chat->conversation(), &Conversation::sendFinished);
        chat->input()->setText(QStringLiteral("谢谢"));
        chat->sendTapped();
        QVERIFY(sent.wait(10000));
        // A poll that brings only what is shown: nothing either.
        QSignalSpy polled(&chat->conversation(), &Conversation::pullFinished);
        QVERIFY(polled.wait(10000));
        QCOMPARE(service->shown.size(), 2);
        QCOMPARE(window->windowTitle(), QStringLiteral("(2) ") + plainTitle);

        // Coming back clears the count and takes the notification away.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(window->windowTitle(), plainTitle);
        QTRY_COMPARE(service->closed, QList<uint>{first.id});

        // While the window is active, nothing.
        agentSays(*chat, QStringLiteral("还在吗"));
        QTest::qWait(200);
        QCOMPARE(service->shown.size(), 2);
        QCOMPARE(window->windowTitle(), plainTitle);
    }

    void clickRaisesTheWindow() {
        auto delegate = launchInBackground();
        agentSays(*shownChat(*delegate), QStringLiteral("在的"));
        QTRY_COMPARE(service->shown.size(), 1);
        service->click(service->shown.constFirst().id);
        QVERIFY(QTest::qWaitForWindowActive(delegate->window()));
        QCOMPARE(delegate->window()->windowTitle(), plainTitle);
    }

    // The token comes before the click it belongs to, and serves that click only.
    void clickCarriesTheActivationToken() {
        DesktopNotifications notifications;
        QSignalSpy shown(&notifications, &DesktopNotifications::shown);
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);
        notifications.notify(0, QStringLiteral("客服一"), QStringLiteral("在的"));
        QVERIFY(shown.wait(5000));
        const uint id = shown.at(0).at(0).toUInt();
        service->click(id, QStringLiteral("compositor-token-7"));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.at(0).at(0).toUInt(), id);
        QCOMPARE(activated.at(0).at(1).toByteArray(), QByteArrayLiteral("compositor-token-7"));
        service->click(id);
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.at(1).at(1).toByteArray(), QByteArray());
    }

    void historyIsNotNews() {
        QString session;
        {
            auto delegate = launchInBackground();
            session = shownChat(*delegate)->conversation().sessionId();
        }
        QVERIFY(f->server->agentSay(session, QStringLiteral("早先的留言")));
        // The next start resumes the session and loads the message as history.
        auto delegate = launchInBackground();
        QCOMPARE(shownChat(*delegate)->conversation().sessionId(), session);
        QCOMPARE(shownChat(*delegate)->conversation().messages().size(), 1);
        QTest::qWait(200);
        QVERIFY(service->shown.isEmpty());
        QCOMPARE(delegate->window()->windowTitle(), plainTitle);
    }

    void switchedOff_data() {
        QTest::addColumn<bool>("bySetting"); // else by --no-notifications
        QTest::newRow("setting") << true;
        QTest::newRow("command line") << false;
    }
    void switchedOff() {
        QFETCH(bool, bySetting);
        if (bySetting)
            apptest::preferences().setValue(UnreadNotifier::settingKey(), false);
        else
            m_notifications.setOffForThisRun(true);
        auto delegate = launchInBackground();
        agentSays(*shownChat(*delegate), QStringLiteral("在的"));
        QTest::qWait(200);
        QVERIFY(service->shown.isEmpty());
        // The quiet count in the title stays.
        QCOMPARE(delegate->window()->windowTitle(), QStringLiteral("(1) ") + plainTitle);
    }

    void withoutAServiceCarriesOn() {
        service->unregister();
        auto delegate = launchInBackground();
        ChatViewController* chat = shownChat(*delegate);
        agentSays(*chat, QStringLiteral("在的"));
        agentSays(*chat, QStringLiteral("请讲"));
        QCOMPARE(delegate->window()->windowTitle(), QStringLiteral("(2) ") + plainTitle);
        QVERIFY(!chat->presentedViewController());
        QCOMPARE(chat->conversation().messages().size(), 2);
    }

    void bodyIsPlainAndShort_data() {
        QTest::addColumn<bool>("markup"); // the service reads markup in bodies
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        const QString tags = QStringLiteral("<b>A&B</b> <a href=\"x\">链接</a>");
        QTest::newRow("markup read")
            << true << tags
            << QStringLiteral("&lt;b&gt;A&amp;B&lt;/b&gt; &lt;a href=&quot;x&quot;&gt;链接&lt;/a&gt;");
        QTest::newRow("markup not read") << false << tags << tags;
        QTest::newRow("long") << false << QString(200, u'长') << QString(120, u'长') + u'…';
        QTest::newRow("lines") << false << QStringLiteral("第一行\n\n第二行")
                               << QStringLiteral("第一行 第二行");
        // An emoji is two UTF-16 units; it is never cut in half.
        QTest::newRow("emoji at the cut")
            << false << QString(119, u'a') + QStringLiteral("😀😀") << QString(119, u'a') + u'…';
    }
    void bodyIsPlainAndShort() {
        QFETCH(bool, markup);
        QFETCH(QString, text);
        QFETCH(QString, body);
        if (markup)
            service->capabilities << QStringLiteral("body-markup");
        auto delegate = launchInBackground();
        agentSays(*shownChat(*delegate), text);
        QTRY_COMPARE(service->shown.size(), 1);
        QCOMPARE(service->shown.constFirst().body, body);
    }
};

int main(int argc, char** argv) {
    ::testing::prepareHermeticEnvironment();
    // Before anything opens the session bus.
    apptest::PrivateBus bus;
    busAddress = bus.start();
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestNotifications tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_notifications.moc"
