// The fixed light look under a desktop's dark or high-contrast theme: what
// stands on the screens' light backgrounds still reads, measured from the
// window's pixels as a person sees them.
#include "AppFixture.h"

#include <ChatFixture.h>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/NotificationSwitch.h>
#include <cmath>
#include <service/SeatLink.h>
#include <toolkit/NavigationBar.h>
#include <toolkit/NavigationController.h>

namespace {

// WCAG 2 relative luminance of an opaque colour.
double luminance(QRgb rgb) {
    const auto linear = [](int channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QHash<QRgb, int> colourCounts(const QImage& piece) {
    const QImage image = piece.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    return counts;
}

// The most frequent colour of a piece of the screen.
QRgb background(const QHash<QRgb, int>& counts) {
    QRgb most = 0;
    int count = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > count) {
            count = it.value();
            most = it.key();
        }
    return most;
}

// A text's contrast in a piece of the screen: the most frequent colour is
// the background, the pixel that stands out most from it the ink.
double textContrast(const QImage& piece) {
    const QHash<QRgb, int> counts = colourCounts(piece);
    const QRgb paper = background(counts);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(paper, it.key()));
    return best;
}

// What the window shows of a widget inside it.
QImage seen(const QImage& window, const QWidget& widget, const QMargins& inset = {}) {
    const QRect area(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    return window.copy(area.marginsRemoved(inset));
}

// A desktop in Adwaita-dark colours.
QPalette darkPalette() {
    const QColor window(36, 36, 36);
    const QColor base(45, 45, 45);
    QPalette palette(Qt::white, QColor(53, 53, 53), QColor(70, 70, 70), QColor(20, 20, 20),
                     QColor(40, 40, 40), QColor(238, 238, 236), Qt::white, base, window);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::Highlight, QColor(53, 132, 228));
    return palette;
}

// White and yellow on black, as high-contrast themes draw.
QPalette highContrastPalette() {
    QPalette palette(Qt::white, Qt::black, Qt::white, Qt::white, Qt::gray, Qt::white, Qt::yellow, Qt::black,
                     Qt::black);
    palette.setColor(QPalette::PlaceholderText, Qt::yellow);
    palette.setColor(QPalette::Highlight, Qt::cyan);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

constexpr double readable = 4.5;

// The desktop's palette for one case, as a platform theme hands it to the
// application before any window is made.
class PlatformPalette {
public:
    explicit PlatformPalette(const QPalette& palette)
        : m_before(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PlatformPalette() { QApplication::setPalette(m_before); }
    PlatformPalette(const PlatformPalette&) = delete;
    PlatformPalette& operator=(const PlatformPalette&) = delete;

private:
    QPalette m_before;
};

// Typed into a field as a person types: what it shows inside its border
// over the first word (the cursor, after the last one, has a colour of its own).
double typedContrast(QWidget& window, QLineEdit& field) {
    QTest::keyClicks(&field, QStringLiteral("WWWW typed"));
    const int firstWord = field.fontMetrics().horizontalAdvance(QStringLiteral("WWWW"));
    return textContrast(
        seen(window.grab().toImage(), field, QMargins(3, 3, std::max(0, field.width() - 12 - firstWord), 3)));
}

} // namespace

Q_DECLARE_METATYPE(QPalette)

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { apptest::useAppNames(); }

    void textsReadOnTheLightLook_data() {
        QTest::addColumn<QPalette>("platform");
        QTest::newRow("dark") << darkPalette();
        QTest::newRow("high contrast") << highContrastPalette();
    }
    void textsReadOnTheLightLook() {
        QFETCH(QPalette, platform);
        ChatFixture service;
        apptest::preferences().clear();
        const PlatformPalette desktop(platform);

        AppDelegate delegate(*service.client, m_drafts, m_notifications);
        delegate.didFinishLaunching(ChatAPI::SeatLink{QStringLiteral("k9")});
        QWidget* window = delegate.window();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
        auto* chat = qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
        QVERIFY(chat);
        QTRY_VERIFY_WITH_TIMEOUT(!chat->conversation().isConnecting() && chat->input()->isEnabled(), 10000);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(QApplication::focusWidget(), chat->input());

        const double typed = typedContrast(*window, *chat->input());
        QImage shot = window->grab().toImage();
        const double title =
            textContrast(seen(shot, *delegate.navigationController()->navigationBar()->titleLabel()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        auto* sheetTitle = window->findChild<QLabel*>(QStringLiteral("alertTitle"));
        QVERIFY(sheetTitle);
        QTRY_VERIFY(sheetTitle->isVisible());
        shot = window->grab().toImage();
        const double menuTitle = textContrast(seen(shot, *sheetTitle));

        qInfo("contrast: typed text %.2f, navigation title %.2f, menu title %.2f", typed, title, menuTitle);
        QVERIFY2(typed >= readable, qPrintable(QString::number(typed)));
        QVERIFY2(title >= readable, qPrintable(QString::number(title)));
        QVERIFY2(menuTitle >= readable, qPrintable(QString::number(menuTitle)));
    }

    // The entry screen, before any seat: its title and a link typed into its field.
    void entryScreenReads_data() { textsReadOnTheLightLook_data(); }
    void entryScreenReads() {
        QFETCH(QPalette, platform);
        apptest::preferences().clear();
        const PlatformPalette desktop(platform);
        const auto client = apptest::closedLoopbackClient();
        AppDelegate delegate(*client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        QWidget* window = delegate.window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* field = window->findChild<QLineEdit*>(QStringLiteral("link"));
        auto* title = window->findChild<QLabel*>(QStringLiteral("title"));
        QVERIFY(field && title);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        const double typed = typedContrast(*window, *field);
        const QImage shot = window->grab().toImage();
        const double titleContrast = textContrast(seen(shot, *title));
        // The field keeps the light look: white, not the desktop's dark base.
        QCOMPARE(QColor(background(colourCounts(seen(shot, *field, QMargins(3, 3, 3, 3))))),
                 QColor(Qt::white));
        qInfo("contrast: typed link %.2f, title %.2f", typed, titleContrast);
        QVERIFY2(typed >= readable, qPrintable(QString::number(typed)));
        QVERIFY2(titleContrast >= readable, qPrintable(QString::number(titleContrast)));
    }

private:
    Drafts m_drafts;
    NotificationSwitch m_notifications;
};

SEAT_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
