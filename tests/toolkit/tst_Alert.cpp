/*
 * Checks alerts and action sheets from presentation to removal: a screen presents an
 * AlertController, a click, a key or chooseAction() picks an action, the alert is dismissed at
 * once, and the handler runs later from the event loop. Checks right after a choice therefore see
 * the dismissal, while QTRY_ checks wait for the handler or the deletion. A presented or queued
 * alert belongs to its screen and goes with it; one that is not presented must be deleted by the
 * test. Tests of geometry, focus or painting show a window and wait for it first.
 */
#include "TestMain.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <toolkit/AlertController.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationController.h>
#include <toolkit/PresentationLayer.h>
#include <toolkit/ViewController.h>

using namespace toolkit;

namespace {

// The alert has no owner until a screen presents it. Its single action is titled 好, the title the
// tests choose by.
AlertController* makeAlert(const QString& title, std::function<void()> handler = {}) {
    auto* alert = new AlertController(title, QStringLiteral("message"), AlertController::Style::Alert);
    alert->addAction({QStringLiteral("好"), AlertAction::Style::Default, std::move(handler)});
    return alert;
}

// One action per entry: "title" (default), "title/cancel" or "title/destructive".
AlertController* makeWithActions(AlertController::Style style, const QStringList& actions,
                                 QStringList* chosen) {
    // The handlers keep the bare pointer, so the caller's list has to outlive the point at which
    // they run.
    auto* alert = new AlertController(QStringLiteral("title"), {}, style);
    for (const QString& entry : actions) {
        // 删除/destructive gives the title 删除 and the kind destructive; without a slash the kind is
        // empty and the action gets the default style.
        const QString title = entry.section(u'/', 0, 0);
        const QString kind = entry.section(u'/', 1);
        const AlertAction::Style actionStyle = kind == QStringLiteral("cancel") ? AlertAction::Style::Cancel
                                               : kind == QStringLiteral("destructive")
                                                   ? AlertAction::Style::Destructive
                                                   : AlertAction::Style::Default;
        alert->addAction({title, actionStyle, [chosen, title] { chosen->append(title); }});
    }
    return alert;
}

// A key as a person types it: to whatever has the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    // On failure this returns from press() only: the test is marked failed, but the caller goes
    // on.
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

// Reads the actionTitle property, since the button's text has & doubled. The order is that of the
// child list, which is what the sheet test compares.
QStringList buttonTexts(const AlertController* alert) {
    QStringList texts;
    const QList<QPushButton*> buttons = alert->findChildren<QPushButton*>();
    for (const QPushButton* button : buttons)
        texts.append(button->property("actionTitle").toString());
    return texts;
}

} // namespace

// The class has no members: each test builds its own screen and alerts.
class AlertTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presentedWithoutBlockingAndFindable();
    void coversTheWholeWindowOfAStack();
    void choosingDismissesFirstThenRunsTheHandler_data();
    void choosingDismissesFirstThenRunsTheHandler();
    void cancelWithoutHandlerJustDismisses();
    void secondAlertWaitsForTheFirst();
    void handlerMayPresentAnotherOrDestroyThePresenter();
    void noAlertOutlivesItsController();
    void textsArePlain();
    void sheetPutsCancelLastAndCancelsOutside();
    void keysChooseAndClose_data();
    void keysChooseAndClose();
    void tabStaysInside();
    void focusedButtonShowsARing();
    void isADialogToScreenReaders();
};

void AlertTest::presentedWithoutBlockingAndFindable() {
    ViewController screen; // never shown: tests run without a visible window
    QPointer<AlertController> alert = makeAlert(QStringLiteral("提示"));
    screen.presentViewController(alert); // returns at once: no nested loop
    QCOMPARE(screen.presentedViewController(), alert.data());
    QVERIFY(alert->isPresented());
    QCOMPARE(alert->presentingViewController(), &screen);
    // The alert is a child widget within the screen's window, not a window of its own.
    QCOMPARE(alert->window(), &screen);
    QCOMPARE(alert->title(), QStringLiteral("提示"));
    QCOMPARE(alert->message(), QStringLiteral("message"));
    QCOMPARE(alert->preferredStyle(), AlertController::Style::Alert);
    QCOMPARE(alert->actions().size(), 1);
}

