// BubbleCell on its own: roles, texts, colours and geometry in a table row.
#include "BubbleTable.h"
#include "TestMain.h"
#include "UrlCatcher.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>
#include <cmath>
#include <toolkit/EmojiSpans.h>
#include <toolkit/Style.h>

using namespace Qt::Literals::StringLiterals;
using testing::BubbleTable;
using testing::message;

namespace {

// The width of the list in the tests that do not set their own. It fixes the numbers below: the
// cap of 78% is 304.2, cut to 304, and a centred bubble at the cap spans 43 to 347, as (390 - 304)
// / 2 is 43.
constexpr int rowWidth = 390;

// The width a one-line bubble should take: its wider label plus the margins.
int naturalWidth(const BubbleCell& cell) {
    // Measured with the label's own font, so the result follows whatever font the machine has. It
    // holds for text without line breaks that fits under the cap; wrapped text has to be checked
    // against the cap instead.
    const qreal text = QFontMetricsF(cell.bubble()->font()).horizontalAdvance(cell.bubble()->text());
    const qreal meta = QFontMetricsF(cell.meta()->font()).horizontalAdvance(cell.meta()->text());
    // Rounded up, since a label cut to a whole pixel below its advance would have to wrap. The 24
    // is the margin of 12 on either side. A text of 80.3 over a meta line of 52 gives 81 + 24 =
    // 105.
    return static_cast<int>(std::ceil(std::max(text, meta))) + 24;
}

// Reads the colour the label is set to paint with, alpha included, without drawing anything. What
// reaches the screen is checked apart, in coloursOnScreen.
QColor colorOf(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// One literal in the end: the prefix of the first piece and the suffix of the last apply to the
// whole. It mixes Chinese, which can wrap between characters, with English, which wraps at spaces,
// and its line breaks alone make four lines, one of them empty.
const QString longText = u"第一段：您好，关于您的订单，我们已经安排仓库尽快发货，预计三到五个工作日内送达。"
                         "如有任何问题，请随时联系我们。\n\n"
                         "Second paragraph: the parcel number will be sent by text message as soon as the "
                         "courier collects it, usually before noon on the next working day.\n"
                         "第三段。"_s;

// How far apart two colours are: the largest difference of a channel.
int distance(const QColor& a, const QColor& b) {
    // Alpha is left out, so a translucent colour has to go through over() first. White against the
    // visitor's blue gives about 227, from the red channel, where 255 meets 28.
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
}

// A colour with alpha as it shows over an opaque background.
QColor over(const QColor& color, const QColor& background) {
    // The usual source-over mix, channel by channel. White at 0.75 over the blue of 0.11, 0.31,
    // 0.85 becomes 0.7775, 0.8275, 0.9625: the red is 0.75 * 1 + 0.25 * 0.11.
    const double a = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(a * color.redF() + (1 - a) * background.redF()),
                            static_cast<float>(a * color.greenF() + (1 - a) * background.greenF()),
                            static_cast<float>(a * color.blueF() + (1 - a) * background.blueF()));
}

// The pixel of a region that stands out most from the background: the colour
// of the strokes where a glyph covers whole pixels.
QColor inkIn(const QImage& image, const QRect& rect, const QColor& background) {
    // Starting from the background means that a region without ink returns the background itself,
    // at distance 0. Smoothed edges of a glyph are mixtures and lie nearer the background, so they
    // lose to a fully covered pixel.
    QColor ink = background;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (const QColor pixel = image.pixelColor(x, y);
                distance(pixel, background) > distance(ink, background))
                ink = pixel;
    // The rectangle is taken as image pixels, which matches widget coordinates when the grab has
    // one pixel for each unit. It must lie within the image.
    return ink;
}

// The ancestor has to be a parent of the widget at some level, as mapTo requires. A grab of that
// ancestor has the same origin, so the result can be used directly to look up pixels in it.
QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Catches the links that would open in the desktop's browser.

} // namespace

// Qt Test runs a slot once for each row its _data partner adds, fetching the columns by name and
// type. Tests of what bind() sets use a bare BubbleCell; those that need real geometry, pixels or
// mouse input put it in a BubbleTable and wait until the window is exposed.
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
    void coloursOnScreen_data();
    void coloursOnScreen();
    void longWordsBreakInside_data();
    void longWordsBreakInside();
    void dragSelectsAndCopies();
    void contextMenuCopiesTheMessage();
    void contextMenuOpensTheAttachment();
    void linkSpans_data();
    void linkSpans();
    void linkOpensInTheBrowser();
    void clickOpensTheAttachment_data();
    void clickOpensTheAttachment();
    void emojiSpans_data();
    void emojiSpans();
    void emojiAreDrawnInColour();
};

