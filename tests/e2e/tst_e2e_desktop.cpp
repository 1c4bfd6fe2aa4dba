// The real seat8426 on a private X display with a window manager (openbox),
// driven by XTest keys and clicks: where the window goes, where typed keys
// go, finding, long pastes, the title a task bar shows, the ways to end the
// app with a send under way, and how emoji look.
#include "Screen.h"
#include "Suite.h"
#include "TestMain.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

enum class Ending { CtrlQ, Sigterm };

// What the field holds, copied out with the keys as a person does.
std::optional<QString> copyField(const Desktop& desktop) {
    if (!desktop.setClipboard(QStringLiteral("-")) ||
        !desktop.keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}))
        return std::nullopt;
    QString copied;
    if (!waitUntil([&] {
            copied = desktop.clipboard().value_or(QString());
            return copied != QStringLiteral("-");
        }))
        return std::nullopt;
    return copied;
}

bool isFindYellow(const QColor& c) {
    return screen::near(c, QColor(255, 204, 0), 10);
}

// The saturated yellow of a colour emoji face; a monochrome glyph has none.
bool isEmojiYellow(const QColor& c) {
    return c.red() > 200 && c.green() > 130 && c.blue() < 90;
}

int countWhere(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& match) {
    int found = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            found += match(image.pixelColor(x, y)) ? 1 : 0;
    return found;
}

QString describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class DesktopEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void placedByItsFrame_data();
    void placedByItsFrame();
    void typedKeysReachTheField();
    void pastesAreKeptOrTold_data();
    void pastesAreKeptOrTold();
    void findAndReadingKeys();
    void titleNamesTheSeat();
    void endsWithTheDrain_data();
    void endsWithTheDrain();
    void emojiInColour();
    void laterStartHandsOverItsStartupId();

private:
    bool waitForBackdrop(AppUnderTest& app, bool shown) {
        return waitUntil([&] { return screen::showsBackdrop(app.grab()) == shown; });
    }

    Suite m_suite;
};

void DesktopEndToEnd::initTestCase() {
    QList<SeatConfig> seats;
    for (const QString& code :
         {QStringLiteral("small"), QStringLiteral("scaled"), QStringLiteral("tab"), QStringLiteral("paste"),
          QStringLiteral("huge"), QStringLiteral("find"), QStringLiteral("title"), QStringLiteral("ctrlq"),
          QStringLiteral("sigterm"), QStringLiteral("emoji"), QStringLiteral("startup"),
          QStringLiteral("startup2"), QStringLiteral("elsewhere")})
        seats.append({code, QStringLiteral("客服") + code});
    QString reason;
    QVERIFY2(m_suite.start({1280, 1024}, seats, &reason, true), qPrintable(reason));
}

void DesktopEndToEnd::placedByItsFrame_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("scale");
    QTest::newRow("800x600") << QSize(800, 600) << 1;
    QTest::newRow("1024x600 at twice the scale") << QSize(1024, 600) << 2;
}

// The title bar is on the screen, where the person can reach it, and the
// window can be no larger than the screen less the frame.
void DesktopEndToEnd::placedByItsFrame() {
    QFETCH(QSize, screen);
    QFETCH(int, scale);
    Desktop desktop;
    QVERIFY(desktop.start(screen, true));
    const QString seat = scale == 1 ? QStringLiteral("small") : QStringLiteral("scaled");
    auto opened =
        m_suite.openOn(desktop, seat, {{}, {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)}}});
    QVERIFY(opened);
    AppUnderTest& app = *opened;
    const QRect area(QPoint(0, 0), screen);
    std::optional<QRect> frame;
    const bool inside = waitUntil([&] {
        frame = desktop.frame(app.window());
        return frame && area.contains(*frame);
    });
    QVERIFY2(frame, "no frame extents");
    QVERIFY2(inside, qPrintable(describe(*frame)));
    // The title bar: above the contents, on the screen.
    const auto minimum = desktop.minimumSize(app.window());
    QVERIFY(minimum);
    QVERIFY2(minimum->height() <= frame->height() && minimum->width() <= frame->width(),
             qPrintable(QStringLiteral("%1x%2").arg(minimum->width()).arg(minimum->height())));

    // And it is the conversation, which takes what is typed.
    const QString session = m_suite.waitForSession(seat);
    QVERIFY(m_suite.service().say(session, QStringLiteral("您好")));
    QVERIFY(desktop.type(QStringLiteral("fits")));
    QVERIFY(desktop.keys({QStringLiteral("Return")}));
    QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("fits")));
}

