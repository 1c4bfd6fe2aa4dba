// BubbleCell on its own: roles, texts, colours and geometry in a table row.
#include "BubbleTable.h"
#include "TestMain.h"

#include <QFontMetricsF>
#include <QLabel>
#include <cmath>
#include <toolkit/Style.h>

using namespace Qt::Literals::StringLiterals;
using testing::BubbleTable;
using testing::message;

namespace {

constexpr int rowWidth = 390;

// The width a one-line bubble should take: its wider label plus the margins.
int naturalWidth(const BubbleCell& cell) {
    const qreal text = QFontMetricsF(cell.bubble()->font()).horizontalAdvance(cell.bubble()->text());
    const qreal meta = QFontMetricsF(cell.meta()->font()).horizontalAdvance(cell.meta()->text());
    return static_cast<int>(std::ceil(std::max(text, meta))) + 24;
}

QColor colorOf(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

const QString longText = u"第一段：您好，关于您的订单，我们已经安排仓库尽快发货，预计三到五个工作日内送达。"
                         "如有任何问题，请随时联系我们。\n\n"
                         "Second paragraph: the parcel number will be sent by text message as soon as the "
                         "courier collects it, usually before noon on the next working day.\n"
                         "第三段。"_s;

} // namespace

class BubbleCellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roleDecidesKindAndColours_data();
    void roleDecidesKindAndColours();
    void metaLine_data();
    void metaLine();
    void placement_data();
    void placement();
    void reusedCellKeepsNothing_data();
    void reusedCellKeepsNothing();
    void longTextWrapsWithinCapAndGrowsRow_data();
    void longTextWrapsWithinCapAndGrowsRow();
    void emptyTextsTakeNoRoom();
    void markupIsShownAsText();
    void fonts();
};

void BubbleCellTest::roleDecidesKindAndColours_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("meta");

    const QColor blue = toolkit::rgba(0.11, 0.31, 0.85, 1);
    const QColor grey = toolkit::rgba(0.89, 0.91, 0.94, 1);
    const QColor systemText = toolkit::rgba(0.2, 0.25, 0.33, 1);
    const QColor agentText = toolkit::rgba(0.06, 0.09, 0.16, 1);
    const QColor secondary = toolkit::secondaryLabelColor();
    const QColor visitorMeta = toolkit::rgba(1, 1, 1, 0.75);
    const auto agent = int(BubbleCell::Kind::Agent);

    QTest::newRow("visitor") << u"visitor"_s << int(BubbleCell::Kind::Visitor) << blue << QColor(Qt::white)
                             << visitorMeta;
    QTest::newRow("system") << u"system"_s << int(BubbleCell::Kind::System) << grey << systemText
                            << secondary;
    QTest::newRow("agent") << u"agent"_s << agent << QColor(Qt::white) << agentText << secondary;
    QTest::newRow("Visitor is an agent")
        << u"Visitor"_s << agent << QColor(Qt::white) << agentText << secondary;
    QTest::newRow("SYSTEM is an agent")
        << u"SYSTEM"_s << agent << QColor(Qt::white) << agentText << secondary;
    QTest::newRow("empty role is an agent")
        << QString() << agent << QColor(Qt::white) << agentText << secondary;
    QTest::newRow("padded visitor is an agent")
        << u" visitor"_s << agent << QColor(Qt::white) << agentText << secondary;
}

void BubbleCellTest::roleDecidesKindAndColours() {
    QFETCH(QString, role);
    QFETCH(int, kind);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QFETCH(QColor, meta);

    BubbleCell cell;
    cell.bind(message(role, u"你好"_s, u"10:30"_s));
    QCOMPARE(int(cell.kind()), kind);
    QCOMPARE(cell.stack()->color(), background);
    QCOMPARE(colorOf(cell.bubble()), text);
    QCOMPARE(colorOf(cell.meta()), meta);
}

void BubbleCellTest::metaLine_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("meta");

    QTest::newRow("agent with name") << u"agent"_s << u"小王"_s << u"10:30"_s << u"小王  10:30"_s;
    QTest::newRow("agent without name") << u"agent"_s << QString() << u"10:30"_s << u"10:30"_s;
    QTest::newRow("empty role with name") << QString() << u"小王"_s << u"10:30"_s << u"小王  10:30"_s;
    QTest::newRow("Visitor spelled otherwise") << u"Visitor"_s << u"小王"_s << u"10:30"_s << u"小王  10:30"_s;
    QTest::newRow("visitor never shows a name") << u"visitor"_s << u"小王"_s << u"10:30"_s << u"10:30"_s;
    QTest::newRow("system never shows a name") << u"system"_s << u"小王"_s << u"10:30"_s << u"10:30"_s;
    QTest::newRow("agent with name, no time") << u"agent"_s << u"小王"_s << QString() << u"小王  "_s;
}

void BubbleCellTest::metaLine() {
    QFETCH(QString, role);
    QFETCH(QString, agent);
    QFETCH(QString, time);
    QFETCH(QString, meta);

    BubbleCell cell;
    cell.bind(message(role, u"text"_s, time, agent));
    QCOMPARE(cell.meta()->text(), meta);
    QCOMPARE(cell.bubble()->text(), u"text"_s);
}

