// The real seat8426 on a private X display, driven by XTest keys and clicks
// against seat8426-server in a process of its own: where the keyboard focus
// is at each moment of a conversation, and the window on a small screen.
#include "Screen.h"
#include "Suite.h"
#include "TestMain.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

enum class Moment { Start, SendByMouse, AlertClosed, SheetClosed, SessionEnded };

const QString greeting = QStringLiteral("您好，请问有什么可以帮您？");

QString seatFor(Moment moment) {
    switch (moment) {
    case Moment::Start:
        return QStringLiteral("start");
    case Moment::SendByMouse:
        return QStringLiteral("mouse");
    case Moment::AlertClosed:
        return QStringLiteral("alert");
    case Moment::SheetClosed:
        return QStringLiteral("sheet");
    case Moment::SessionEnded:
        return QStringLiteral("ended");
    }
    return {};
}

// What the field holds, copied out with the keys as a person does; nothing
// when no copy reached the clipboard (an empty field copies nothing).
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

} // namespace

Q_DECLARE_METATYPE(Moment)

class KeyboardEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void typesRightAfterOpening();
    void keysAfterEachMoment_data();
    void keysAfterEachMoment();
    void longPasteIsKeptWhole();
    void fitsAScaledScreen();
    void closedWhileSending();

private:
    // Waits for the backdrop of an alert or sheet to come or go.
    bool waitForBackdrop(AppUnderTest& app, bool shown) {
        return waitUntil([&] { return screen::showsBackdrop(app.grab()) == shown; });
    }

    Suite m_suite;
};

void KeyboardEndToEnd::initTestCase() {
    QList<SeatConfig> seats;
    for (const QString& code : {QStringLiteral("first"), QStringLiteral("start"), QStringLiteral("mouse"),
                                QStringLiteral("alert"), QStringLiteral("sheet"), QStringLiteral("ended"),
                                QStringLiteral("paste"), QStringLiteral("scaled"), QStringLiteral("closing")})
        seats.append({code, QStringLiteral("客服") + code});
    QString reason;
    QVERIFY2(m_suite.start({1280, 1200}, seats, &reason), qPrintable(reason));
}

void KeyboardEndToEnd::typesRightAfterOpening() {
    auto app = m_suite.open(QStringLiteral("first"));
    QVERIFY(app);
    // At once, before the service has even answered: the field has the focus.
    QVERIFY(m_suite.desktop().type(QStringLiteral("hello")));
    const QString session = m_suite.waitForSession(QStringLiteral("first"));
    QVERIFY(!session.isEmpty());
    QVERIFY(m_suite.waitUntilLive(*app, session));
    QVERIFY(m_suite.desktop().keys({QStringLiteral("Return")}));
    QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("hello")));
}

void KeyboardEndToEnd::keysAfterEachMoment_data() {
    QTest::addColumn<Moment>("moment");
    QTest::newRow("conversation opened") << Moment::Start;
    QTest::newRow("sent with the mouse") << Moment::SendByMouse;
    QTest::newRow("alert closed with Return") << Moment::AlertClosed;
    QTest::newRow("sheet closed with Escape") << Moment::SheetClosed;
    QTest::newRow("session ended") << Moment::SessionEnded;
}

void KeyboardEndToEnd::keysAfterEachMoment() {
    QFETCH(Moment, moment);
    const QString seat = seatFor(moment);
    const Desktop& desktop = m_suite.desktop();
    LocalService& service = m_suite.service();

    auto app = m_suite.open(seat);
    QVERIFY(app);
    QString session;
    if (moment != Moment::Start) {
        session = m_suite.waitForSession(seat);
        QVERIFY(!session.isEmpty());
        QVERIFY(m_suite.waitUntilLive(*app, session));
    }
    const QSize size = app->grab().size();

    switch (moment) {
    case Moment::Start:
        break;
    case Moment::SendByMouse:
        QVERIFY(desktop.type(QStringLiteral("by mouse")));
        QVERIFY(desktop.click(app->window(), screen::sendButton(size)));
        QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("by mouse")));
        break;
    case Moment::AlertClosed:
        // More than the service takes: it refuses, the notice alert says so
        // and the text goes back into the field.
        QVERIFY(desktop.setClipboard(QString(4100, u'x')));
        QVERIFY(desktop.keys({QStringLiteral("ctrl+v"), QStringLiteral("Return")}));
        QVERIFY(waitForBackdrop(*app, true));
        QVERIFY(desktop.keys({QStringLiteral("Return")}));
        QVERIFY(waitForBackdrop(*app, false));
        QVERIFY(desktop.keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
        break;
    case Moment::SheetClosed:
        QVERIFY(desktop.keys({QStringLiteral("F10")}));
        QVERIFY(waitForBackdrop(*app, true));
        QVERIFY(desktop.keys({QStringLiteral("Escape")}));
        QVERIFY(waitForBackdrop(*app, false));
        break;
    case Moment::SessionEnded: {
        // The status line at rest (the socket has had its say), then ended.
        const QRect status(0, screen::barHeight, size.width(), 22);
        QImage before;
        QVERIFY(waitUntil([&] {
            const QImage now = app->grab().copy(status);
            const bool settled = now == before;
            before = now;
            return settled;
        }));
        QVERIFY(service.close(session));
        // The status line changes to the ended one.
        QVERIFY(waitUntil([&] { return app->grab().copy(status) != before; }));
        break;
    }
    }

    // What a person presses next without looking.
    QVERIFY(desktop.keys({QStringLiteral("space"), QStringLiteral("Return"), QStringLiteral("Escape")}));
    if (moment == Moment::Start) {
        // The next Return sends once the session is there.
        session = m_suite.waitForSession(seat);
        QVERIFY(!session.isEmpty());
        QVERIFY(m_suite.waitUntilLive(*app, session));
    }
    QVERIFY(desktop.type(QStringLiteral("ok")));
    QVERIFY(desktop.keys({QStringLiteral("Return")}));
    // F10 opens the sheet only once every key before it has been handled.
    QVERIFY(desktop.keys({QStringLiteral("F10")}));
    QVERIFY(waitForBackdrop(*app, true));
    QVERIFY(desktop.keys({QStringLiteral("Escape")}));
    QVERIFY(waitForBackdrop(*app, false));

    // Still the same conversation: nothing navigated or started a session.
    QVERIFY(screen::showsConversation(app->grab()));
    const QJsonArray sessions = service.sessions(seat);
    QCOMPARE(sessions.size(), 1);
    session = sessions.first()[QStringLiteral("session_id")].toString();
    if (moment == Moment::SessionEnded) {
        // The field is disabled: nothing was typed, nothing sent.
        QCOMPARE(service.texts(session, QStringLiteral("visitor")), QStringList());
        QVERIFY(sessions.first()[QStringLiteral("closed")].toBool());
    } else {
        // The space went into the field, the lone space was not sent, and
        // " ok" was, trimmed.
        QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("ok")));
        const QStringList sent = service.texts(session, QStringLiteral("visitor"));
        QCOMPARE(sent.last(), QStringLiteral("ok"));
        QVERIFY(!sent.contains(QString(4100, u'x')));
    }
}

