// The real seat8426 on a private X display: what a person reading the
// conversation sees and does. Bubble colours by role, older messages that
// stay where they are while the conversation goes on, and a message
// selected with the mouse and copied.
#include "Screen.h"
#include "Suite.h"
#include "TestMain.h"

#include <algorithm>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The role table's colours, as 8-bit RGB.
const QColor visitorBubble(28, 79, 217);  // 0.11, 0.31, 0.85
const QColor systemBubble(227, 232, 240); // 0.89, 0.91, 0.94
const QColor systemText(51, 64, 84);      // 0.2, 0.25, 0.33
const QColor agentText(15, 23, 41);       // 0.06, 0.09, 0.16

// Pixels of `area` dark in every channel: text drawn in a dark colour (the
// bubble's blue is bright in blue).
int darkPixels(const QImage& image, const QRect& area) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 90)
                ++found;
        }
    return found;
}

} // namespace

class ReadingEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void coloursByRole();
    void olderMessagesStayPutWhileTheConversationGoesOn();
    void selectAndCopyAMessage();

private:
    Suite m_suite;
};

void ReadingEndToEnd::initTestCase() {
    QString reason;
    QVERIFY2(m_suite.start({1280, 1024},
                           {{QStringLiteral("night"), QStringLiteral("夜班"), true},
                            {QStringLiteral("history"), QStringLiteral("客服history")},
                            {QStringLiteral("copy"), QStringLiteral("客服copy")}},
                           &reason),
             qPrintable(reason));
}

void ReadingEndToEnd::coloursByRole() {
    // An off-duty seat opens with a system note.
    auto app = m_suite.open(QStringLiteral("night"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("night"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    // Into the field, wherever the focus was.
    QVERIFY(m_suite.desktop().click(app->window(), screen::field(app->grab().size())));
    QVERIFY(m_suite.desktop().type(QStringLiteral("Where is my order")));
    QVERIFY(m_suite.desktop().keys({QStringLiteral("Return")}));
    QVERIFY(m_suite.waitForVisitorText(session, QStringLiteral("Where is my order")));

    QImage image;
    QRect visitor;
    const QRect table = screen::table(app->grab().size());
    QVERIFY(waitUntil([&] {
        image = app->grab();
        visitor = screen::bounds(image, table, visitorBubble, 3);
        return visitor.width() > 60;
    }));
    // Visitor text is white on blue: white pixels inside the bubble's
    // margins (clear of its rounded corners), no dark ones.
    const QRect inside = visitor.adjusted(12, 8, -12, -8);
    QVERIFY2(screen::count(image, inside, Qt::white, 40) > 30, "no white text in the visitor bubble");
    QCOMPARE(darkPixels(image, inside), 0);

    // The system note: its grey bubble with slate text.
    const QRect note = screen::bounds(image, table, systemBubble, 2);
    QVERIFY(note.width() > 60);
    QVERIFY2(screen::count(image, note, systemText, 24) > 10, "no slate text in the system bubble");

    // The agent's white bubble with near-black text.
    QVERIFY(screen::count(image, table, agentText, 24) > 10);
}

void ReadingEndToEnd::olderMessagesStayPutWhileTheConversationGoesOn() {
    auto app = m_suite.open(QStringLiteral("history"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("history"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    LocalService& service = m_suite.service();
    for (int i = 1; i <= 40; ++i)
        QVERIFY(service.say(session, QStringLiteral("历史消息 %1").arg(i)));
    // Wait for the newest at the bottom: the list stops changing.
    const QRect table = screen::table(app->grab().size());
    QImage last;
    QVERIFY(waitUntil([&] {
        const QImage now = app->grab().copy(table);
        const bool settled = now == last;
        last = now;
        return settled && service.messages(session).size() >= 41;
    }));

    // Scroll up to read older messages, and let the scroll come to rest.
    QVERIFY(m_suite.desktop().wheel(app->window(), table.center(), -6));
    QImage reading;
    QVERIFY2(waitUntil([&] {
                 reading = app->grab().copy(table);
                 return reading != last;
             }),
             "the wheel did not scroll the list");
    waitUntil(
        [&] {
            const QImage now = app->grab().copy(table);
            const bool settled = now == reading;
            reading = now;
            return settled;
        },
        2s);
    // The upper half of the list, clear of any marker near the bottom.
    const QRect upper(0, 0, table.width() - 12, table.height() / 2);

    // The agent goes on, and a poll comes round: what is being read stays.
    QVERIFY(service.say(session, QStringLiteral("新的回复")));
    const auto pollInterval = 3500ms;
    const bool moved =
        waitUntil([&] { return app->grab().copy(table).copy(upper) != reading.copy(upper); }, pollInterval);
    QVERIFY2(!moved, "the list moved while older messages were being read");
}

void ReadingEndToEnd::selectAndCopyAMessage() {
    auto app = m_suite.open(QStringLiteral("copy"));
    QVERIFY(app);
    const QString session = m_suite.waitForSession(QStringLiteral("copy"));
    QVERIFY(m_suite.waitUntilLive(*app, session));
    const QImage image = app->grab();
    const QRect table = screen::table(image.size());
    // The greeting's white bubble; drag across its first line of text.
    const QRect bubble = screen::bounds(image, table, Qt::white, 0);
    QVERIFY(bubble.width() > 60);
    const Desktop& desktop = m_suite.desktop();
    QVERIFY(desktop.setClipboard(QStringLiteral("-")));
    // From just inside the text's first character (12 points into the
    // bubble) to the end of the line.
    const int line = bubble.top() + 8 + 10;
    QVERIFY(desktop.drag(app->window(), {bubble.left() + 15, line}, {bubble.right() - 4, line}));
    QVERIFY(desktop.keys({QStringLiteral("ctrl+c")}));
    QString copied;
    const bool changed = waitUntil(
        [&] {
            copied = desktop.clipboard().value_or(QString());
            return copied != QStringLiteral("-");
        },
        3s);
    QVERIFY2(changed, "nothing was copied");
    QVERIFY2(copied.size() >= 4 && QStringLiteral("您好，请问有什么可以帮您？").contains(copied),
             qPrintable(copied));
}

SEAT_TEST_MAIN(ReadingEndToEnd)
#include "tst_e2e_reading.moc"
