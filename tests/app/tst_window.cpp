// The window on a desktop: it fits the screen, has a minimum size, comes
// back where the visitor left it, and stops blinking its cursor when idle.
#include "AppFixture.h"
#include "TestMain.h"

#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <app/AppDelegate.h>
#include <app/CursorBlinkTimeout.h>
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

    void cursorStopsBlinkingWhenIdleAndBlinksOnInput() {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int desktopFlashTime = hints->cursorFlashTime();
        QVERIFY(desktopFlashTime > 0);
        QLineEdit field;
        field.resize(200, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        QTRY_COMPARE(QApplication::focusWidget(), &field);
        QSignalSpy changed(hints, &QStyleHints::cursorFlashTimeChanged);
        {
            const CursorBlinkTimeout timeout(std::chrono::milliseconds(100));
            QVERIFY(changed.wait());
            QCOMPARE(hints->cursorFlashTime(), 0);
            // It stops shown: the cursor's column is drawn in the text colour.
            const QImage shown = field.grab().toImage();
            const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
            QVERIFY(!cursor.isEmpty());
            int darkest = 255;
            for (int y = cursor.top() + 2; y < cursor.bottom() - 1; ++y)
                for (int x = cursor.left(); x <= cursor.right() + 1; ++x)
                    darkest = std::min(darkest, qGray(shown.pixel(x, y)));
            QVERIFY2(darkest < 100, qPrintable(QString::number(darkest)));

            // A key in the field brings the blinking back at the desktop's pace.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
            QCOMPARE(hints->cursorFlashTime(), desktopFlashTime);
            QCOMPARE(field.text(), QStringLiteral("a"));
            // And idle again, it stops again.
            QVERIFY(changed.wait());
            QCOMPARE(hints->cursorFlashTime(), 0);
        }
        // Gone, it leaves the desktop's pace behind.
        QCOMPARE(hints->cursorFlashTime(), desktopFlashTime);
    }
};

SEAT_TEST_MAIN(WindowTest)
#include "tst_window.moc"