void AlertTest::coversTheWholeWindowOfAStack() {
    auto* root = new ViewController;
    NavigationController nav(root);
    nav.resize(390, 700);
    // The window has to be shown, because isVisible() stays false for children of a hidden window.
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    root->presentViewController(makeAlert(QStringLiteral("提示")));
    auto* layer = nav.findChild<PresentationLayer*>();
    QVERIFY(layer);
    QVERIFY(layer->isVisible());
    QCOMPARE(layer->geometry(), nav.rect()); // the bar is covered too
    QVERIFY(root->presentedViewController()->isVisible());
    QVERIFY(layer->geometry().contains(root->presentedViewController()->geometry()));

    // A click on the backdrop of an alert reaches nothing below.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    // The alert stays as well; a sheet, by contrast, is cancelled by a click outside it.
    QVERIFY(root->presentedViewController());
}

void AlertTest::choosingDismissesFirstThenRunsTheHandler_data() {
    QTest::addColumn<bool>("click");
    QTest::newRow("chooseAction") << false;
    QTest::newRow("button click") << true;
}

void AlertTest::choosingDismissesFirstThenRunsTheHandler() {
    QFETCH(bool, click);
    ViewController screen;
    screen.resize(390, 700);
    if (click) {
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }
    bool ran = false;
    // Null is also the start value, so it proves something only once ran is true.
    AlertController* presentedWhenRun = nullptr;
    QPointer<AlertController> alert = makeAlert(QStringLiteral("提示"), [&] {
        ran = true;
        presentedWhenRun = screen.presentedViewController();
    });
    screen.presentViewController(alert);
    if (click)
        QTest::mouseClick(alert->buttonForAction(QStringLiteral("好")), Qt::LeftButton);
    else
        QVERIFY(alert->chooseAction(QStringLiteral("好")));
    QCOMPARE(screen.presentedViewController(), nullptr);
    QVERIFY(!ran); // after the dismissal, from the event loop
    QTRY_VERIFY(ran);
    QCOMPARE(presentedWhenRun, nullptr);
    // The dismissed alert is deleted later by the event loop, so the QPointer is polled.
    QTRY_VERIFY(alert.isNull());
}

// chooseAction() answers false for an alert not on screen, an unknown title and an alert that was
// already answered.
void AlertTest::cancelWithoutHandlerJustDismisses() {
    ViewController screen;
    auto* alert = new AlertController(QStringLiteral("t"), {}, AlertController::Style::ActionSheet);
    alert->addAction({QStringLiteral("取消"), AlertAction::Style::Cancel, {}});
    QVERIFY(!alert->chooseAction(QStringLiteral("取消"))); // not on screen yet
    screen.presentViewController(alert);
    QVERIFY(!alert->chooseAction(QStringLiteral("missing")));
    QVERIFY(alert->chooseAction(QStringLiteral("取消")));
    QCOMPARE(screen.presentedViewController(), nullptr);
    // The pointer is still good here because the event loop, which deletes the dismissed alert,
    // has not run since.
    QVERIFY(!alert->chooseAction(QStringLiteral("取消"))); // chosen once only
}

void AlertTest::secondAlertWaitsForTheFirst() {
    ViewController screen;
    auto* first = makeAlert(QStringLiteral("first"));
    auto* second = makeAlert(QStringLiteral("second"));
    screen.presentViewController(first);
    screen.presentViewController(second);
    QCOMPARE(screen.presentedViewController(), first);
    QCOMPARE(screen.queuedAlertCount(), 1);
    QVERIFY(!second->isPresented());
    QVERIFY(!second->chooseAction(QStringLiteral("好")));

    QVERIFY(first->chooseAction(QStringLiteral("好")));
    // The next alert moves up within chooseAction() itself, before the event loop runs and so
    // before a handler of the first could.
    QCOMPARE(screen.presentedViewController(), second);
    QCOMPARE(screen.queuedAlertCount(), 0);
    QVERIFY(second->chooseAction(QStringLiteral("好")));
    QCOMPARE(screen.presentedViewController(), nullptr);
}

