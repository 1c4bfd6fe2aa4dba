// The window on a desktop: it fits the screen, has a minimum size, comes
// back where the visitor left it, and stops blinking its cursor when idle.
#include "AppFixture.h"
#include "TestMain.h"

#include <QLineEdit>
#include <QMargins>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <app/AppDelegate.h>
#include <app/CursorBlinkTimeout.h>
#include <app/Drafts.h>
#include <app/NotificationSwitch.h>
#include <app/WindowPlacement.h>
#include <toolkit/WindowSize.h>

class WindowTest : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        m_client = apptest::closedLoopbackClient();
    }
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

    void framed_data() {
        QTest::addColumn<QRect>("contents");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QMargins titleBar(1, 20, 1, 1);
        QTest::newRow("fits: stays") << QRect(100, 100, 390, 400) << titleBar << QRect(0, 0, 800, 600)
                                     << QRect(100, 100, 390, 400);
        // Placed at the top by its contents, the title bar was above the screen.
        QTest::newRow("title bar above the top")
            << QRect(205, 0, 390, 600) << titleBar << QRect(0, 0, 800, 600) << QRect(205, 20, 390, 579);
        QTest::newRow("under a panel")
            << QRect(0, 10, 390, 844) << titleBar << QRect(0, 27, 1920, 1053) << QRect(1, 47, 390, 844);
        QTest::newRow("taller than the screen, low")
            << QRect(100, 300, 390, 844) << titleBar << QRect(0, 0, 800, 600) << QRect(100, 20, 390, 579);
        QTest::newRow("off the right")
            << QRect(700, 50, 390, 400) << titleBar << QRect(0, 0, 800, 600) << QRect(409, 50, 390, 400);
        // QT_SCALE_FACTOR=2 on 1024x600: 512x300 points, a 10-point title bar.
        QTest::newRow("scaled small screen") << QRect(61, 0, 390, 300) << QMargins(0, 10, 0, 0)
                                             << QRect(0, 0, 512, 300) << QRect(61, 10, 390, 290);
    }
    void framed() {
        QFETCH(QRect, contents);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect placed = WindowPlacement::framed(contents, frame, available);
        QCOMPARE(placed, expected);
        QVERIFY(available.contains(placed.marginsAdded(frame)));
    }

    void firstContents_data() {
        QTest::addColumn<QMargins>("known");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QMargins unknown;
        // A 720-pixel output under server-side decorations: 844 would put the title bar off screen.
        QTest::newRow("unknown frame, short output")
            << unknown << QRect(0, 0, 1280, 720) << QRect(445, 40, 390, 680);
        QTest::newRow("unknown frame, room to spare")
            << unknown << QRect(0, 0, 1920, 1080) << QRect(765, 138, 390, 844);
        QTest::newRow("known frame") << QMargins(1, 20, 1, 1) << QRect(0, 0, 1280, 720)
                                     << QRect(445, 20, 390, 699);
        QTest::newRow("unknown frame, tiny output")
            << unknown << QRect(0, 0, 200, 30) << QRect(0, 40, 200, 1);
    }
    void firstContents() {
        QFETCH(QMargins, known);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QMargins frame = WindowPlacement::plannedFrame(known);
        const QRect contents = WindowPlacement::firstContents(toolkit::defaultWindowSize,
                                                              WindowPlacement::minimumSize, frame, available);
        QCOMPARE(contents, expected);
        // Never taller than the available area, title bar included.
        if (available.height() > frame.top() + frame.bottom())
            QVERIFY(available.contains(contents.marginsAdded(frame)));
    }

    void minimumGivesWay_data() {
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("a desktop") << QSize(1920, 1030) << QSize(240, 400);
        QTest::newRow("1024x600 at twice the scale, less a title bar") << QSize(512, 290) << QSize(240, 290);
        QTest::newRow("narrow") << QSize(200, 500) << QSize(200, 400);
    }
    void minimumGivesWay() {
        QFETCH(QSize, room);
        QFETCH(QSize, minimum);
        QCOMPARE(WindowPlacement::minimumFor(room), minimum);
    }

    void firstRunFitsTheScreen() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        QVERIFY(delegate.didFinishLaunching());
        QWidget* window = delegate.window();
        const QRect available = window->screen()->availableGeometry();
        // The frame, title bar included, is on the screen.
        QTRY_VERIFY(available.contains(window->frameGeometry()));
        // Placed before the frame is known: with room for a title bar.
        const QMargins planned = WindowPlacement::plannedFrame({});
        QCOMPARE(window->size(),
                 WindowPlacement::firstContents(toolkit::defaultWindowSize, WindowPlacement::minimumSize,
                                                planned, available)
                     .size());
        const QRect frame = window->frameGeometry();
        const QMargins margins(window->geometry().x() - frame.x(), window->geometry().y() - frame.y(),
                               frame.right() - window->geometry().right(),
                               frame.bottom() - window->geometry().bottom());
        QCOMPARE(window->minimumSize(), WindowPlacement::minimumFor(available.size().shrunkBy(margins)));
        // Below the minimum it does not go.
        window->resize(100, 100);
        QCOMPARE(window->size(), window->minimumSize());
    }

    void remembersSizeAndPositionAcrossRuns() {
        const QRect chosen(100, 50, 420, 500);
        {
            AppDelegate first(*m_client, m_drafts, m_notifications);
            first.didFinishLaunching();
            first.window()->setGeometry(chosen);
            QTRY_COMPARE(first.window()->geometry(), chosen);
        } // the app quits
        {
            AppDelegate second(*m_client, m_drafts, m_notifications);
            second.didFinishLaunching();
            QCOMPARE(second.window()->geometry(), chosen);
            // Closing the window remembers it too.
            second.window()->setGeometry(chosen.translated(20, 10));
            QTRY_COMPARE(second.window()->geometry(), chosen.translated(20, 10));
            second.window()->close();
            AppDelegate third(*m_client, m_drafts, m_notifications);
            third.didFinishLaunching();
            QCOMPARE(third.window()->geometry(), chosen.translated(20, 10));
        }
    }

    void aRememberedFrameOffTheScreenComesBack() {
        {
            AppDelegate first(*m_client, m_drafts, m_notifications);
            first.didFinishLaunching();
            first.window()->setGeometry(5000, 4000, 390, 500);
        }
        AppDelegate second(*m_client, m_drafts, m_notifications);
        second.didFinishLaunching();
        QVERIFY(second.window()->screen()->availableGeometry().contains(second.window()->geometry()));
    }

    void ctrlQClosesTheWindow() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        QVERIFY(delegate.didFinishLaunching());
        QWidget* window = delegate.window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        // As the close button: the window goes (and the app's end, with its
        // drain of sends, follows from the last window closing: the
        // end-to-end suite sees that), and its frame is remembered.
        QVERIFY(!window->isVisible());
        QVERIFY(!apptest::preferences().value(WindowPlacement::settingsKey()).toByteArray().isEmpty());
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

private:
    std::unique_ptr<ChatAPI::Client> m_client;
};

SEAT_TEST_MAIN(WindowTest)
#include "tst_window.moc"
