// Seat links reaching a conversation: the launch URL, a link that a later
// start hands over, the stored code and the clipboard.
#include "AppFixture.h"
#include "TestMain.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/EntryViewController.h>
#include <app/NotificationSwitch.h>
#include <screens/ChatViewController.h>
#include <screens/StatusText.h>
#include <service/Config.h>
#include <service/SeatLink.h>
#include <toolkit/NavigationController.h>

using testing::json;

namespace {

// The seats of these tests: a duplicate code, and a code that a URL normalises to.
const char* const seatsJson = "[{'code':'K9','name':'客服小李'},{'code':'vip-1','name':'VIP'},"
                              "{'code':'k-9','name':'second'},{'code':'mailto k9','name':'Mail'}]";

// "" for no stored code, else the text stored.
QString storedCode() {
    const QVariant value = apptest::preferences().value(EntryViewController::agentCodeKey());
    // A missing key gives an invalid QVariant and so a null string. QString's equality treats null
    // and empty alike, so an expected value of either kind matches when nothing is stored.
    return value.isValid() ? value.toString() : QString();
}

// "entry" or "entry, chat(CODE, NAME)".
QString describeStack(const AppDelegate& delegate) {
    // The list runs from the bottom of the stack to the top, so the entry screen comes first and
    // the visible conversation last. A screen of another kind becomes "?" rather than being left
    // out, so an unexpected push fails the comparison.
    const QList<toolkit::ViewController*> stack = delegate.navigationController()->viewControllers();
    QStringList parts;
    for (toolkit::ViewController* controller : stack) {
        if (controller == delegate.entry())
            parts << QStringLiteral("entry");
        else if (auto* chat = qobject_cast<ChatViewController*>(controller))
            parts << QStringLiteral("chat(%1, %2)")
                         .arg(chat->conversation().agentCode(), chat->conversation().seatName());
        else
            parts << QStringLiteral("?");
    }
    return parts.join(QStringLiteral(", "));
}

// A launch link as the start reads it, once.
std::optional<ChatAPI::SeatLink> launchLink(const QString& url) {
    // The result is empty when the URL names no seat link. The launch then gets no link at all,
    // and the row sees the same result as a plain start.
    return ChatAPI::readSeatLink(QUrl(url));
}

// Lets the entry screen's appearance check run (it looks one event-loop turn later).
void afterAppearance() {
    // This delivers what is already posted without waiting for timers, sockets or window
    // activation, which is why tests that need the focus wait for it separately.
    QCoreApplication::sendPostedEvents();
}

} // namespace