void BubbleCellTest::placement_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<int>("left");       // -1: not pinned
    QTest::addColumn<int>("right");      // -1: not pinned
    QTest::addColumn<int>("stackWidth"); // -1: as wide as the wider label plus margins

    // 78% of 390 is 304; the system insets would leave 310, so the cap wins, centred.
    QTest::newRow("visitor on the trailing side")
        << rowWidth << u"visitor"_s << u"你好"_s << QString() << -1 << 378 << -1;
    QTest::newRow("agent on the leading side")
        << rowWidth << u"agent"_s << u"您好，请问有什么可以帮您？"_s << QString() << 12 << -1 << -1;
    QTest::newRow("agent with a name wider than the text")
        << rowWidth << u"agent"_s << u"好"_s << u"客服一号小王"_s << 12 << -1 << -1;
    QTest::newRow("system centred at the cap")
        << rowWidth << u"system"_s << u"会话已开始"_s << QString() << 43 << 347 << 304;
    QTest::newRow("SYSTEM is an agent")
        << rowWidth << u"SYSTEM"_s << u"会话已开始"_s << QString() << 12 << -1 << -1;
    QTest::newRow("empty role is an agent")
        << rowWidth << QString() << u"hi"_s << QString() << 12 << -1 << -1;
    // 78% of 320 is 249; the insets leave 240, so they hold.
    QTest::newRow("system between the insets on a narrow row")
        << 320 << u"system"_s << u"会话已开始"_s << QString() << 40 << 280 << 240;
    QTest::newRow("visitor on a narrow row")
        << 320 << u"visitor"_s << u"ok"_s << QString() << -1 << 308 << -1;
}

void BubbleCellTest::placement() {
    QFETCH(int, width);
    QFETCH(QString, role);
    QFETCH(QString, text);
    QFETCH(QString, agent);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, stackWidth);

    BubbleTable table(width, 600);
    table.show({message(role, text, u"10:30"_s, agent)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    BubbleCell* cell = table.cell(0);
    QVERIFY(cell);
    QCOMPARE(cell->width(), width);
    const QRect stack = cell->stack()->geometry();
    if (left >= 0)
        QCOMPARE(stack.left(), left);
    if (right >= 0)
        QCOMPARE(stack.right() + 1, right);
    QCOMPARE(stack.width(), stackWidth >= 0 ? stackWidth : naturalWidth(*cell));
    QVERIFY(stack.width() <= static_cast<int>(width * 0.78));
    QCOMPARE(stack.top(), 4);
    QCOMPARE(table.table.rectForRow(toolkit::IndexPath{0, 0}).height(), stack.height() + 8);
}

void BubbleCellTest::reusedCellKeepsNothing_data() {
    QTest::addColumn<ChatAPI::Message>("before");
    QTest::addColumn<ChatAPI::Message>("after");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<QString>("meta");
    QTest::addColumn<QColor>("metaColor");

    const QColor secondary = toolkit::secondaryLabelColor();
    QTest::newRow("system, then visitor")
        << message(u"system"_s, u"会话已开始"_s, u"10:00"_s) << message(u"visitor"_s, u"你好"_s, u"10:01"_s)
        << -1 << 378 << u"10:01"_s << toolkit::rgba(1, 1, 1, 0.75);
    QTest::newRow("system, then agent")
        << message(u"system"_s, u"会话已开始"_s, u"10:00"_s) << message(u"agent"_s, u"您好"_s, u"10:01"_s)
        << 12 << -1 << u"10:01"_s << secondary;
    QTest::newRow("visitor, then system")
        << message(u"visitor"_s, u"你好"_s, u"10:00"_s) << message(u"system"_s, u"会话已结束"_s, u"10:01"_s)
        << 43 << 347 << u"10:01"_s << secondary;
    QTest::newRow("named agent, then visitor") << message(u"agent"_s, u"您好"_s, u"10:00"_s, u"小王"_s)
                                               << message(u"visitor"_s, u"在吗"_s, u"10:01"_s, u"小王"_s)
                                               << -1 << 378 << u"10:01"_s << toolkit::rgba(1, 1, 1, 0.75);
}

void BubbleCellTest::reusedCellKeepsNothing() {
    QFETCH(ChatAPI::Message, before);
    QFETCH(ChatAPI::Message, after);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(QString, meta);
    QFETCH(QColor, metaColor);

    BubbleTable table(rowWidth, 600);
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    table.show({before});
    BubbleCell* first = table.cell(0);
    QVERIFY(first);
    table.show({after});
    BubbleCell* cell = table.cell(0);
    QCOMPARE(cell, first); // the same widget, bound again

    BubbleCell fresh;
    fresh.bind(after);
    QCOMPARE(cell->leading(), fresh.leading());
    QCOMPARE(cell->trailing(), fresh.trailing());
    QCOMPARE(cell->stack()->color(), fresh.stack()->color());
    QCOMPARE(colorOf(cell->bubble()), colorOf(fresh.bubble()));
    QCOMPARE(colorOf(cell->meta()), metaColor);
    QCOMPARE(cell->meta()->text(), meta);
    QCOMPARE(cell->bubble()->text(), after.text);
    const QRect stack = cell->stack()->geometry();
    if (left >= 0)
        QCOMPARE(stack.left(), left);
    if (right >= 0)
        QCOMPARE(stack.right() + 1, right);
    QCOMPARE(table.table.rectForRow(toolkit::IndexPath{0, 0}).height(), stack.height() + 8);
}

void BubbleCellTest::longTextWrapsWithinCapAndGrowsRow_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("left");  // -1: not pinned
    QTest::addColumn<int>("right"); // -1: not pinned

    QTest::newRow("visitor") << u"visitor"_s << -1 << 378;
    QTest::newRow("agent") << u"agent"_s << 12 << -1;
    QTest::newRow("system") << u"system"_s << 43 << 347;
}

