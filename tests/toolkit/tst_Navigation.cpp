/*
 * Drives a NavigationController and the screens stacked in it, and checks when a screen is built,
 * appears and is destroyed, what the bar shows and where the keyboard focus goes. Probe counts its
 * lifecycle calls, and the tests compare those counts after each push, pop or replaced stack.
 * Screens are created on the heap and handed to the controller, which deletes those that leave the
 * stack, so tests hold a QPointer where a screen may go. Checks made without waiting require the
 * effect to be there when the call returns; the QTRY ones allow for animation or deferred work.
 */
#include "TestMain.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <functional>
#include <toolkit/AlertController.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationBar.h>
#include <toolkit/NavigationController.h>
#include <toolkit/NavigationItem.h>
#include <toolkit/ViewController.h>

using namespace toolkit;

namespace {

// Records its lifecycle callbacks.
class Probe : public ViewController {
public:
    int loads = 0;
    int appears = 0;
    // Set while the screen is being built. It must stay false, or the visitor could see a screen
    // before its content exists.
    bool visibleAtLoad = false;
    // Settled at the first appearance and not touched again, so a load that comes later cannot
    // turn it true.
    bool loadedAtFirstAppear = false;
    // Runs inside viewDidAppear, so a test can change the stack while the controller is still in
    // the middle of showing a screen.
    std::function<void()> onAppear;

protected:
    void viewDidLoad() override {
        ++loads;
        visibleAtLoad = isVisible();
    }
    void viewDidAppear(bool animated) override {
        ViewController::viewDidAppear(animated);
        // The count goes up before onAppear runs, so a callback that makes this screen appear
        // again does not look like a first appearance.
        if (appears++ == 0)
            loadedAtFirstAppear = loads == 1;
        if (onAppear)
            onAppear();
    }
};

void showWindow(QWidget& window) {
    // The geometry checks rest on this size: under a bar 44 high, a screen is 390 wide and 656
    // high.
    window.resize(390, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void viewDidLoadRunsOnceBeforeFirstDisplay();
    void aRootCoveredBeforeShowLoadsWhenItReturns();
    void standaloneControllerLoadsAndAppearsOnShow();
    void viewDidAppearOnEveryAppearance();
    void appearingScreenMayReplaceTheStack();
    void setViewControllersDestroysOnlyTheLeftOut();
    void onlyTheTopControllerIsShownUnderTheBar();
    void barShowsTitleAndRightButtonAndFollowsThem();
    void barHiding_data();
    void barHiding();
    void barButtonsAnswerShortcutsAndTheirFocus();
    void focusGoesToTheFirstResponder();
    void barButtonsHaveAccessibleNames();
};

void NavigationTest::viewDidLoadRunsOnceBeforeFirstDisplay() {
    auto* root = new Probe;
    QCOMPARE(root->isViewLoaded(), false);
    NavigationController nav(root);
    // The root's screen is built when the stack first shows, before it is
    // displayed; a stack that shows another screen first never builds it.
    QCOMPARE(root->loads, 0);
    QCOMPARE(root->appears, 0); // not on screen yet

    showWindow(nav);
    QCOMPARE(root->loads, 1);
    QCOMPARE(root->visibleAtLoad, false);
    QCOMPARE(root->appears, 1);
    auto* second = new Probe;
    // On a stack already shown, a push builds the screen within the call, with no turn of the
    // event loop.
    nav.pushViewController(second, false);
    QCOMPARE(second->loads, 1);
    QCOMPARE(second->visibleAtLoad, false);
    QVERIFY(second->loadedAtFirstAppear);

    // Hiding the window, showing it and coming back to the root are all chances to build it a
    // second time. The count has to stay at 1, also when the load is asked for outright below.
    nav.hide();
    nav.show();
    nav.popViewController(false);
    QCOMPARE(root->loads, 1);
    root->loadViewIfNeeded();
    QCOMPARE(root->loads, 1);
}

// The push comes before the window shows, so the root is never on top at the first show. Its build
// waits for the pop, which must build it, report its appearance and show it in one call.
void NavigationTest::aRootCoveredBeforeShowLoadsWhenItReturns() {
    auto* root = new Probe;
    NavigationController nav(root);
    auto* second = new Probe;
    nav.pushViewController(second, false);
    showWindow(nav);
    QCOMPARE(second->loads, 1);
    QCOMPARE(second->appears, 1);
    QCOMPARE(root->loads, 0);
    nav.popViewController(false);
    QCOMPARE(root->loads, 1);
    QCOMPARE(root->appears, 1);
    QVERIFY(root->isVisible());
}

void NavigationTest::standaloneControllerLoadsAndAppearsOnShow() {
    // A screen can be a window by itself: without a stack around it, the show alone has to set off
    // the load and the appearance.
    Probe screen;
    QCOMPARE(screen.navigationController(), nullptr);
    showWindow(screen);
    QCOMPARE(screen.loads, 1);
    QCOMPARE(screen.appears, 1);
    QVERIFY(screen.loadedAtFirstAppear);
}

void NavigationTest::viewDidAppearOnEveryAppearance() {
    auto* root = new Probe;
    NavigationController nav(root);
    showWindow(nav);
    QCOMPARE(root->appears, 1); // first show of the window

    QPointer<Probe> pushed = new Probe;
    // The appearance is counted as soon as the call returns, even for an animated push, so it does
    // not wait for the slide to end.
    nav.pushViewController(pushed, true);
    QCOMPARE(pushed->appears, 1);
    QCOMPARE(root->appears, 1);

    // The back button removes the screen above: the root appears again.
    QToolButton* back = nav.navigationBar()->backButton();
    QVERIFY(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(root->appears, 2);
    QCOMPARE(nav.viewControllers().size(), 1);
    QTRY_VERIFY(pushed.isNull());

    // A replaced stack that makes the root top again.
    auto* other = new Probe;
    nav.pushViewController(other, false);
    // Root's third appearance: the first came with the window, the second with the back button,
    // and this one comes from taking away the screen above it.
    nav.setViewControllers({root}, false);
    QCOMPARE(root->appears, 3);

    // Same top: nothing appears.
    nav.setViewControllers({root}, false);
    QCOMPARE(root->appears, 3);

    auto* next = new Probe;
    // Root stays in the stack but is covered, so its count holds at 3 while the new top appears
    // once.
    nav.setViewControllers({root, next}, true);
    QCOMPARE(next->appears, 1);
    QCOMPARE(root->appears, 3);
}

void NavigationTest::appearingScreenMayReplaceTheStack() {
    // The entry screen opens a conversation whenever it appears.
    auto* root = new Probe;
    NavigationController nav(root);
    int opened = 0;
    // The callback replaces the stack from within root's own appearance. Root must be in the new
    // list, since a screen left out is destroyed and this one is still running its viewDidAppear.
    root->onAppear = [&] {
        ++opened;
        nav.setViewControllers({root, new Probe}, false);
    };
    showWindow(nav);
    QCOMPARE(opened, 1);
    QPointer<ViewController> first = nav.topViewController();
    QVERIFY(first != root);

    // The pop makes root appear, which at once opens another screen. The stack is therefore back
    // at two, with a new top, and the popped screen still has to be destroyed.
    QVERIFY(nav.popViewController(true));
    QCOMPARE(opened, 2);
    QCOMPARE(nav.viewControllers().size(), 2);
    QVERIFY(nav.topViewController() != first);
    QTRY_VERIFY(first.isNull());
}

void NavigationTest::setViewControllersDestroysOnlyTheLeftOut() {
    QPointer<Probe> a = new Probe;
    QPointer<Probe> b = new Probe;
    QPointer<Probe> c = new Probe;
    NavigationController nav(a);
    nav.pushViewController(b, false);
    nav.pushViewController(c, false);
    QPointer<Probe> d = new Probe;

    // Covers three cases in one call: b is left out and goes, c was the top and is now in the
    // middle, and d is new and must be adopted and built.
    nav.setViewControllers({a, c, d}, false);
    QVERIFY(b.isNull()); // deleted at once
    QVERIFY(a && c && d);
    QCOMPARE(nav.viewControllers(), (QList<ViewController*>{a, c, d}));
    QCOMPARE(nav.topViewController(), d.data());
    QCOMPARE(d->navigationController(), &nav);
    QCOMPARE(d->loads, 1);

    nav.setViewControllers({a}, false);
    QVERIFY(c.isNull() && d.isNull());
    QVERIFY(a);
    QCOMPARE(a->navigationController(), &nav);

    nav.setViewControllers({}, false); // ignored: the stack never empties
    QCOMPARE(nav.viewControllers().size(), 1);
}

void NavigationTest::onlyTheTopControllerIsShownUnderTheBar() {
    auto* root = new Probe;
    NavigationController nav(root);
    showWindow(nav);
    // The screen starts below the bar and takes the rest of the 700, so the two neither overlap
    // nor leave a gap.
    QCOMPARE(root->geometry(), QRect(0, NavigationBar::kHeight, 390, 700 - NavigationBar::kHeight));
    auto* top = new Probe;
    nav.pushViewController(top, false);
    QVERIFY(top->isVisible());
    QVERIFY(!root->isVisible());
    QCOMPARE(top->geometry().top(), 44);
    QCOMPARE(nav.navigationBar()->geometry(), QRect(0, 0, 390, 44));
    // The title sits in the bar at the bar's type size, never as a large title.
    QCOMPARE(nav.navigationBar()->titleLabel()->font().pixelSize(), 17);
    QCOMPARE(nav.navigationBar()->titleLabel()->parentWidget(), nav.navigationBar());
}

void NavigationTest::barShowsTitleAndRightButtonAndFollowsThem() {
    auto* root = new Probe;
    // A title that looks like markup has to show its tags as typed. With automatic text detection
    // the label would draw a bold x instead.
    root->setTitle(QStringLiteral("<b>x</b>"));
    NavigationController nav(root);
    showWindow(nav);
    NavigationBar* bar = nav.navigationBar();
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("<b>x</b>"));
    QCOMPARE(bar->titleLabel()->textFormat(), Qt::PlainText);
    QVERIFY(!bar->rightButton()->isVisible());
    QVERIFY(!bar->backButton()->isVisible());

    root->setTitle(QStringLiteral("客服一"));
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("客服一"));

    auto* menu = new BarButtonItem(QStringLiteral("菜单"));
    QSignalSpy triggered(menu, &BarButtonItem::triggered);
    // The button is set while the screen is already showing, so the bar has to pick it up without
    // a push or pop.
    root->navigationItem()->setRightBarButtonItem(menu);
    QVERIFY(bar->rightButton()->isVisible());
    QCOMPARE(bar->rightButton()->text(), QStringLiteral("菜单"));
    QTest::mouseClick(bar->rightButton(), Qt::LeftButton);
    QCOMPARE(triggered.size(), 1);

    menu->setTitle(QStringLiteral("更多"));
    QCOMPARE(bar->rightButton()->text(), QStringLiteral("更多"));
    menu->setEnabled(false);
    QVERIFY(!bar->rightButton()->isEnabled());

    // The bar belongs to the top controller.
    auto* top = new Probe;
    top->setTitle(QStringLiteral("second"));
    nav.pushViewController(top, false);
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("second"));
    QVERIFY(!bar->rightButton()->isVisible());
    QVERIFY(bar->backButton()->isVisible());
    // A covered screen may change its title without touching the bar. The new title is shown once
    // the pop brings that screen back.
    root->setTitle(QStringLiteral("not shown"));
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("second"));
    nav.popViewController(false);
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("not shown"));
    QVERIFY(bar->rightButton()->isVisible());
}