void BubbleCellTest::roleDecidesKindAndColours_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("meta");

    // The colours are written out again here rather than read from the cell, so a change of the
    // cell's palette has to be made in this table too, and in coloursOnScreen_data.
    const QColor blue = toolkit::rgba(0.11, 0.31, 0.85, 1);
    const QColor grey = toolkit::rgba(0.89, 0.91, 0.94, 1);
    const QColor systemText = toolkit::rgba(0.2, 0.25, 0.33, 1);
    const QColor agentText = toolkit::rgba(0.06, 0.09, 0.16, 1);
    const QColor secondary = toolkit::secondaryLabelColor();
    // This is the colour as set, with its alpha. coloursOnScreen_data expects the same colour
    // already mixed with the blue behind it.
    const QColor visitorMeta = toolkit::rgba(1, 1, 1, 0.75);
    const auto agent = int(BubbleCell::Kind::Agent);

    QTest::newRow("visitor") << u"visitor"_s << int(BubbleCell::Kind::Visitor) << blue << QColor(Qt::white)
                             << visitorMeta;
    QTest::newRow("system") << u"system"_s << int(BubbleCell::Kind::System) << grey << systemText
                            << secondary;
    QTest::newRow("agent") << u"agent"_s << agent << QColor(Qt::white) << agentText << secondary;
    // The role is compared exactly, with case and spaces counting. Whatever is not precisely
    // "visitor" or "system" falls back to the agent's look, so a role the screen does not know is
    // still shown, and never as the visitor's own words.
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

    // A bare cell is enough: bind() alone has to set kind, colours and texts, before any layout or
    // show.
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
    // The two spaces come with the name, not between two parts that are both present, so a missing
    // time leaves them at the end. Trimming the line would change this row.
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
    // 12 is the inset from the row's leading edge. The width is left to naturalWidth, because it
    // depends on the font, while the edge does not.
    QTest::newRow("agent on the leading side")
        << rowWidth << u"agent"_s << u"您好，请问有什么可以帮您？"_s << QString() << 12 << -1 << -1;
    // The text is a single character, so the meta line with the name decides the width. A bubble
    // sized by its text alone would cut the name off.
    QTest::newRow("agent with a name wider than the text")
        << rowWidth << u"agent"_s << u"好"_s << u"客服一号小王"_s << 12 << -1 << -1;
    // A system message takes the whole allowed width however short its text is, so here both edges
    // and the width are pinned: 43 + 304 = 347.
    QTest::newRow("system centred at the cap")
        << rowWidth << u"system"_s << u"会话已开始"_s << QString() << 43 << 347 << 304;
    QTest::newRow("SYSTEM is an agent")
        << rowWidth << u"SYSTEM"_s << u"会话已开始"_s << QString() << 12 << -1 << -1;
    QTest::newRow("empty role is an agent")
        << rowWidth << QString() << u"hi"_s << QString() << 12 << -1 << -1;
    // 78% of 320 is 249; the insets leave 240, so they hold.
    QTest::newRow("system between the insets on a narrow row")
        << 320 << u"system"_s << u"会话已开始"_s << QString() << 40 << 280 << 240;
    // The trailing inset stays 12 on any width: 320 - 12 = 308.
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
    // The geometry is read after the window is exposed, when the table has a real size and has
    // laid out its row.
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    BubbleCell* cell = table.cell(0);
    QVERIFY(cell);
    QCOMPARE(cell->width(), width);
    const QRect stack = cell->stack()->geometry();
    if (left >= 0)
        QCOMPARE(stack.left(), left);
    // QRect::right() is the last column inside, left + width - 1, so one is added to get the edge.
    // For the centred bubble that is 43 + 304 - 1 = 346, and 346 + 1 = 347.
    if (right >= 0)
        QCOMPARE(stack.right() + 1, right);
    QCOMPARE(stack.width(), stackWidth >= 0 ? stackWidth : naturalWidth(*cell));
    // The cast cuts the fraction as the cap does: 390 * 0.78 is 304.2 and allows 304, 320 * 0.78
    // is 249.6 and allows 249.
    QVERIFY(stack.width() <= static_cast<int>(width * 0.78));
    QCOMPARE(stack.top(), 4);
    // The row adds 4 above and 4 below the bubble, so neighbouring bubbles stand 8 apart.
    QCOMPARE(table.table.rectForRow(toolkit::IndexPath{0, 0}).height(), stack.height() + 8);
}