void BubbleCellTest::longTextWrapsWithinCapAndGrowsRow() {
    QFETCH(QString, role);
    QFETCH(int, left);
    QFETCH(int, right);

    BubbleTable table(rowWidth, 800);
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    table.show({message(role, u"短"_s, u"10:30"_s), message(role, longText, u"10:31"_s, u"小王"_s)});
    BubbleCell* cell = table.cell(1);
    QVERIFY(cell);

    const QRect stack = cell->stack()->geometry();
    if (left >= 0)
        QCOMPARE(stack.left(), left);
    if (right >= 0)
        QCOMPARE(stack.right() + 1, right);
    const QLabel* bubble = cell->bubble();
    const QLabel* meta = cell->meta();
    // At the cap, or short of it by less than one glyph: the widest wrapped line.
    QVERIFY2(stack.width() <= 304, qPrintable(QString::number(stack.width())));
    QVERIFY2(stack.width() > 304 - bubble->fontMetrics().horizontalAdvance(u"第"_s),
             qPrintable(QString::number(stack.width())));
    QCOMPARE(bubble->width(), stack.width() - 24);
    QCOMPARE(bubble->x(), 12);
    QCOMPARE(bubble->y(), 8);
    // Several lines, and the label itself agrees with the height it was given.
    QVERIFY(bubble->height() > 4 * bubble->fontMetrics().height());
    QCOMPARE(bubble->heightForWidth(bubble->width()), bubble->height());
    QCOMPARE(meta->y(), 8 + bubble->height() + 4);
    QCOMPARE(stack.height(), 8 + bubble->height() + 4 + meta->height() + 8);

    const QRect shortRow = table.table.rectForRow(toolkit::IndexPath{0, 0});
    const QRect longRow = table.table.rectForRow(toolkit::IndexPath{0, 1});
    QCOMPARE(longRow.height(), 4 + stack.height() + 4);
    QCOMPARE(cell->height(), longRow.height());
    QVERIFY(longRow.height() > shortRow.height() + 3 * bubble->fontMetrics().height());
    QCOMPARE(longRow.top(), shortRow.bottom() + 1);
}

void BubbleCellTest::emptyTextsTakeNoRoom() {
    BubbleCell cell;
    cell.bind(message(u"visitor"_s, u"hello"_s, QString()));
    const int height = cell.heightForWidth(rowWidth);
    cell.resize(rowWidth, height);
    QCOMPARE(cell.meta()->height(), 0);
    QCOMPARE(height, 4 + 8 + cell.bubble()->height() + 4 + 0 + 8 + 4);
    QCOMPARE(cell.stack()->width(), naturalWidth(cell));
}

void BubbleCellTest::markupIsShownAsText() {
    BubbleCell cell;
    cell.bind(message(u"agent"_s, u"<b>x</b>"_s, u"<i>10:30</i>"_s, u"<a href='x'>y</a>"_s));
    cell.resize(rowWidth, cell.heightForWidth(rowWidth));
    QCOMPARE(cell.bubble()->textFormat(), Qt::PlainText);
    QCOMPARE(cell.meta()->textFormat(), Qt::PlainText);
    QCOMPARE(cell.bubble()->text(), u"<b>x</b>"_s);
    QCOMPARE(cell.bubble()->text().size(), 8);
    QCOMPARE(cell.meta()->text(), u"<a href='x'>y</a>  <i>10:30</i>"_s);
    // The label is as wide as the eight characters, not as one bold x.
    const QFontMetricsF metrics(cell.bubble()->font());
    QVERIFY(metrics.horizontalAdvance(u"<b>x</b>"_s) > 4 * metrics.horizontalAdvance(u"x"_s));
    QCOMPARE(cell.bubble()->sizeHint().width(),
             static_cast<int>(std::ceil(metrics.horizontalAdvance(u"<b>x</b>"_s))));
}

void BubbleCellTest::fonts() {
    BubbleCell cell;
    QCOMPARE(cell.bubble()->font().pixelSize(), 15);
    QCOMPARE(cell.meta()->font().pixelSize(), 10);
    QVERIFY(cell.bubble()->wordWrap());
    QVERIFY(!cell.meta()->wordWrap());
}

SEAT_TEST_MAIN(BubbleCellTest)
#include "tst_bubblecell.moc"