void NavigationTest::barHiding_data() {
    QTest::addColumn<bool>("animated");
    QTest::newRow("at once") << false;
    QTest::newRow("animated") << true;
}

void NavigationTest::barHiding() {
    QFETCH(bool, animated);
    auto* root = new Probe;
    NavigationController nav(root);
    showWindow(nav);

    nav.setNavigationBarHidden(true, animated);
    QVERIFY(nav.isNavigationBarHidden());
    // The flag is read straight after the call: an animated hide must already be under way, a
    // plain one must not have started any slide.
    QCOMPARE(nav.isNavigationBarAnimating(), animated);
    if (!animated)
        QCOMPARE(nav.navigationBarHeight(), 0);
    // Polls until the slide is over. Without animation the check above has already required 0, so
    // this passes at once.
    QTRY_COMPARE(nav.navigationBarHeight(), 0);
    QTRY_VERIFY(!nav.navigationBar()->isVisible());
    QCOMPARE(root->geometry().top(), 0);
    QCOMPARE(root->height(), 700);

    nav.setNavigationBarHidden(false, animated);
    QVERIFY(!nav.isNavigationBarHidden());
    // When the bar comes back it is visible from the first moment, so the slide can be seen. When
    // it hides, it turns invisible only in time, hence the wait above.
    QVERIFY(nav.navigationBar()->isVisible());
    if (!animated)
        QCOMPARE(nav.navigationBarHeight(), 44);
    QTRY_COMPARE(nav.navigationBarHeight(), 44);
    // The height can reach 44 before the animation is finished, so the screen's final place is
    // checked after the flag clears.
    QTRY_VERIFY(!nav.isNavigationBarAnimating());
    QCOMPARE(root->geometry().top(), 44);
}

