#include "TestMain.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <toolkit/AlertController.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationController.h>
#include <toolkit/PresentationLayer.h>
#include <toolkit/ViewController.h>

using namespace toolkit;

namespace {

AlertController* makeAlert(const QString& title, std::function<void()> handler = {}) {
    auto* alert = new AlertController(title, QStringLiteral("message"), AlertController::Style::Alert);
    alert->addAction({QStringLiteral("好"), AlertAction::Style::Default, std::move(handler)});
    return alert;
}

QStringList buttonTexts(const AlertController* alert) {
    QStringList texts;
    const QList<QPushButton*> buttons = alert->findChildren<QPushButton*>();
    for (const QPushButton* button : buttons)
        texts.append(button->property("actionTitle").toString());
    return texts;
}

} // namespace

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
};

void AlertTest::presentedWithoutBlockingAndFindable() {
    ViewController screen; // never shown: tests run without a visible window
    QPointer<AlertController> alert = makeAlert(QStringLiteral("提示"));
    screen.presentViewController(alert, true); // returns at once: no nested loop
    QCOMPARE(screen.presentedViewController(), alert.data());
    QVERIFY(alert->isPresented());
    QCOMPARE(alert->presentingViewController(), &screen);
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
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    root->presentViewController(makeAlert(QStringLiteral("提示")), false);
    auto* layer = nav.findChild<PresentationLayer*>();
    QVERIFY(layer);
    QVERIFY(layer->isVisible());
    QCOMPARE(layer->geometry(), nav.rect()); // the bar is covered too
    QVERIFY(root->presentedViewController()->isVisible());
    QVERIFY(layer->geometry().contains(root->presentedViewController()->geometry()));

    // A click on the backdrop of an alert reaches nothing below.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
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
    AlertController* presentedWhenRun = nullptr;
    QPointer<AlertController> alert = makeAlert(QStringLiteral("提示"), [&] {
        ran = true;
        presentedWhenRun = screen.presentedViewController();
    });
    screen.presentViewController(alert, true);
    if (click)
        QTest::mouseClick(alert->buttonForAction(QStringLiteral("好")), Qt::LeftButton);
    else
        QVERIFY(alert->chooseAction(QStringLiteral("好")));
    QCOMPARE(screen.presentedViewController(), nullptr);
    QVERIFY(!ran); // after the dismissal, from the event loop
    QTRY_VERIFY(ran);
    QCOMPARE(presentedWhenRun, nullptr);
    QTRY_VERIFY(alert.isNull());
}

void AlertTest::cancelWithoutHandlerJustDismisses() {
    ViewController screen;
    auto* alert = new AlertController(QStringLiteral("t"), {}, AlertController::Style::ActionSheet);
    alert->addAction({QStringLiteral("取消"), AlertAction::Style::Cancel, {}});
    QVERIFY(!alert->chooseAction(QStringLiteral("取消"))); // not on screen yet
    screen.presentViewController(alert, false);
    QVERIFY(!alert->chooseAction(QStringLiteral("missing")));
    QVERIFY(alert->chooseAction(QStringLiteral("取消")));
    QCOMPARE(screen.presentedViewController(), nullptr);
    QVERIFY(!alert->chooseAction(QStringLiteral("取消"))); // chosen once only
}

void AlertTest::secondAlertWaitsForTheFirst() {
    ViewController screen;
    auto* first = makeAlert(QStringLiteral("first"));
    auto* second = makeAlert(QStringLiteral("second"));
    screen.presentViewController(first, true);
    screen.presentViewController(second, true);
    QCOMPARE(screen.presentedViewController(), first);
    QCOMPARE(screen.queuedAlertCount(), 1);
    QVERIFY(!second->isPresented());
    QVERIFY(!second->chooseAction(QStringLiteral("好")));

    QVERIFY(first->chooseAction(QStringLiteral("好")));
    QCOMPARE(screen.presentedViewController(), second);
    QCOMPARE(screen.queuedAlertCount(), 0);
    QVERIFY(second->chooseAction(QStringLiteral("好")));
    QCOMPARE(screen.presentedViewController(), nullptr);
}

void AlertTest::handlerMayPresentAnotherOrDestroyThePresenter() {
    auto* screen = new ViewController;
    QPointer<ViewController> guard = screen;
    screen->presentViewController(
        makeAlert(QStringLiteral("menu"),
                  [screen] {
                      screen->presentViewController(
                          makeAlert(QStringLiteral("notice"), [screen] { delete screen; }), true);
                  }),
        true);
    QVERIFY(screen->presentedViewController()->chooseAction(QStringLiteral("好")));
    QTRY_VERIFY(screen->presentedViewController());
    QPointer<AlertController> notice = screen->presentedViewController();
    QCOMPARE(notice->title(), QStringLiteral("notice"));
    QVERIFY(notice->chooseAction(QStringLiteral("好")));
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(notice.isNull());

    // A handler whose screen is gone before it runs does nothing.
    auto* gone = new ViewController;
    bool ran = false;
    gone->presentViewController(makeAlert(QStringLiteral("x"), [&ran] { ran = true; }), true);
    QVERIFY(gone->presentedViewController()->chooseAction(QStringLiteral("好")));
    delete gone;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!ran);
}

void AlertTest::noAlertOutlivesItsController() {
    {
        auto* screen = new ViewController;
        QPointer<AlertController> shown = makeAlert(QStringLiteral("a"));
        QPointer<AlertController> waiting = makeAlert(QStringLiteral("b"));
        screen->presentViewController(shown, false);
        screen->presentViewController(waiting, false);
        delete screen;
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
        chat->presentViewController(alert, false);
        QVERIFY(nav.findChild<PresentationLayer*>());
        nav.setViewControllers({root, new ViewController}, false);
        QVERIFY(alert.isNull());
        QCOMPARE(nav.findChild<PresentationLayer*>(), nullptr);
    }
}

void AlertTest::textsArePlain() {
    ViewController screen;
    auto* alert = new AlertController(QStringLiteral("<b>x</b>"), QStringLiteral("<i>m</i>"),
                                      AlertController::Style::Alert);
    alert->addAction({QStringLiteral("a&b"), AlertAction::Style::Default, {}});
    screen.presentViewController(alert, false);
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
    sheet->addAction({QStringLiteral("取消"), AlertAction::Style::Cancel, [&] { cancelled = true; }});
    sheet->addAction({QStringLiteral("刷新消息"), AlertAction::Style::Default, {}});
    sheet->addAction({QStringLiteral("开始新会话"), AlertAction::Style::Default, {}});
    sheet->setSourceBarButtonItem(&anchor);
    QCOMPARE(sheet->sourceBarButtonItem(), &anchor);
    screen.presentViewController(sheet, true);
    QCOMPARE(buttonTexts(sheet),
             (QStringList{QStringLiteral("刷新消息"), QStringLiteral("开始新会话"), QStringLiteral("取消")}));
    QCOMPARE(sheet->geometry().bottom(), 700 - 8 - 1); // at the bottom on the desktop

    auto* layer = screen.findChild<PresentationLayer*>();
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(screen.presentedViewController(), nullptr);
    QTRY_VERIFY(cancelled);
}

SEAT_TEST_MAIN(AlertTest)
#include "tst_Alert.moc"
