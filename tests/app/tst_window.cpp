// The window on a desktop: it fits the screen, has a minimum size and comes
// back where the visitor left it.
#include "AppFixture.h"
#include "TestMain.h"

#include <QScreen>
#include <app/AppDelegate.h>
#include <app/WindowPlacement.h>
#include <toolkit/WindowSize.h>

class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apptest::useAppNames(); }
    void init() { apptest::preferences().remove(WindowPlacement::settingsKey()); }

    void fitted_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("room to spare: centred") << QRect(0, 0, 1280, 1024) << QRect(445, 90, 390, 844);
        QTest::newRow("under a panel") << QRect(0, 27, 1920, 1053) << QRect(765, 131, 390, 844);
        // QT_SCALE_FACTOR=2 on a 1200-pixel screen: 600 points high.
        QTest::newRow("scaled 1200-pixel screen") << QRect(0, 0, 640, 600) << QRect(125, 0, 390, 600);
        QTest::newRow("narrow and short") << QRect(0, 0, 350, 500) << QRect(0, 0, 350, 500);
        // The minimum gives way only to a screen smaller still.
        QTest::newRow("smaller than the minimum") << QRect(10, 10, 280, 360) << QRect(10, 10, 280, 360);
    }
    void fitted() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::fitted(toolkit::defaultWindowSize, WindowPlacement::minimumSize, available),
                 expected);
    }

    void firstRunFitsTheScreen() {
        AppDelegate delegate;
        QVERIFY(delegate.didFinishLaunching());
        QWidget* window = delegate.window();
        const QRect available = window->screen()->availableGeometry();
        QVERIFY(available.contains(window->geometry()));
        QCOMPARE(window->size(),
                 WindowPlacement::fitted(toolkit::defaultWindowSize, WindowPlacement::minimumSize, available)
                     .size());
        QCOMPARE(window->minimumSize(), WindowPlacement::minimumSize.boundedTo(available.size()));
        // Below the minimum it does not go.
        window->resize(100, 100);
        QCOMPARE(window->size(), window->minimumSize());
    }

    void remembersSizeAndPositionAcrossRuns() {
        const QRect chosen(100, 50, 420, 500);
        {
            AppDelegate first;
            first.didFinishLaunching();
            first.window()->setGeometry(chosen);
            QTRY_COMPARE(first.window()->geometry(), chosen);
        } // the app quits
        {
            AppDelegate second;
            second.didFinishLaunching();
            QCOMPARE(second.window()->geometry(), chosen);
            // Closing the window remembers it too.
            second.window()->setGeometry(chosen.translated(20, 10));
            QTRY_COMPARE(second.window()->geometry(), chosen.translated(20, 10));
            second.window()->close();
            AppDelegate third;
            third.didFinishLaunching();
            QCOMPARE(third.window()->geometry(), chosen.translated(20, 10));
        }
    }

    void aRememberedFrameOffTheScreenComesBack() {
        {
            AppDelegate first;
            first.didFinishLaunching();
            first.window()->setGeometry(5000, 4000, 390, 500);
        }
        AppDelegate second;
        second.didFinishLaunching();
        QVERIFY(second.window()->screen()->availableGeometry().contains(second.window()->geometry()));
    }
};

SEAT_TEST_MAIN(WindowTest)
#include "tst_window.moc"