namespace {

// A key as a person types it: to whatever has the focus, else to the window.
void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, key, modifiers);
}

} // namespace

void NavigationTest::barButtonsAnswerShortcutsAndTheirFocus() {
    auto* root = new ViewController;
    NavigationController nav(root);
    showWindow(nav);
    // Qt gives keyboard focus and window shortcuts to the active window, so an exposed window is
    // not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&nav));
    auto* top = new ViewController;
    auto* menu = new BarButtonItem(QStringLiteral("菜单"), top);
    QSignalSpy triggered(menu, &BarButtonItem::triggered);
    top->navigationItem()->setRightBarButtonItem(menu);
    nav.pushViewController(top, false);
    QCOMPARE(nav.navigationBar()->backButton()->focusPolicy(), Qt::TabFocus);
    QCOMPARE(nav.navigationBar()->rightButton()->focusPolicy(), Qt::TabFocus);

    // Typed keys press no bar button that does not hold the focus.
    for (QWidget* focus : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(top)}) {
        // The first round has no widget to focus and leaves the focus where the push put it; the
        // second puts it on the screen itself.
        if (focus)
            focus->setFocus();
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape})
            press(nav, key);
        // Two screens left means the back button was not pressed, and no signal means the right
        // one was not.
        QCOMPARE(nav.viewControllers().size(), 2);
        QCOMPARE(triggered.size(), 0);
    }

    // Tab reaches them, and Space or Return presses the one it reached.
    top->setFocus();
    // From the screen, Tab goes to the back button first and then to the right one, in the order
    // they are read.
    press(nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), nav.navigationBar()->backButton());
    press(nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), nav.navigationBar()->rightButton());
    press(nav, Qt::Key_Space);
    QCOMPARE(triggered.size(), 1);
    press(nav, Qt::Key_Return);
    QCOMPARE(triggered.size(), 2);
    // Starts the count afresh, so the checks below count presses by shortcut alone.
    triggered.clear();
    top->setFocus();

    // An alert over the screen: the shortcuts wait for it.
    top->presentViewController(
        new AlertController(QStringLiteral("提示"), {}, AlertController::Style::Alert));
    press(nav, Qt::Key_F10);
    press(nav, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(triggered.size(), 0);
    QCOMPARE(nav.viewControllers().size(), 2);
    QCOMPARE(top->queuedAlertCount(), 0);
    // Deleting the alert must be enough to free the shortcuts: the same two keys work right
    // afterwards.
    delete top->presentedViewController();

    press(nav, Qt::Key_F10);
    QCOMPARE(triggered.size(), 1);
    // The pop takes top off the stack, and menu is its child, so from here on only nav and root
    // are used.
    press(nav, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(nav.viewControllers(), QList<ViewController*>{root});
    // Nothing to go back to.
    press(nav, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(nav.viewControllers(), QList<ViewController*>{root});
}

void NavigationTest::focusGoesToTheFirstResponder() {
    auto* root = new ViewController;
    NavigationController nav(root);
    showWindow(nav);
    QVERIFY(QTest::qWaitForWindowActive(&nav));
    auto* top = new ViewController;
    auto* field = new QLineEdit(top);
    // Named before the push, so the focus must be given when the screen appears, not when the
    // field is named.
    top->setFirstResponder(field);
    nav.pushViewController(top, false);
    // On appearing.
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // Disabled: the screen holds the focus, so no key reaches a bar button.
    field->setEnabled(false);
    QTRY_COMPARE(QApplication::focusWidget(), top);
    // If the focus had moved on to the back button, Space would press it and the stack would drop
    // to one.
    press(nav, Qt::Key_Space);
    QCOMPARE(nav.viewControllers().size(), 2);
    // Enabled again: back in the field.
    field->setEnabled(true);
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // After an alert.
    auto* alert = new AlertController(QStringLiteral("提示"), {}, AlertController::Style::Alert);
    alert->addAction({QStringLiteral("好"), AlertAction::Style::Default, {}});
    top->presentViewController(alert);
    // The focus must be inside the alert, or the Return below would go to the field and leave the
    // alert open.
    QVERIFY(alert->isAncestorOf(QApplication::focusWidget()));
    press(nav, Qt::Key_Return);
    QCOMPARE(top->presentedViewController(), nullptr);
    QCOMPARE(QApplication::focusWidget(), field);
}

void NavigationTest::barButtonsHaveAccessibleNames() {
    auto* root = new ViewController;
    NavigationController nav(root);
    auto* top = new ViewController;
    top->navigationItem()->setRightBarButtonItem(new BarButtonItem(QStringLiteral("菜单"), top));
    nav.pushViewController(top, false);
    // The window is never shown in this test: names, role and key bindings have to be right
    // without it.
    QAccessibleInterface* back = QAccessible::queryAccessibleInterface(nav.navigationBar()->backButton());
    QAccessibleInterface* right = QAccessible::queryAccessibleInterface(nav.navigationBar()->rightButton());
    QVERIFY(back && right);
    QCOMPARE(back->text(QAccessible::Name), QStringLiteral("返回"));
    QCOMPARE(right->text(QAccessible::Name), QStringLiteral("菜单"));
    QCOMPARE(back->role(), QAccessible::Button);
    // Each says the key that presses it from anywhere on the screen.
    for (auto [button, keys] : {std::pair{back, QKeySequence(Qt::ALT | Qt::Key_Left)},
                                std::pair{right, QKeySequence(Qt::Key_F10)}}) {
        QAccessibleActionInterface* actions = button->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Compared in the platform's own spelling of the keys, because that is the text the
        // interface must hand out.
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{keys.toString(QKeySequence::NativeText)});
    }
    // Pressing through the accessible interface must count as a real click, so the button's own
    // signal is watched.
    QSignalSpy pressed(nav.navigationBar()->rightButton(), &QToolButton::clicked);
    right->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pressed.size(), 1);
}

SEAT_TEST_MAIN(NavigationTest)
#include "tst_Navigation.moc"