void AlertTest::handlerMayPresentAnotherOrDestroyThePresenter() {
    // On the heap, because the second handler deletes it.
    auto* screen = new ViewController;
    QPointer<ViewController> guard = screen;
    screen->presentViewController(makeAlert(QStringLiteral("menu"), [screen] {
        screen->presentViewController(makeAlert(QStringLiteral("notice"), [screen] { delete screen; }));
    }));
    QVERIFY(screen->presentedViewController()->chooseAction(QStringLiteral("好")));
    // The notice appears only once the menu's handler has run, which takes a turn of the event
    // loop.
    QTRY_VERIFY(screen->presentedViewController());
    QPointer<AlertController> notice = screen->presentedViewController();
    QCOMPARE(notice->title(), QStringLiteral("notice"));
    QVERIFY(notice->chooseAction(QStringLiteral("好")));
    // The handler deletes the screen that presented its alert, so the code that calls a handler
    // must not touch either afterwards.
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(notice.isNull());

    // A handler whose screen is gone before it runs does nothing.
    auto* gone = new ViewController;
    bool ran = false;
    gone->presentViewController(makeAlert(QStringLiteral("x"), [&ran] { ran = true; }));
    QVERIFY(gone->presentedViewController()->chooseAction(QStringLiteral("好")));
    delete gone;
    // Gives a handler still in the queue its chance to run, so that the check below means
    // something.
    QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions alone, so they are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!ran);
}

void AlertTest::noAlertOutlivesItsController() {
    {
        auto* screen = new ViewController;
        QPointer<AlertController> shown = makeAlert(QStringLiteral("a"));
        QPointer<AlertController> waiting = makeAlert(QStringLiteral("b"));
        screen->presentViewController(shown);
        screen->presentViewController(waiting);
        delete screen;
        // Checked at once, without waiting: the screen's destructor has to take down the shown
        // alert and the queued one, which was never on screen.
        QVERIFY(shown.isNull());
        QVERIFY(waiting.isNull());
    }
    {
        // Inside a stack the backdrop lives in the window; it goes with the screen.
        auto* root = new ViewController;
        NavigationController nav(root);
        auto* chat = new ViewController;
        nav.pushViewController(chat, false);
        QPointer<AlertController> alert = makeAlert(QStringLiteral("a"));
        chat->presentViewController(alert);
        // Proves that the backdrop exists and sits in the window, or the null check at the end
        // would say nothing.
        QVERIFY(nav.findChild<PresentationLayer*>());
        // root stays in the new list and chat does not, so the stack deletes chat. The backdrop is
        // a child of the window, which lives on, and so needs its own removal.
        nav.setViewControllers({root, new ViewController}, false);
        QVERIFY(alert.isNull());
        QCOMPARE(nav.findChild<PresentationLayer*>(), nullptr);
    }
}

// A QLabel left on its automatic format would take this title for rich text and show just x.
void AlertTest::textsArePlain() {
    ViewController screen;
    auto* alert = new AlertController(QStringLiteral("<b>x</b>"), QStringLiteral("<i>m</i>"),
                                      AlertController::Style::Alert);
    alert->addAction({QStringLiteral("a&b"), AlertAction::Style::Default, {}});
    screen.presentViewController(alert);
    auto* title = alert->findChild<QLabel*>(QStringLiteral("alertTitle"));
    auto* message = alert->findChild<QLabel*>(QStringLiteral("alertMessage"));
    QVERIFY(title && message);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->text(), QStringLiteral("<b>x</b>"));
    QCOMPARE(title->text().size(), 8);
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QCOMPARE(message->text(), QStringLiteral("<i>m</i>"));
    // '&' is not taken as a mnemonic.
    QCOMPARE(alert->buttonForAction(QStringLiteral("a&b"))->text(), QStringLiteral("a&&b"));
}