void KeyboardEndToEnd::longPasteIsKeptWhole() {
    auto app = m_suite.open(QStringLiteral("paste"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("paste"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const Desktop& desktop = m_suite.desktop();

    // All the field holds (10,000 characters), numbered to the end.
    QString pasted;
    for (int i = 0; pasted.size() < 9990; ++i)
        pasted += QStringLiteral("%1 ").arg(i);
    pasted.truncate(9997);
    pasted += QStringLiteral("END");
    QVERIFY(desktop.setClipboard(pasted));
    QVERIFY(desktop.keys({QStringLiteral("ctrl+v")}));
    // Copy the field back out: all of it is there.
    const auto copied = copyField(desktop);
    QVERIFY(copied);
    QCOMPARE(copied->size(), pasted.size());
    QCOMPARE(*copied, pasted);
}

void KeyboardEndToEnd::fitsAScaledScreen() {
    // Twice the pixels per point on a 1200-pixel screen: 600 points of room.
    auto app = m_suite.open(QStringLiteral("scaled"),
                            {{}, {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}}});
    QVERIFY(app);
    const auto frame = m_suite.desktop().geometry(app->window());
    QVERIFY(frame);
    QVERIFY2(QRect(0, 0, 1280, 1200).contains(*frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                      .arg(frame->x())
                                                                      .arg(frame->y())
                                                                      .arg(frame->width())
                                                                      .arg(frame->height())));
    const QImage image = app->grab();
    QCOMPARE(image.size(), frame->size() / 2);
    // The input bar is on screen, white along the bottom.
    QCOMPARE(screen::count(image, QRect(0, image.height() - 4, image.width(), 1), Qt::white, 0),
             image.width());

    // And it works: a message typed there reaches the service.
    const QString session = m_suite.waitForSession(QStringLiteral("scaled"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    QVERIFY(m_suite.desktop().type(QStringLiteral("small screen")));
    QVERIFY(m_suite.desktop().keys({QStringLiteral("Return")}));
    QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("small screen")));
}

// The window closed right after Return, while the service does not answer:
// the app ends once it has waited for the send, and the next start sends it
// again under its id. The service holds it once and the field is empty.
void KeyboardEndToEnd::closedWhileSending() {
    auto app = m_suite.open(QStringLiteral("closing"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("closing"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const Desktop& desktop = m_suite.desktop();

    QVERIFY(m_suite.service().pause());
    QVERIFY(desktop.type(QStringLiteral("bye now")));
    QVERIFY(desktop.keys({QStringLiteral("Return")}));
    QVERIFY(desktop.close(app->window()));
    const bool ended = waitUntil([&] { return !app->running(); }, 20s);
    QVERIFY(m_suite.service().resume());
    QVERIFY(ended);

    QVERIFY(m_suite.reopen(*app, QStringLiteral("closing")));
    QVERIFY(m_suite.holdsOnce(*app, session, QStringLiteral("bye now")));
    // The field is empty: what is typed now is all it holds.
    QVERIFY(desktop.type(QStringLiteral("x")));
    QCOMPARE(copyField(desktop), std::optional<QString>(QStringLiteral("x")));
}

SEAT_TEST_MAIN(KeyboardEndToEnd)
#include "tst_e2e_keyboard.moc"