// The pairs are chosen so that something of the first message could linger: the centred placement
// of a system line, the translucent meta colour of a visitor, or an agent's name.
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
    // Both messages carry the name, so the second must drop it because of its role, not because it
    // is absent.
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
    // The table is shown while still empty, so that both messages pass through a table already on
    // screen, as they do when a conversation goes on.
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    table.show({before});
    BubbleCell* first = table.cell(0);
    QVERIFY(first);
    table.show({after});
    BubbleCell* cell = table.cell(0);
    // Without this the rest would prove nothing: a table that built a new cell for the second
    // message would pass with ease.
    QCOMPARE(cell, first); // the same widget, bound again

    // A cell that has never been bound to anything else is the measure: after the second bind the
    // reused one has to agree with it on placement and colours.
    BubbleCell fresh;
    fresh.bind(after);
    QCOMPARE(cell->leading(), fresh.leading());
    QCOMPARE(cell->trailing(), fresh.trailing());
    QCOMPARE(cell->stack()->color(), fresh.stack()->color());
    QCOMPARE(colorOf(cell->bubble()), colorOf(fresh.bubble()));
    // The meta line's colour and text are held against the values of the data row, so a mistake
    // that the fresh cell shares would still show.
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
    // The short message in row 0 gives a one-line row to measure the long one against, and shows
    // that the long row starts right below it.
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
    // With the 15 pixel font a Chinese glyph is normally 15 wide, so the width may lie from 290 to
    // 304. A line that stops earlier would have had room for another glyph.
    QVERIFY2(stack.width() > 304 - bubble->fontMetrics().horizontalAdvance(u"第"_s),
             qPrintable(QString::number(stack.width())));
    // The labels start 12 in from the left and 8 from the top, and the 24 is both side margins.
    // These are the same margins that naturalWidth adds.
    QCOMPARE(bubble->width(), stack.width() - 24);
    QCOMPARE(bubble->x(), 12);
    QCOMPARE(bubble->y(), 8);
    // Several lines, and the label itself agrees with the height it was given.
    QVERIFY(bubble->height() > 4 * bubble->fontMetrics().height());
    // If these two differed, the last lines would be cut off or a gap would open under the text,
    // since the row's height was reckoned from such a measurement.
    QCOMPARE(bubble->heightForWidth(bubble->width()), bubble->height());
    // The heights add up from the top: 8, the text, 4, the meta line, 8. A text of 100 and a meta
    // line of 12 put the meta line at 112 and make the bubble 132 high and its row 140.
    QCOMPARE(meta->y(), 8 + bubble->height() + 4);
    QCOMPARE(stack.height(), 8 + bubble->height() + 4 + meta->height() + 8);

    const QRect shortRow = table.table.rectForRow(toolkit::IndexPath{0, 0});
    const QRect longRow = table.table.rectForRow(toolkit::IndexPath{0, 1});
    QCOMPARE(longRow.height(), 4 + stack.height() + 4);
    QCOMPARE(cell->height(), longRow.height());
    // Both rows have the same margins and a one-line meta label, so the difference comes from the
    // text alone: more than four lines against one leaves more than three.
    QVERIFY(longRow.height() > shortRow.height() + 3 * bubble->fontMetrics().height());
    // Rows touch without a gap or an overlap; bottom() is the last pixel inside the row, hence the
    // one.
    QCOMPARE(longRow.top(), shortRow.bottom() + 1);
}

void BubbleCellTest::emptyTextsTakeNoRoom() {
    BubbleCell cell;
    // With neither a time nor a name the meta line is an empty string, which is the case under
    // test.
    cell.bind(message(u"visitor"_s, u"hello"_s, QString()));
    // No table lays this cell out, so the test does its part: it asks for the height at a width,
    // then gives the cell exactly that size. The order matters, as the height depends on the
    // width.
    const int height = cell.heightForWidth(rowWidth);
    cell.resize(rowWidth, height);
    QCOMPARE(cell.meta()->height(), 0);
    // The empty label shrinks to nothing, but the gap of 4 above it stays, so the total is the
    // text's height plus 28.
    QCOMPARE(height, 4 + 8 + cell.bubble()->height() + 4 + 0 + 8 + 4);
    QCOMPARE(cell.stack()->width(), naturalWidth(cell));
}

void BubbleCellTest::markupIsShownAsText() {
    BubbleCell cell;
    cell.bind(message(u"agent"_s, u"<b>x</b>"_s, u"<i>10:30</i>"_s, u"<a href='x'>y</a>"_s));
    cell.resize(rowWidth, cell.heightForWidth(rowWidth));
    // text() gives back the string as it was set whatever the format, so the comparisons below
    // could pass even with markup interpreted. The format here and the width further down are what
    // settle it.
    QCOMPARE(cell.bubble()->textFormat(), Qt::PlainText);
    QCOMPARE(cell.meta()->textFormat(), Qt::PlainText);
    QCOMPARE(cell.bubble()->text(), u"<b>x</b>"_s);
    QCOMPARE(cell.bubble()->text().size(), 8);
    QCOMPARE(cell.meta()->text(), u"<a href='x'>y</a>  <i>10:30</i>"_s);
    // The label is as wide as the eight characters, not as one bold x.
    const QFontMetricsF metrics(cell.bubble()->font());
    // Makes sure that the width check after it can tell the two readings apart: the literal text
    // has to be much wider than a lone x.
    QVERIFY(metrics.horizontalAdvance(u"<b>x</b>"_s) > 4 * metrics.horizontalAdvance(u"x"_s));
    // The hint is that of the unwrapped line, rounded up. Were the tags interpreted, it would
    // shrink to about the width of one letter.
    QCOMPARE(cell.bubble()->sizeHint().width(),
             static_cast<int>(std::ceil(metrics.horizontalAdvance(u"<b>x</b>"_s))));
}