// "one", Tab, "two", a click in the list, "three": every word in the field,
// and the send button shows when it has the focus.
void DesktopEndToEnd::typedKeysReachTheField() {
    auto app = m_suite.open(QStringLiteral("tab"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("tab"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const Desktop& desktop = m_suite.desktop();
    const QSize size = app->grab().size();
    const QPoint button = screen::sendButton(size);
    const QRect ring(button.x() - 28, button.y() - 18, 56, 36);
    const auto ringPixels = [&] {
        return screen::count(app->grab(), ring, QColor(0, 122, 255), 60) -
               screen::count(app->grab(), ring.adjusted(6, 6, -6, -6), QColor(0, 122, 255), 60);
    };
    QCOMPARE(ringPixels(), 0);

    QVERIFY(desktop.type(QStringLiteral("one")));
    QVERIFY(desktop.keys({QStringLiteral("Tab")}));
    QVERIFY2(waitUntil([&] { return ringPixels() > 30; }), "no focus ring on the send button");
    QVERIFY(desktop.type(QStringLiteral("two")));
    QVERIFY(desktop.keys({QStringLiteral("Tab")}));
    QVERIFY(waitUntil([&] { return ringPixels() > 30; }));
    const QRect table = screen::table(size);
    QVERIFY(desktop.click(app->window(), {table.right() - 30, table.center().y()}));
    QVERIFY(desktop.type(QStringLiteral("three")));
    QCOMPARE(copyField(desktop), std::optional<QString>(QStringLiteral("onetwothree")));
    // Nothing was sent on the way.
    QCOMPARE(m_suite.service().texts(session, QStringLiteral("visitor")), QStringList());
}

void DesktopEndToEnd::pastesAreKeptOrTold_data() {
    QTest::addColumn<QString>("seat");
    QTest::addColumn<int>("pasted");
    QTest::addColumn<bool>("told");
    QTest::newRow("exactly what the field holds") << QStringLiteral("paste") << 10000 << false;
    QTest::newRow("a million characters") << QStringLiteral("huge") << 1'000'000 << true;
}

void DesktopEndToEnd::pastesAreKeptOrTold() {
    QFETCH(QString, seat);
    QFETCH(int, pasted);
    QFETCH(bool, told);
    auto app = m_suite.open(seat);
    QVERIFY(app);
    const QString session = m_suite.waitForSession(seat);
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const Desktop& desktop = m_suite.desktop();
    QString text;
    for (int i = 0; text.size() < pasted; ++i)
        text += QStringLiteral("%1 ").arg(i % 10);
    text.truncate(pasted);
    QVERIFY(desktop.setClipboard(text));
    QVERIFY(desktop.keys({QStringLiteral("ctrl+v")}));
    if (told) {
        // "超出的部分未能输入": the notice alert comes, Return closes it.
        QVERIFY(waitForBackdrop(*app, true));
        QVERIFY(desktop.keys({QStringLiteral("Return")}));
        QVERIFY(waitForBackdrop(*app, false));
    } else {
        QVERIFY(!waitUntil([&] { return screen::showsBackdrop(app->grab()); }, 1500ms));
    }
    const auto copied = copyField(desktop);
    QVERIFY(copied);
    QCOMPARE(copied->size(), 10000);
    QCOMPARE(*copied, text.left(10000));
}

void DesktopEndToEnd::findAndReadingKeys() {
    auto app = m_suite.open(QStringLiteral("find"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("find"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    LocalService& service = m_suite.service();
    QVERIFY(service.say(session, QStringLiteral("订单号 ＡＢＣ１ 已发货")));
    for (int i = 1; i <= 40; ++i)
        QVERIFY(service.say(session, QStringLiteral("消息 %1").arg(i)));
    const QRect table = screen::table(app->grab().size());
    QImage bottom;
    QVERIFY(waitUntil([&] {
        const QImage now = app->grab().copy(table);
        const bool settled = now == bottom;
        bottom = now;
        return settled && service.messages(session).size() >= 42;
    }));
    const Desktop& desktop = m_suite.desktop();
    QVERIFY(desktop.type(QStringLiteral("draft")));

    // PageUp from the field moves the list; Ctrl+End brings the newest back.
    QVERIFY(desktop.keys({QStringLiteral("Prior")}));
    QVERIFY(waitUntil([&] { return app->grab().copy(table) != bottom; }));
    QVERIFY(desktop.keys({QStringLiteral("ctrl+End")}));
    QVERIFY(waitUntil([&] { return app->grab().copy(table) == bottom; }));

    // Ctrl+F, a half-width query: the full-width hit far above is shown, marked.
    QVERIFY(desktop.keys({QStringLiteral("ctrl+f")}));
    QVERIFY(desktop.type(QStringLiteral("abc1")));
    QVERIFY2(waitUntil([&] { return countWhere(app->grab(), table, isFindYellow) > 30; }), "no hit marked");
    // Escape: the mark goes, and typing goes on in the field.
    QVERIFY(desktop.keys({QStringLiteral("Escape")}));
    QVERIFY(waitUntil([&] { return countWhere(app->grab(), table, isFindYellow) == 0; }));
    QVERIFY(desktop.type(QStringLiteral("x")));
    const auto field = copyField(desktop);
    QVERIFY(field);
    QCOMPARE(*field, QStringLiteral("draftx"));
}

void DesktopEndToEnd::titleNamesTheSeat() {
    auto app = m_suite.open(QStringLiteral("title"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("title"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    // The seat's name as the conversation's title shows it (the service
    // names the seat "title"), then the app's.
    const QString expected = QStringLiteral("title — 8426客服");
    QVERIFY2(waitUntil([&] { return m_suite.desktop().title(app->window()) == expected; }),
             qPrintable(m_suite.desktop().title(app->window())));
}

void DesktopEndToEnd::endsWithTheDrain_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("seat");
    QTest::newRow("Ctrl+Q") << Ending::CtrlQ << QStringLiteral("ctrlq");
    QTest::newRow("SIGTERM") << Ending::Sigterm << QStringLiteral("sigterm");
}

// Ended right after Return while the service does not answer: the app waits
// for the send, and the next start sends it again under its id. The service
// holds it once and the field is empty.
void DesktopEndToEnd::endsWithTheDrain() {
    QFETCH(Ending, ending);
    QFETCH(QString, seat);
    auto app = m_suite.open(seat);
    QVERIFY(app);
    const QString session = m_suite.waitForSession(seat);
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const Desktop& desktop = m_suite.desktop();

    QVERIFY(m_suite.service().pause());
    QVERIFY(desktop.type(QStringLiteral("bye now")));
    QVERIFY(desktop.keys({QStringLiteral("Return")}));
    if (ending == Ending::CtrlQ)
        QVERIFY(desktop.keys({QStringLiteral("ctrl+q")}));
    else
        app->terminate();
    const bool ended = waitUntil([&] { return !app->running(); }, 20s);
    QVERIFY(m_suite.service().resume());
    QVERIFY(ended);

    QVERIFY(m_suite.reopen(*app, seat));
    QVERIFY(m_suite.holdsOnce(*app, session, QStringLiteral("bye now")));
    // The field is empty: what is typed now is all it holds.
    QVERIFY(desktop.type(QStringLiteral("x")));
    QCOMPARE(copyField(desktop), std::optional<QString>(QStringLiteral("x")));
}

void DesktopEndToEnd::emojiInColour() {
    auto app = m_suite.open(QStringLiteral("emoji"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("emoji"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    QVERIFY(m_suite.service().say(session, QStringLiteral("好的😀😀😀")));
    const QRect table = screen::table(app->grab().size());
    QVERIFY2(waitUntil([&] { return countWhere(app->grab(), table, isEmojiYellow) > 60; }),
             "the emoji are not drawn in colour");

    // Put into the field from the keyboard: in colour there as well. Pasted,
    // since xdotool's typing of a character outside the keymap loses it now
    // and then (the keycode it maps for it is not always read in time).
    const Desktop& desktop = m_suite.desktop();
    const QSize size = app->grab().size();
    const QRect inputBar(0, size.height() - screen::inputBarHeight, size.width(), screen::inputBarHeight);
    QCOMPARE(countWhere(app->grab(), inputBar, isEmojiYellow), 0);
    QVERIFY(desktop.type(QStringLiteral("ab")));
    QVERIFY(desktop.setClipboard(QStringLiteral("😀")));
    QVERIFY(desktop.keys({QStringLiteral("ctrl+v")}));
    QCOMPARE(copyField(desktop), std::optional<QString>(QStringLiteral("ab😀")));
    QVERIFY2(waitUntil([&] { return countWhere(app->grab(), inputBar, isEmojiYellow) > 60; }),
             "the emoji in the field is not drawn in colour");
}

// A launcher's startup id reaches the running window through the later
// start: the window carries it (_NET_STARTUP_ID) and comes forward.
void DesktopEndToEnd::laterStartHandsOverItsStartupId() {
    auto running = m_suite.open(QStringLiteral("startup"));
    QVERIFY(running);
    auto elsewhere = m_suite.open(QStringLiteral("elsewhere"));
    QVERIFY(elsewhere);
    const Desktop& desktop = m_suite.desktop();
    const auto activeWindow = [&] {
        const auto root =
            run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")},
                desktop.environment());
        return root ? root->trimmed().split(' ').constLast().toULongLong(nullptr, 16) : 0;
    };
    QVERIFY(waitUntil([&] { return activeWindow() == elsewhere->window().toULongLong(nullptr, 0); }));

    const QString id = QStringLiteral("e2e-launcher-4711-seat8426");
    QVERIFY(running->startAgain(QStringLiteral("seat8426://open/startup2"),
                                {{QStringLiteral("DESKTOP_STARTUP_ID"), id}}));
    QVERIFY(!m_suite.waitForSession(QStringLiteral("startup2")).isEmpty());
    QVERIFY2(waitUntil([&] {
                 const auto property =
                     run(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), running->window(), QStringLiteral("_NET_STARTUP_ID")},
                         desktop.environment());
                 return property && property->contains(id.toLatin1());
             }),
             "the window does not carry the startup id");
    QVERIFY(waitUntil([&] { return activeWindow() == running->window().toULongLong(nullptr, 0); }));
}

SEAT_TEST_MAIN(DesktopEndToEnd)
#include "tst_e2e_desktop.moc"