void AlertTest::sheetPutsCancelLastAndCancelsOutside() {
    ViewController screen;
    screen.resize(390, 700);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    BarButtonItem anchor(QStringLiteral("菜单"));
    auto* sheet = new AlertController(QStringLiteral("客服一"), {}, AlertController::Style::ActionSheet);
    bool cancelled = false;
    // Added first, yet expected last below: the sheet places it by style, not by the order of
    // adding.
    sheet->addAction({QStringLiteral("取消"), AlertAction::Style::Cancel, [&] { cancelled = true; }});
    sheet->addAction({QStringLiteral("刷新消息"), AlertAction::Style::Default, {}});
    sheet->addAction({QStringLiteral("开始新会话"), AlertAction::Style::Default, {}});
    sheet->setSourceBarButtonItem(&anchor);
    QCOMPARE(sheet->sourceBarButtonItem(), &anchor);
    screen.presentViewController(sheet);
    QCOMPARE(buttonTexts(sheet),
             (QStringList{QStringLiteral("刷新消息"), QStringLiteral("开始新会话"), QStringLiteral("取消")}));
    // QRect::bottom() is the last row inside, so a margin of 8 in a height of 700 gives 691. The
    // anchor does not move the sheet.
    QCOMPARE(sheet->geometry().bottom(), 700 - 8 - 1); // at the bottom on the desktop

    auto* layer = screen.findChild<PresentationLayer*>();
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(screen.presentedViewController(), nullptr);
    // A click outside counts as choosing cancel, so its handler runs too, not just the dismissal.
    QTRY_VERIFY(cancelled);
}

void AlertTest::keysChooseAndClose_data() {
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("key");
    // The action whose handler runs; empty: none runs.
    QTest::addColumn<QString>("chosen");
    // Kept separate from chosen, since a sheet without cancel closes with no handler run.
    QTest::addColumn<bool>("dismissed");

    const QStringList notice{QStringLiteral("好")};
    const QStringList confirm{QStringLiteral("取消/cancel"), QStringLiteral("删除/destructive")};
    const QStringList menu{QStringLiteral("刷新消息"), QStringLiteral("开始新会话"),
                           QStringLiteral("取消/cancel")};
    const QStringList twoChoices{QStringLiteral("是"), QStringLiteral("否")};
    const QStringList sheetWithoutCancel{QStringLiteral("刷新消息")};
    QTest::newRow("Return: an alert's only action")
        << false << notice << int(Qt::Key_Return) << QStringLiteral("好") << true;
    // The cancel action is listed first, so this shows that Enter goes by style and not by
    // position, even when the action is destructive.
    QTest::newRow("Enter: the action that is not cancel")
        << false << confirm << int(Qt::Key_Enter) << QStringLiteral("删除") << true;
    QTest::newRow("Return: a sheet's first action")
        << true << menu << int(Qt::Key_Return) << QStringLiteral("刷新消息") << true;
    QTest::newRow("Escape: an alert's only action")
        << false << notice << int(Qt::Key_Escape) << QStringLiteral("好") << true;
    QTest::newRow("Escape: an alert's cancel action")
        << false << confirm << int(Qt::Key_Escape) << QStringLiteral("取消") << true;
    QTest::newRow("Escape: a sheet's cancel action")
        << true << menu << int(Qt::Key_Escape) << QStringLiteral("取消") << true;
    QTest::newRow("Escape: a sheet without cancel closes")
        << true << sheetWithoutCancel << int(Qt::Key_Escape) << QString() << true;
    // Neither choice is a cancel, so closing would lose the answer; the alert stays and no handler
    // runs.
    QTest::newRow("Escape: two choices and no cancel stay")
        << false << twoChoices << int(Qt::Key_Escape) << QString() << false;
    // No focus is set by the test, so this also shows that the sheet's first button starts with
    // it.
    QTest::newRow("Space: presses the focused button")
        << true << menu << int(Qt::Key_Space) << QStringLiteral("刷新消息") << true;
}

void AlertTest::keysChooseAndClose() {
    QFETCH(bool, sheet);
    QFETCH(QStringList, actions);
    QFETCH(int, key);
    QFETCH(QString, chosen);
    QFETCH(bool, dismissed);

    auto* root = new ViewController;
    NavigationController nav(root);
    nav.resize(390, 700);
    nav.show();
    // Active, not just exposed: a window without activation gives no focus widget for press().
    QVERIFY(QTest::qWaitForWindowActive(&nav));
    QStringList ran;
    QPointer<AlertController> alert = makeWithActions(
        sheet ? AlertController::Style::ActionSheet : AlertController::Style::Alert, actions, &ran);
    root->presentViewController(alert);
    // Focus may reach the alert after presentation returns, so it is awaited before the key is
    // sent.
    QTRY_VERIFY(alert->isAncestorOf(QApplication::focusWidget()));

    press(Qt::Key(key));
    QCOMPARE(root->presentedViewController() == nullptr, dismissed);
    // One turn of the event loop, so that an unexpected handler would show; where none is expected
    // the next comparison would otherwise pass at once.
    QTest::qWait(0);
    QTRY_COMPARE(ran, chosen.isEmpty() ? QStringList() : QStringList{chosen});
    if (!dismissed)
        QVERIFY(alert->isAncestorOf(QApplication::focusWidget()));
}