// Read before any bind(), so the fonts and the wrapping belong to the cell from its construction
// and do not depend on the message.
void BubbleCellTest::fonts() {
    BubbleCell cell;
    QCOMPARE(cell.bubble()->font().pixelSize(), 15);
    QCOMPARE(cell.meta()->font().pixelSize(), 10);
    // The text may take several lines, the meta line stays on one. The height sums in the other
    // tests rely on that.
    QVERIFY(cell.bubble()->wordWrap());
    QVERIFY(!cell.meta()->wordWrap());
}

void BubbleCellTest::coloursOnScreen_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("meta");

    const QColor blue = toolkit::rgba(0.11, 0.31, 0.85, 1);
    const QColor grey = toolkit::rgba(0.89, 0.91, 0.94, 1);
    const QColor secondary = toolkit::secondaryLabelColor();
    // The meta colours are translucent, so what is compared is their mixture with the bubble
    // behind them. Secondary text therefore has a different expected value on grey than on white.
    QTest::newRow("visitor") << u"visitor"_s << blue << QColor(Qt::white)
                             << over(toolkit::rgba(1, 1, 1, 0.75), blue);
    QTest::newRow("system") << u"system"_s << grey << toolkit::rgba(0.2, 0.25, 0.33, 1)
                            << over(secondary, grey);
    QTest::newRow("agent") << u"agent"_s << QColor(Qt::white) << toolkit::rgba(0.06, 0.09, 0.16, 1)
                           << over(secondary, QColor(Qt::white));
}