// Each test builds its own AppDelegate on the stack over the shared client, drafts and
// notification switch, which outlive it. The stored code and the clipboard are global to the
// process, so init() empties both and the tests never depend on the order they run in.
class TestRouting : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        // Nothing answers behind this client, so no conversation here gets past connecting. The
        // tests judge the screens and the stored code, which change without an answer from the
        // service.
        m_client = apptest::closedLoopbackClient();
        apptest::writeSeatsFile(json(seatsJson));
    }

    // Qt Test calls this before each data row as well as before each plain test. The web link row
    // leaves "z7" stored, for example, and without the removal the next row, whose launch URL has
    // no code, would open z7 instead of staying on the entry screen.
    void init() {
        apptest::preferences().remove(EntryViewController::agentCodeKey());
        // clipboardWaitsForTheFocus leaves a seat link behind, and the test after it counts on
        // finding an empty clipboard at its first focus.
        QGuiApplication::clipboard()->clear();
    }

    void routes_data() {
        QTest::addColumn<QString>("stored");    // preset stored code; null for none
        QTest::addColumn<QString>("clipboard"); // clipboard text
        QTest::addColumn<QString>("launch");    // launch URL; empty for none
        // "forward [LINK]": a later start hands its link, or none, over
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("stack");
        // Codes are expected in their normalised form, with letters lowered and punctuation and
        // spaces dropped: "K9" and "k-9" both become "k9", and " AB-12 " becomes "ab12".
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<int>("animated"); // -1: not observable in this row

        // The null string matters in the first column, where routes() tells "nothing stored" by
        // isNull(). In the clipboard and launch columns it just counts as empty.
        const QString none;
        const QString entryOnly = QStringLiteral("entry");

        QTest::newRow("launch without a URL")
            << none << none << none << QStringList{} << entryOnly << none << -1;
        // The code stands in the path here. It normalises to "k9", which two listed seats share,
        // and the first of them gives the name.
        QTest::newRow("launch URL") << none << none << QStringLiteral("seat8426://open/K9") << QStringList{}
                                    << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9")
                                    << 0;
        // A launch link's window opens on the conversation: nothing slides in.
        QTest::newRow("launch web link, unlisted code")
            << none << none << QStringLiteral("https://cs.example/c/8426lun/?a=Z-7") << QStringList{}
            << QStringLiteral("entry, chat(z7, z7)") << QStringLiteral("z7") << 0;
        // The scheme is right but the host is not "open", so the path is not taken for a code.
        QTest::newRow("launch URL without a code") << none << none << QStringLiteral("seat8426://other/K9")
                                                   << QStringList{} << entryOnly << none << -1;
        // What the command line lets through but names no seat link is ignored.
        QTest::newRow("launch text that is not a link")
            << none << none << QStringLiteral("K9") << QStringList{} << entryOnly << none << -1;
        // Path and query are those of a web link that does open a seat, so the scheme alone
        // decides this row.
        QTest::newRow("launch link of another scheme")
            << none << none << QStringLiteral("ftp://cs.example/c/8426lun/?a=K9") << QStringList{}
            << entryOnly << none << -1;
        // The link's code replaces the stored one: "VIP-1" becomes "vip1", finds the seat named
        // VIP and overwrites "q7". The seat scheme takes its code from the query as well as from
        // the path.
        QTest::newRow("launch URL over a stored code")
            << QStringLiteral("q7") << none << QStringLiteral("seat8426://open?a=VIP-1") << QStringList{}
            << QStringLiteral("entry, chat(vip1, VIP)") << QStringLiteral("vip1") << -1;
        // The entry screen is already on show when the link arrives, so the conversation slides
        // in, unlike one opened by a launch link.
        QTest::newRow("forwarded link")
            << none << none << none << QStringList{QStringLiteral("forward seat8426://open/K9")}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 1;
        // A lone "-" normalises to nothing, so there is no code to open or to store.
        QTest::newRow("forwarded link with an empty code")
            << none << none << none << QStringList{QStringLiteral("forward seat8426://open/-/")} << entryOnly
            << none << -1;
        QTest::newRow("forwarded link with a blank a")
            << none << none << none << QStringList{QStringLiteral("forward seat8426://open?a=%20")}
            << entryOnly << none << -1;
        QTest::newRow("forwarded link without a code")
            << none << none << none << QStringList{QStringLiteral("forward seat8426://open")} << entryOnly
            << none << -1;
        // The second conversation takes the place of the first instead of going on top of it, so
        // the stack stays two deep. An unlisted code such as "q7" also serves as the seat's name.
        QTest::newRow("two links in a row")
            << none << none << none
            << QStringList{QStringLiteral("forward seat8426://open/K9"),
                           QStringLiteral("forward seat8426://open?a=Q-7")}
            << QStringLiteral("entry, chat(q7, q7)") << QStringLiteral("q7") << -1;
        // Scheme and host compare without regard to case, and "k-9" normalises to "k9", so both
        // links name the same seat. The row checks that one conversation is left, not whether it
        // is the first one or a new one.
        QTest::newRow("the same link twice")
            << none << none << none
            << QStringList{QStringLiteral("forward seat8426://open/K9"),
                           QStringLiteral("forward SEAT8426://OPEN/k-9")}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << -1;
        QTest::newRow("forwarded web link")
            << none << none << none
            << QStringList{QStringLiteral("forward https://cs.example/c/8426lun/?a=vip-1")}
            << QStringLiteral("entry, chat(vip1, VIP)") << QStringLiteral("vip1") << 1;
        // A web link carries its code in the query item "a". A last path segment that looks like a
        // code is not read, though the same segment would count under the seat scheme.
        QTest::newRow("forwarded web link without a code")
            << none << none << none << QStringList{QStringLiteral("forward https://cs.example/c/8426lun/K9")}
            << entryOnly << none << -1;
        QTest::newRow("forwarded link of another scheme")
            << none << none << none << QStringList{QStringLiteral("forward ftp://cs.example/c/8426lun/?a=K9")}
            << entryOnly << none << -1;
        QTest::newRow("a later start without a link")
            << none << none << none << QStringList{QStringLiteral("forward")} << entryOnly << none << -1;
        // Opening a stored code also rewrites it: the text with spaces, capitals and a dash is
        // replaced by "ab12".
        QTest::newRow("stored code") << QStringLiteral(" AB-12 ") << none << none << QStringList{}
                                     << QStringLiteral("entry, chat(ab12, ab12)") << QStringLiteral("ab12")
                                     << 0;
        QTest::newRow("stored listed code")
            << QStringLiteral("K9") << none << none << QStringList{}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 0;
        // The two sources name different seats, so the stack shows which of them was used.
        QTest::newRow("stored code beats the clipboard")
            << QStringLiteral("q7") << QStringLiteral("seat8426://open/K9") << none << QStringList{}
            << QStringLiteral("entry, chat(q7, q7)") << QStringLiteral("q7") << 0;
        // The text normalises to nothing and counts as no code, yet it stays in the preferences as
        // it was, since no conversation opened to overwrite it.
        QTest::newRow("stored code of only punctuation, empty clipboard")
            << QStringLiteral(" -- ") << none << none << QStringList{} << entryOnly << QStringLiteral(" -- ")
            << -1;
        // An unusable stored code does not block the clipboard: the search goes on, finds "K9" in
        // the seat list and stores that in its place.
        QTest::newRow("stored code of only punctuation, listed code on the clipboard")
            << QStringLiteral("--") << QStringLiteral("K9") << none << QStringList{}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 0;
        // A link may name a seat that is not listed. A bare code on the clipboard may not, as the
        // row with "Q7" shows, so that ordinary copied text opens no conversation.
        QTest::newRow("clipboard link")
            << none << QStringLiteral("seat8426://open/Z-7") << none << QStringList{}
            << QStringLiteral("entry, chat(z7, z7)") << QStringLiteral("z7") << 0;
        QTest::newRow("clipboard web link")
            << none << QStringLiteral("https://cs.example/c/8426lun/?a=K9") << none << QStringList{}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 0;
        QTest::newRow("clipboard link without a scheme")
            << none << QStringLiteral("www.example.com/c/8426lun/?a=K9") << none << QStringList{}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 0;
        QTest::newRow("clipboard query alone")
            << none << QStringLiteral("?a=Z-7") << none << QStringList{}
            << QStringLiteral("entry, chat(z7, z7)") << QStringLiteral("z7") << 0;
        QTest::newRow("clipboard listed code")
            << none << QStringLiteral(" vip-1 ") << none << QStringList{}
            << QStringLiteral("entry, chat(vip1, VIP)") << QStringLiteral("vip1") << 0;
        // "k-9" is the exact spelling of the later entry, but the comparison is between normalised
        // codes, so the earlier "K9" matches first and its name is shown.
        QTest::newRow("clipboard duplicate code takes the first name")
            << none << QStringLiteral("k-9") << none << QStringList{}
            << QStringLiteral("entry, chat(k9, 客服小李)") << QStringLiteral("k9") << 0;
        QTest::newRow("clipboard unlisted code")
            << none << QStringLiteral("Q7") << none << QStringList{} << entryOnly << none << -1;
        // The text parses as a URL with the scheme "mailto" and gives no seat link, so the whole
        // of it is tried as a bare code. It normalises to "mailtok9", as does the listed "mailto
        // k9", and that match opens the seat.
        QTest::newRow("clipboard URL that yields nothing, listed as a whole")
            << none << QStringLiteral("mailto:k9") << none << QStringList{}
            << QStringLiteral("entry, chat(mailtok9, Mail)") << QStringLiteral("mailtok9") << 0;
        // The second try fails here too, because the whole URL normalised is not a listed code.
        QTest::newRow("clipboard URL that yields nothing")
            << none << QStringLiteral("https://cs.example/c/8426lun/K9") << none << QStringList{} << entryOnly
            << none << -1;
        QTest::newRow("clipboard link with an empty code")
            << none << QStringLiteral("seat8426://open/-/") << none << QStringList{} << entryOnly << none
            << -1;
        QTest::newRow("clipboard of only spaces")
            << none << QStringLiteral("   ") << none << QStringList{} << entryOnly << none << -1;
    }

    void routes() {
        QFETCH(QString, stored);
        QFETCH(QString, clipboard);
        QFETCH(QString, launch);
        QFETCH(QStringList, steps);
        QFETCH(QString, stack);
        QFETCH(QString, storedAfter);
        QFETCH(int, animated);

        if (!stored.isNull())
            apptest::preferences().setValue(EntryViewController::agentCodeKey(), stored);
        if (!clipboard.isEmpty())
            QGuiApplication::clipboard()->setText(clipboard);

        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        // The launch reports success for rejected links too, since those have already become an
        // empty optional.
        QVERIFY(delegate.didFinishLaunching(launch.isEmpty() ? std::nullopt : launchLink(launch)));
        // The clipboard is read once the window has the focus; a launch
        // link's window shows when its conversation has connected.
        if (launch.isEmpty())
            QVERIFY(QTest::qWaitForWindowActive(delegate.window()));
        // The entry screen's own check has to finish before the steps begin. Otherwise it could
        // still be pending when a forwarded link changes the stack and the stored code.
        afterAppearance();

        for (const QString& step : std::as_const(steps)) {
            const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
            // This guards the table itself: a misspelt step fails here instead of being taken for
            // a forwarded link.
            QCOMPARE(words.at(0), QStringLiteral("forward"));
            // The URL goes over unparsed, unlike a launch link, so openForwarded() has to turn
            // down the unsuitable ones itself. "forward" alone splits into one word and stands for
            // a start without a link.
            delegate.openForwarded(words.size() > 1 ? std::optional(QUrl(words.at(1))) : std::nullopt);
        }

        afterAppearance();

        QCOMPARE(describeStack(delegate), stack);
        QCOMPARE(storedCode(), storedAfter);
        // The bar is shown with the conversation; an animated route slides it in.
        toolkit::NavigationController* navigation = delegate.navigationController();
        // The expected stack doubles as the expectation for the bar, which is hidden exactly when
        // the entry screen stands alone.
        QCOMPARE(navigation->isNavigationBarHidden(), stack == QStringLiteral("entry"));
        if (animated >= 0)
            QCOMPARE(navigation->isNavigationBarAnimating(), animated == 1);
        // The clipboard is only read.
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    }

    // The entry screen comes into view before its window has the focus
    // (offscreen, as on Wayland, the activation arrives later): the clipboard
    // is read on the first focus that follows, and then only once.
    void clipboardWaitsForTheFocus() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        afterAppearance();
        QWidget* window = delegate.window();
        // The test means nothing unless the window is still inactive at this point, so that is
        // checked rather than assumed.
        QVERIFY(!window->isActiveWindow());
        // Copied after the screen came into view, before the focus came.
        QGuiApplication::clipboard()->setText(QStringLiteral("seat8426://open/Z7"));
        QCOMPARE(describeStack(delegate), QStringLiteral("entry"));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The read may come a turn or more after the activation, so the comparison is repeated
        // while the event loop runs.
        QTRY_COMPARE(describeStack(delegate), QStringLiteral("entry, chat(z7, z7)"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("seat8426://open/Z7"));
    }

    void clipboardIsReadOnceAfterTheFocus() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        afterAppearance();
        QWidget* window = delegate.window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // This lets the check that the focus set off finish while the clipboard is still empty. If
        // it were still pending, it could pick up the link set next, and the test would fail for
        // the wrong reason.
        afterAppearance();
        // The check ran on that focus, with nothing there; a later focus reads no more.
        QGuiApplication::clipboard()->setText(QStringLiteral("seat8426://open/Z7"));
        // Another window has to take the focus first, or activating the tested window again would
        // not be a new activation.
        QWidget elsewhere;
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        afterAppearance();
        QCOMPARE(describeStack(delegate), QStringLiteral("entry"));
    }

    void launchLinkIsNotPrecededByTheStoredCode() {
        // The stored code differs from the link's, so a conversation opened from it would show up
        // in the stack.
        apptest::preferences().setValue(EntryViewController::agentCodeKey(), QStringLiteral("q7"));
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching(launchLink(QStringLiteral("seat8426://open/K9")));
        // The conversation is on the stack as soon as the launch returns. The pointer clears
        // itself if that screen is destroyed, so the later comparison also catches a replacement.
        const QPointer<toolkit::ViewController> chat = delegate.navigationController()->topViewController();
        QVERIFY(qobject_cast<ChatViewController*>(chat.data()));
        afterAppearance();
        // The entry screen never came to the top, so the stored code opened nothing.
        QCOMPARE(delegate.navigationController()->topViewController(), chat.data());
        QCOMPARE(describeStack(delegate), QStringLiteral("entry, chat(k9, 客服小李)"));
        QCOMPARE(storedCode(), QStringLiteral("k9"));
    }

    // The conversation of a launch link is the first screen drawn: the entry
    // screen is never shown on the way.
    void aLaunchLinkIsTheFirstScreenShown() {
        // Installed on the application, the filter sees the events of all widgets before they do.
        // It returns false, so the events still reach their receivers and the run is not altered.
        struct ShowWatch : QObject {
            QStringList shown;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Show && qobject_cast<toolkit::ViewController*>(watched))
                    shown << QString::fromLatin1(watched->metaObject()->className());
                return false;
            }
        } watch;
        // The filter has to be in place before the delegate exists, or an early appearance of the
        // entry screen could go unrecorded.
        qApp->installEventFilter(&watch);
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching(launchLink(QStringLiteral("seat8426://open/K9")));
        // Shown once the conversation has connected: here it fails at once.
        QTRY_VERIFY(delegate.window()->isVisible());
        afterAppearance();
        qApp->removeEventFilter(&watch);
        // The whole list is compared, so a second showing of the conversation would fail the test
        // as well.
        QCOMPARE(watch.shown, QStringList{QStringLiteral("ChatViewController")});
    }

    void routesWithoutTheEntryScreen() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        // Before launch there is no entry screen, and no window to bring forward.
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/K9")));
        delegate.openForwarded(QUrl(QStringLiteral("https://cs.example/c/8426lun/?a=K9")));
        delegate.openForwarded(std::nullopt);
        QVERIFY(!delegate.window());
        QCOMPARE(storedCode(), QString());

        delegate.didFinishLaunching();
        // Deleting the screen directly leaves a launched window without its entry screen. Links
        // that arrive then must neither use the dead screen nor store their code.
        delete delegate.entry();
        QVERIFY(!delegate.entry());
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/K9")));
        delegate.openForwarded(QUrl(QStringLiteral("https://cs.example/c/8426lun/?a=K9")));
        QCOMPARE(storedCode(), QString());
    }

    void goingBackReopensTheStoredCode() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/K9")));
        QPointer<toolkit::ViewController> first = delegate.navigationController()->topViewController();
        // Popping puts the entry screen back on top, and its appearance check then finds the "k9"
        // that the forwarded link stored.
        QVERIFY(delegate.navigationController()->popViewController(false));
        afterAppearance();
        // The entry screen appeared again and opened a new conversation for the same code, not animated.
        QCOMPARE(describeStack(delegate), QStringLiteral("entry, chat(k9, 客服小李)"));
        QVERIFY(delegate.navigationController()->topViewController() != first.data());
        // The popped conversation may be deleted by a later turn of the event loop, so its end is
        // waited for rather than expected at once.
        QTRY_VERIFY(!first);
    }

    void forwardedLinks() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/K9")));
        QCOMPARE(describeStack(delegate), QStringLiteral("entry, chat(k9, 客服小李)"));
        delegate.openForwarded(QUrl(QStringLiteral("https://cs.example/c/8426lun/?a=vip-1")));
        QCOMPARE(describeStack(delegate), QStringLiteral("entry, chat(vip1, VIP)"));
        // Neither route takes other schemes; a bare start only brings the window forward.
        delegate.openForwarded(QUrl(QStringLiteral("ftp://cs.example/?a=K9")));
        delegate.openForwarded(std::nullopt);
        QCOMPARE(describeStack(delegate), QStringLiteral("entry, chat(vip1, VIP)"));
        QVERIFY(delegate.window()->isVisible());
    }

    // A conversation replaced or ended while it is still connecting.
    void secondLinkWhileTheFirstConnects() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        // The entry screen's first check is run off here, so the two links below are the only
        // things that open conversations.
        QCoreApplication::sendPostedEvents();
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/K9")));
        QPointer<toolkit::ViewController> first = delegate.navigationController()->topViewController();
        delegate.openForwarded(QUrl(QStringLiteral("seat8426://open/Q7")));
        // No event loop turn lies between the second link and this line, so the replaced
        // conversation must be destroyed within the call itself.
        QVERIFY(!first);
        auto* chat = qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
        QVERIFY(chat);
        QCOMPARE(chat->conversation().agentCode(), QStringLiteral("q7"));
        QCOMPARE(storedCode(), QStringLiteral("q7"));
    }

    void windowEndsWhileConnecting() {
        auto delegate = std::make_unique<AppDelegate>(*m_client, m_drafts, m_notifications);
        delegate->didFinishLaunching(launchLink(QStringLiteral("seat8426://open/K9")));
        QPointer<QWidget> window = delegate->window();
        QPointer<ChatViewController> chat =
            qobject_cast<ChatViewController*>(delegate->navigationController()->topViewController());
        QVERIFY(chat);
        QCOMPARE(chat->statusLabel()->text(),
                 statusText(QStringLiteral("k9"), Conversation::Status::Starting));
        // At least one request must really be under way, or the later wait for zero would prove
        // nothing about cancelling.
        QVERIFY(m_client->requestsInFlight() > 0);

        delegate.reset();
        // The window takes the conversation and its session start with it.
        QVERIFY(window.isNull());
        QVERIFY(chat.isNull());
        QTRY_COMPARE(m_client->requestsInFlight(), 0);
        // Nothing comes back afterwards: no window, no notice.
        QTest::qWait(50);
        const QWidgetList left = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(left.begin(), left.end(), [](const QWidget* w) { return w->isVisible(); }));
    }

private:
    // One client serves the whole suite and is made in initTestCase(). The delegates are local to
    // the tests, so they are gone before it is.
    std::unique_ptr<ChatAPI::Client> m_client;
};

SEAT_TEST_MAIN(TestRouting)
#include "tst_routing.moc"