void AlertTest::tabStaysInside() {
    auto* root = new ViewController;
    // A field below the sheet that could take the focus if Tab left the sheet.
    auto* field = new QLineEdit(root);
    NavigationController nav(root);
    nav.resize(390, 700);
    nav.show();
    QVERIFY(QTest::qWaitForWindowActive(&nav));
    QStringList ran;
    auto* sheet = makeWithActions(
        AlertController::Style::ActionSheet,
        {QStringLiteral("刷新消息"), QStringLiteral("开始新会话"), QStringLiteral("取消/cancel")}, &ran);
    root->presentViewController(sheet);
    const QList<QWidget*> buttons{sheet->buttonForAction(QStringLiteral("刷新消息")),
                                  sheet->buttonForAction(QStringLiteral("开始新会话")),
                                  sheet->buttonForAction(QStringLiteral("取消"))};
    QTRY_COMPARE(QApplication::focusWidget(), buttons[0]);
    for (int step = 1; step <= 4; ++step) {
        press(Qt::Key_Tab);
        // Steps 1 to 4 expect buttons 1, 2, 0 and 1, so the focus wraps after the last one and
        // ends on the second.
        QCOMPARE(QApplication::focusWidget(), buttons[step % 3]);
    }
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), buttons[0]);
    press(Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), buttons[2]);
    press(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), buttons[0]);
    QVERIFY(!field->hasFocus());
    QVERIFY(ran.isEmpty());
}

void AlertTest::focusedButtonShowsARing() {
    ViewController screen;
    screen.resize(390, 700);
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QStringList ran;
    auto* alert = makeWithActions(AlertController::Style::Alert,
                                  {QStringLiteral("取消/cancel"), QStringLiteral("删除")}, &ran);
    screen.presentViewController(alert);
    // It is listed second but gets the focus first, being the action that is not cancel.
    QPushButton* focused = alert->buttonForAction(QStringLiteral("删除"));
    QPushButton* other = alert->buttonForAction(QStringLiteral("取消"));
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    // Down the middle of each button's left edge: the ring's blue, or not.
    const auto leftEdge = [](QPushButton* button) {
        const QImage image = button->grab().toImage();
        int blue = 0;
        for (int x = 0; x < 6; ++x) {
            const QColor color = image.pixelColor(x, image.height() / 2);
            // White has red 255 and a grey has equal parts, so neither can pass both limits.
            if (color.blue() > 150 && color.red() < 120)
                ++blue;
        }
        return blue;
    };
    QVERIFY(leftEdge(focused) > 0);
    QCOMPARE(leftEdge(other), 0);
    // Moving the focus shows that the ring follows it rather than marking one fixed button.
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), other);
    QVERIFY(leftEdge(other) > 0);
    QCOMPARE(leftEdge(focused), 0);
}

void AlertTest::isADialogToScreenReaders() {
    ViewController screen;
    auto* alert = new AlertController(QStringLiteral("提示"), QStringLiteral("网络错误"),
                                      AlertController::Style::Alert);
    alert->addAction({QStringLiteral("好"), AlertAction::Style::Default, {}});
    auto* sheet = new AlertController(QStringLiteral("客服一"), {}, AlertController::Style::ActionSheet);
    // Neither is presented, so the role must be there without a screen.
    for (AlertController* presented : {alert, sheet}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(presented);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Dialog);
    }
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(alert);
    // Name and description are what a screen reader announces, here the title and the message.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("提示"));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("网络错误"));
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(alert->buttonForAction(QStringLiteral("好")));
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("好"));
    // No screen took these over, so they are deleted here.
    delete alert;
    delete sheet;
}

SEAT_TEST_MAIN(AlertTest)
#include "tst_Alert.moc"