void BubbleCellTest::coloursOnScreen() {
    QFETCH(QString, role);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QFETCH(QColor, meta);

    BubbleTable table(rowWidth, 300);
    // The time holds Chinese characters on purpose: at 10 pixels, digits and a colon alone might
    // not cover a whole pixel, and the ink found would then be paler than the colour set.
    table.show({message(role, u"一二三四五六七八九十"_s, u"一二三 10:30"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    const BubbleCell* cell = table.cell(0);
    QVERIFY(cell);
    // The whole table is drawn into an image, so the colours are those left after all layers are
    // painted, and rectIn against the table gives the matching pixels.
    const QImage image = table.table.grab().toImage();
    const QColor drawnBackground =
        image.pixelColor(rectIn(cell->stack(), &table.table).topLeft() + QPoint(4, 14));
    // The sample is taken 4 in and 14 down from the bubble's corner, left of the text that starts
    // at 12, so no glyph can be hit. The slack of 1 covers rounding to whole channel values.
    QVERIFY2(distance(drawnBackground, background) <= 1, qPrintable(drawnBackground.name()));
    // Solid strokes of Chinese glyphs show the colour itself.
    const QColor drawnText = inkIn(image, rectIn(cell->bubble(), &table.table), background);
    QVERIFY2(distance(drawnText, text) <= 8, qPrintable(drawnText.name() + u" != "_s + text.name()));
    const QColor drawnMeta = inkIn(image, rectIn(cell->meta(), &table.table), background);
    // The wider slack of 8 allows for strokes that do not quite fill a pixel, and is still far
    // less than the distance between text and background.
    QVERIFY2(distance(drawnMeta, meta) <= 8, qPrintable(drawnMeta.name() + u" != "_s + meta.name()));
}

void BubbleCellTest::longWordsBreakInside_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("text");

    const QString url =
        u"https://shop.example.com/orders/detail?id=2024051809310000000001&from=chat&ref=abc"_s;
    QTest::newRow("visitor URL") << u"visitor"_s << url;
    // The long run of digits has no space or punctuation inside, so there is no ordinary place to
    // break it.
    QTest::newRow("agent order number") << u"agent"_s << u"订单号：202405180931000000000100000000012345"_s;
    QTest::newRow("system word") << u"system"_s << QString(u"W"_s.repeated(60));
    // The sum is turned into a QString explicitly: where Qt's string builder is in use, joining
    // with + yields another type, and the column accepts a QString. The words around the URL check
    // that breaking inside a word also works in the middle of a sentence.
    QTest::newRow("agent word after words") << u"agent"_s << QString(u"see "_s + url + u" now"_s);
}

void BubbleCellTest::longWordsBreakInside() {
    QFETCH(QString, role);
    QFETCH(QString, text);

    BubbleTable table(rowWidth, 600);
    table.show({message(role, text, u"10:30"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    const BubbleCell* cell = table.cell(0);
    QVERIFY(cell);
    const BubbleText* bubble = cell->bubble();
    const QRect stack = cell->stack()->geometry();
    QVERIFY(stack.width() <= 304);
    // On one line the word would be wider than the bubble.
    QVERIFY(bubble->sizeHint().width() > bubble->width());
    // The height measured for the row is the height of the lines drawn.
    QCOMPARE(bubble->heightForWidth(bubble->width()), bubble->height());
    // A row measured for one line too few would still hold a correct bubble width, so the height
    // is checked all the way from text to bubble to row.
    QCOMPARE(table.table.rectForRow({0, 0}).height(), 4 + stack.height() + 4);

    const QImage image = table.table.grab().toImage();
    const QColor background = cell->stack()->color();
    const QRect textRect = rectIn(bubble, &table.table);
    // Several lines, each with ink: the word went on to the next line rather
    // than past the bubble's edge.
    const int lineCount = qRound(double(bubble->height()) / bubble->fontMetrics().height());
    QVERIFY2(lineCount >= 2, qPrintable(QString::number(lineCount)));
    // Whole-number division may leave a pixel or two at the bottom unchecked, which does no harm:
    // 53 pixels in 3 lines gives slots of 17, and every slot still lies on its own line.
    const int lineHeight = bubble->height() / lineCount;
    for (int line = 0; line < lineCount; ++line) {
        const QRect slot(textRect.left(), textRect.top() + line * lineHeight, textRect.width(), lineHeight);
        // An empty slot gives exactly 0, so the 60 tells real ink from none without asking for a
        // fully covered pixel. The message names the line, counted from 0.
        QVERIFY2(distance(inkIn(image, slot, background), background) > 60,
                 qPrintable(QString::number(line)));
    }
    // The widest line fills the width up to its edge.
    int right = -1;
    for (int y = textRect.top(); y <= textRect.bottom(); ++y)
        for (int x = textRect.left(); x <= textRect.right(); ++x)
            if (distance(image.pixelColor(x, y), background) > 60)
                right = std::max(right, x);
    // A broken line may stop short by the glyph that no longer fitted; two widths of W leave room
    // for that and for the blank edge of the last glyph. Without any ink the value stays at -1 and
    // the check fails.
    QVERIFY2(right > textRect.right() - 2 * bubble->fontMetrics().horizontalAdvance(u'W'),
             qPrintable(QString::number(right)));
}

void BubbleCellTest::dragSelectsAndCopies() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    BubbleTable table(rowWidth, 400);
    auto* field = new QLineEdit(&window);
    layout->addWidget(&table.table);
    layout->addWidget(field);
    // Adding the table to the layout makes the window its parent, and a parent deletes its
    // children. The table is a member of a local object, though, so the guard takes it out of the
    // window again on every way out, including the early return of a failed check.
    const auto giveBack = qScopeGuard([&] { table.table.setParent(nullptr); });
    const QString text = u"请把订单号 20240518 发给我"_s;
    table.show({message(u"agent"_s, text, u"10:30"_s), message(u"visitor"_s, u"好的"_s, u"10:31"_s)});
    window.resize(rowWidth, 500);
    window.show();
    window.activateWindow();
    // Focus and key events depend on an active window, so nothing is clicked or typed before this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The focus starts in the field, so that the later checks can see it come back there when a
    // selection ends.
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // Emptied first, so that text left from another test cannot pass for a copy made here.
    QGuiApplication::clipboard()->clear();

    BubbleText* bubble = table.cell(0)->bubble();
    const int y = bubble->height() / 2;
    // One pixel past the boundary between two characters, so the nearest text position is that
    // boundary. The drag runs from behind the second character to behind the fifth and takes the
    // three between them.
    const int from = bubble->fontMetrics().horizontalAdvance(u"请把"_s) + 1;
    const int to = bubble->fontMetrics().horizontalAdvance(u"请把订单号"_s) + 1;
    QTest::mousePress(bubble, Qt::LeftButton, {}, QPoint(from, y));
    // The pointer passes a point halfway, so the selection has to grow over two moves and end
    // where the button is released, not at the first move.
    QTest::mouseMove(bubble, QPoint((from + to) / 2, y));
    QTest::mouseMove(bubble, QPoint(to, y));
    QTest::mouseRelease(bubble, Qt::LeftButton, {}, QPoint(to, y));
    QCOMPARE(bubble->selectedText(), u"订单号"_s);
    // The selection holds the keyboard, so Ctrl+C copies it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"订单号"_s);
    // Ctrl+A takes the whole message.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    // Typing goes on in the field, and the selection ends.
    for (const Qt::Key key : {Qt::Key_O, Qt::Key_K})
        QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(QApplication::focusWidget(), field);
    // The first key was sent to the widget that held the selection, the second to whatever had the
    // focus after it. Both letters in the field show that the first was passed on and not used up
    // in ending the selection.
    QCOMPARE(field->text(), u"ok"_s);
    QVERIFY(!bubble->hasSelectedText());

    // A plain click neither selects nor takes the keyboard; Escape ends a selection.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(from, y));
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(!bubble->hasSelectedText());
    // Selects again, since Escape needs a selection to end. This drag makes do with a single move.
    QTest::mousePress(bubble, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(bubble, QPoint(to, y));
    QTest::mouseRelease(bubble, Qt::LeftButton, {}, QPoint(to, y));
    QVERIFY(bubble->hasSelectedText());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(!bubble->hasSelectedText());

    // The wheel over a bubble still scrolls the list.
    QList<ChatAPI::Message> many;
    // Sixty rows are far higher than the window: the margins alone take 28 a row, 1680 in all.
    // Without something to scroll, the offset could not change.
    for (int i = 0; i < 60; ++i)
        many << message(u"agent"_s, text, u"10:30"_s, QString(), QString::number(i));
    table.show(many);
    BubbleText* top = table.cell(0)->bubble();
    const QPoint at(4, top->height() / 2);
    // An angle of -120 is one notch of an ordinary wheel towards the user, which moves the list
    // down. The pixel delta is left empty, as a plain mouse gives none.
    QWheelEvent wheel(at, top->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As the window system delivers it: an event the bubble ignores goes up.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Qt passes a wheel event on to the parents only if it is marked as spontaneous, and sendEvent
    // would clear that mark. So the event goes to notify() directly; with sendEvent it would stop
    // at the bubble and the list would stay still.
    qApp->notify(top, &wheel);
    QVERIFY(table.table.contentOffset() > 0);
}

void BubbleCellTest::contextMenuCopiesTheMessage() {
    BubbleTable table(rowWidth, 300);
    const QString text = u"第一行\n第二行 https://a.test/x"_s;
    table.show({message(u"agent"_s, text, u"10:30"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    QGuiApplication::clipboard()->clear();
    BubbleText* bubble = table.cell(0)->bubble();

    // Opens the menu anew at each call, so the entries can reflect the selection of that moment.
    // The code after sendEvent runs while the menu is open, which requires the bubble to open it
    // without waiting for a choice.
    const auto copyThroughMenu = [&] {
        const QPoint at(4, 4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bubble->mapToGlobal(at));
        QApplication::sendEvent(bubble, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        // The text holds a link: the menu copies it too.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.first()->text(), u"复制"_s);
        QCOMPARE(actions.last()->text(), u"复制链接"_s);
        actions.first()->trigger();
        // Closed by hand, because triggering an action from code does not close its menu, and the
        // next call looks for the popup that is open then.
        menu->close();
    };
    // Nothing selected: the whole message, line breaks and all.
    copyThroughMenu();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // Positions count from 0 with the line break as one character: 0 to 2 are the first line, 3 is
    // the break, so 4 to 6 are the second line's first three characters. With a selection, the
    // same entry copies just that.
    bubble->setSelection(4, 3);
    copyThroughMenu();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"第二行"_s);
}

void BubbleCellTest::contextMenuOpensTheAttachment() {
    UrlCatcher catcher;
    // Links with this scheme now go to the catcher's slot, named by its string, instead of the
    // desktop. The registration holds for the whole process and the catcher is local, so the guard
    // after it undoes this before the catcher is destroyed.
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
    BubbleTable table(rowWidth, 300);
    ChatAPI::Message withFile = message(u"agent"_s, u"[附件]"_s, u"10:30"_s, {}, u"m1"_s);
    withFile.fileUrl = u"https://files.test/a.pdf"_s;
    table.show({withFile, message(u"agent"_s, u"没有附件"_s, u"10:31"_s, {}, u"m2"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));

    // Gives null when no menu came up, so the caller checks the result before using it. The caller
    // also has to close the menu before asking for the next one.
    const auto menuOf = [&](int row) -> QMenu* {
        BubbleText* bubble = table.cell(row)->bubble();
        const QPoint at(4, 4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bubble->mapToGlobal(at));
        QApplication::sendEvent(bubble, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    QMenu* menu = menuOf(0);
    QVERIFY(menu);
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    // The text itself holds no link, so the entry for copying one comes from the attachment's
    // address. The order counts, as the entries are triggered by position below.
    QCOMPARE(texts, (QStringList{u"复制"_s, u"复制链接"_s, u"打开附件"_s}));
    menu->actions().at(1)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"https://files.test/a.pdf"_s);
    menu->actions().last()->trigger();
    menu->close();
    // Exactly one address: copying the link put it on the clipboard without opening it, and
    // opening the attachment opened it once.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(u"https://files.test/a.pdf"_s)});

    menu = menuOf(1);
    QVERIFY(menu);
    // With neither a link nor an attachment, copying the text is all that is offered.
    QCOMPARE(menu->actions().size(), 1);
    menu->close();
}

void BubbleCellTest::linkSpans_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");

    QTest::newRow("in a sentence") << u"看 https://example.com/a?b=1&c=2#d 吧"_s
                                   << QStringList{u"https://example.com/a?b=1&c=2#d"_s};
    QTest::newRow("Chinese punctuation ends it")
        << u"http://a.test，https://b.test/x。"_s << QStringList{u"http://a.test"_s, u"https://b.test/x"_s};
    // A closing bracket stays when its partner is inside the link and goes when it is not: of
    // "x_(y))." the first bracket is kept, the second and the full stop are dropped. A question
    // mark at the very end is dropped too.
    QTest::newRow("sentence punctuation is left out")
        << u"(see https://a.test/x_(y)). Or https://b.test/?"_s
        << QStringList{u"https://a.test/x_(y)"_s, u"https://b.test/"_s};
    QTest::newRow("a quote ends it") << u"<b>bold</b> https://a.test/p?q=\"x\"<i>"_s
                                     << QStringList{u"https://a.test/p?q="_s};
    // The link ends before the bracket, so nothing of the tag gets into the address that would be
    // opened.
    QTest::newRow("an angle bracket ends it")
        << u"https://a.test/<script>alert(1)</script>"_s << QStringList{u"https://a.test/"_s};
    QTest::newRow("capital scheme") << u"HTTPS://A.TEST/X"_s << QStringList{u"HTTPS://A.TEST/X"_s};
    QTest::newRow("a scheme after other letters") << u"见httphttps://a.test/x 与 HTTPs:/b httpS://c.test"_s
                                                  << QStringList{u"https://a.test/x"_s, u"httpS://c.test"_s};
    QTest::newRow("other schemes") << u"ftp://a.test javascript:alert(1) file:///etc/passwd www.a.test"_s
                                   << QStringList{};
    // The scheme alone does not make a link: something has to follow as a host, and a query
    // directly after the slashes does not count.
    QTest::newRow("no host") << u"https:// 和 http://?x"_s << QStringList{};
    QTest::newRow("order number") << u"订单号 20240518-0931"_s << QStringList{};
}

void BubbleCellTest::linkSpans() {
    QFETCH(QString, text);
    QFETCH(QStringList, links);

    BubbleCell cell;
    cell.bind(message(u"agent"_s, text, u"10:30"_s));
    // Shown as it came, character for character.
    QCOMPARE(cell.bubble()->text(), text);
    QCOMPARE(cell.bubble()->textFormat(), Qt::PlainText);
    QStringList found;
    for (const LinkSpan& span : cell.bubble()->links()) {
        // Start and length are positions in the original text, so cutting them out has to give the
        // link exactly. A span shifted by one character would show up here.
        found << text.mid(span.start, span.length);
        QCOMPARE(span.url, QUrl(text.mid(span.start, span.length)));
        QVERIFY(span.url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ||
                span.url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0);
    }
    // Compared as lists, so the spans have to come in the order of the text, without one missing,
    // doubled or extra.
    QCOMPARE(found, links);
}

void BubbleCellTest::linkOpensInTheBrowser() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
    BubbleTable table(rowWidth, 300);
    // The prefix looks like markup and is shown literally, tags included. Its full width is used
    // below to find the link, so the click would land elsewhere if the tags were interpreted.
    const QString prefix = u"<b>见</b> "_s;
    table.show({message(u"agent"_s, prefix + u"https://a.test/p?q=\"x\""_s, u"10:30"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    BubbleText* bubble = table.cell(0)->bubble();
    // Half the height of one line, not of the label, so the clicks fall on the first line however
    // the text wraps.
    const int y = bubble->fontMetrics().height() / 2;

    // A click on the text beside the link opens nothing.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(2, y));
    QVERIFY(catcher.opened.isEmpty());
    // Twelve pixels past the start of the link, safely within its first letters.
    const int x = bubble->fontMetrics().horizontalAdvance(prefix) + 12;
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(x, y));
    // The quotation mark ends the link, so the quoted part of the text is not in the address that
    // opens.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(u"https://a.test/p?q="_s)});
    QVERIFY(!bubble->hasSelectedText());

    // Drawn in the link colour, underlined, on the agent's white.
    const QImage image = table.table.grab().toImage();
    const QRect text = rectIn(bubble, &table.table);
    const QRect link(text.left() + bubble->fontMetrics().horizontalAdvance(prefix), text.top(),
                     bubble->fontMetrics().horizontalAdvance(u"https://a.test/p?q="_s), text.height());
    // The rectangle covers the link's own width only, so the dark text before and after it cannot
    // be taken for its ink.
    const QColor ink = inkIn(image, link, Qt::white);
    QVERIFY2(distance(ink, toolkit::systemBlue()) <= 8, qPrintable(ink.name()));
}

void BubbleCellTest::clickOpensTheAttachment_data() {
    // The two places are different widgets, the text label and the stack around it, and a click
    // has to work on both. A drag starts with the same press as a click, so opening has to wait
    // until it is clear which one it is.
    QTest::addColumn<bool>("onText"); // else on the bubble's margin
    QTest::addColumn<bool>("drag");
    QTest::addColumn<bool>("opens");
    QTest::newRow("a click on the text") << true << false << true;
    QTest::newRow("a click on the margin") << false << false << true;
    QTest::newRow("a drag over the text selects") << true << true << false;
}

void BubbleCellTest::clickOpensTheAttachment() {
    QFETCH(bool, onText);
    QFETCH(bool, drag);
    QFETCH(bool, opens);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
    BubbleTable table(rowWidth, 300);
    ChatAPI::Message withFile = message(u"agent"_s, u"[附件] 发票.pdf"_s, u"10:30"_s, {}, u"m1"_s);
    withFile.fileUrl = u"https://files.test/a.pdf"_s;
    table.show({withFile, message(u"agent"_s, u"没有附件"_s, u"10:31"_s, {}, u"m2"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    BubbleCell* cell = table.cell(0);
    BubbleText* bubble = cell->bubble();
    // A pointing hand over all of it, as over a link.
    QCOMPARE(bubble->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(cell->stack()->cursor().shape(), Qt::PointingHandCursor);
    // Without an attachment the cursor remains the one for selecting text, which also shows that
    // the hand belongs to the message and not to all bubbles.
    QCOMPARE(table.cell(1)->bubble()->cursor().shape(), Qt::IBeamCursor);

    const int y = bubble->height() / 2;
    if (drag) {
        QTest::mousePress(bubble, Qt::LeftButton, {}, QPoint(2, y));
        // The drag goes from edge to edge with 2 pixels to spare, far beyond what could pass for
        // an unsteady click.
        QTest::mouseMove(bubble, QPoint(bubble->width() - 2, y));
        QTest::mouseRelease(bubble, Qt::LeftButton, {}, QPoint(bubble->width() - 2, y));
        QVERIFY(bubble->hasSelectedText());
    } else if (onText) {
        QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(bubble->width() / 2, y));
    } else {
        // 4 from the left is inside the side margin of 12, and 3 from the bottom inside the margin
        // of 8, so the point misses both labels and the stack itself receives the click.
        QTest::mouseClick(cell->stack(), Qt::LeftButton, {}, QPoint(4, cell->stack()->height() - 3));
    }
    // The whole list is compared, so a click that both the label and the stack acted on would fail
    // with two addresses.
    QCOMPARE(catcher.opened, opens ? QList<QUrl>{QUrl(u"https://files.test/a.pdf"_s)} : QList<QUrl>{});
    // A message without an attachment opens nothing on a click.
    catcher.opened.clear();
    QTest::mouseClick(table.cell(1)->bubble(), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(catcher.opened.isEmpty());
}

void BubbleCellTest::emojiSpans_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("emoji");

    QTest::newRow("none") << u"好的 thanks ©2024 ™"_s << QStringList{};
    QTest::newRow("a face, as emoji by default") << u"好的😀"_s << QStringList{u"😀"_s};
    // Neighbours are joined into a single span, so the callers get one stretch per run and not one
    // per face.
    QTest::newRow("a run of them is one span") << u"a😀👍🎉b"_s << QStringList{u"😀👍🎉"_s};
    // The first sign is followed by the variation selector that asks for emoji, the second stands
    // alone and stays text. The selector belongs to the span.
    QTest::newRow("text by default, asked to be emoji") << u"☀️ 与 ☀"_s << QStringList{u"☀️"_s};
    QTest::newRow("asked to be text") << u"😀︎"_s << QStringList{};
    QTest::newRow("skin tone") << u"👍🏽"_s << QStringList{u"👍🏽"_s};
    // Several faces linked by zero width joiners make one picture. Cutting the span at a joiner
    // would show the members side by side.
    QTest::newRow("family joined") << u"x👨‍👩‍👧y"_s << QStringList{u"👨‍👩‍👧"_s};
    // A keycap starts with an ordinary digit and becomes an emoji through the marks after it; a
    // flag is a pair of regional letters. The space between them keeps the two as separate spans.
    QTest::newRow("keycap and flag") << u"按1️⃣ 🇨🇳"_s << QStringList{u"1️⃣"_s, u"🇨🇳"_s};
    QTest::newRow("digits stay text") << u"订单 20240518"_s << QStringList{};
}

void BubbleCellTest::emojiSpans() {
    QFETCH(QString, text);
    QFETCH(QStringList, emoji);
    QStringList found;
    for (const toolkit::EmojiSpan& span : toolkit::findEmojiSpans(text))
        found << text.mid(span.start, span.length);
    QCOMPARE(found, emoji);
}

// 😀 has a black outline in a text font that has it (DejaVu Sans); drawn
// from the colour emoji font it is a yellow face.
void BubbleCellTest::emojiAreDrawnInColour() {
    BubbleTable table(rowWidth, 300);
    table.show({message(u"agent"_s, u"好的😀😀😀"_s, u"10:30"_s)});
    table.table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.table));
    // Just the label is grabbed, so no other part of the table can add to the count.
    const QImage image = table.cell(0)->bubble()->grab().toImage();
    int yellow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Yellow is strong red and green with little blue. The white background fails on its
            // blue and the agent's dark text on its red, so neither is counted.
            yellow += c.red() > 200 && c.green() > 130 && c.blue() < 90 ? 1 : 0;
        }
    // A modest share of what three faces cover: at about 15 by 15 pixels each they have some 675,
    // and shading, features and corners may take many of them. An outline in the text colour gives
    // none.
    QVERIFY2(yellow > 60, qPrintable(QString::number(yellow)));
}

SEAT_TEST_MAIN(BubbleCellTest)
#include "tst_bubblecell.moc"
