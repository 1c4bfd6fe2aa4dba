/*
 * Tests a table that builds cells only for the rows in view, guesses the heights of the others and
 * corrects them as rows are measured. Source supplies rows, cells and content keys, CountingCell
 * takes its height from its row, and two global counters record measuring and reuse. Tests change
 * the source's heights, call reloadData and then scroll, in that order, since the table learns of
 * new rows from the reload. verifyGeometry then compares the cells on screen with rectForRow.
 * Further tests cover focus, the scroll indicator and whether the pixels on screen match a fresh
 * drawing.
 */
#include "TestMain.h"

#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <toolkit/RowOffsets.h>
#include <toolkit/TableView.h>
#include <toolkit/TableViewCell.h>
#include <toolkit/TableViewDataSource.h>
#include <vector>

using namespace toolkit;
using namespace Qt::Literals::StringLiterals;

namespace {

// Global because the table creates the cells itself, from the class registered with it. init sets
// both to zero, so no test sees the counts of another.
int gMeasurements = 0;
int gReuses = 0;

// A cell whose height is given by its row and grows on narrow tables; it
// counts how often it is measured and reused.
class CountingCell : public TableViewCell {
public:
    // Stays -1 until the cell is bound to a row.
    int row = -1;
    int rowHeight = 0;

    void bind(int boundRow, int height) {
        row = boundRow;
        rowHeight = height;
    }
    bool hasHeightForWidth() const override { return true; }
    // A row of 47 measures 47 on a table 320 wide and 67 on one 250 wide. The step at 300 lets
    // tests tell at which width a row was measured.
    int heightForWidth(int width) const override {
        ++gMeasurements;
        return rowHeight + (width < 300 ? 20 : 0);
    }
    void prepareForReuse() override { ++gReuses; }

protected:
    // A colour of its own and a dark top edge: a row drawn in the wrong
    // place shows.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Neighbouring rows are 47 degrees of hue apart, wrapping at 360: row 7 gets 329 and row 8
        // gets 16. A cell shifted or left over from an earlier position therefore changes the
        // picture.
        painter.fillRect(rect(), QColor::fromHsv((row * 47) % 360, 160, 230));
        painter.fillRect(0, 0, width(), 3, Qt::black);
    }
};

// Hands the table its rows from a plain list of heights that tests edit in place. The table hears
// of an edit at the next reloadData.
class Source : public TableViewDataSource {
public:
    std::vector<int> heights;
    bool keyed = true;
    // Counts calls to cellForRow. Tests set it to zero before a step to see how many rows that
    // step bound.
    int binds = 0;

    int numberOfRows(TableView&, int) override { return static_cast<int>(heights.size()); }
    TableViewCell* cellForRow(TableView& table, IndexPath indexPath) override {
        ++binds;
        // The cast holds because CountingCell is the class registered under this identifier in
        // these tests.
        auto* cell = static_cast<CountingCell*>(table.dequeueReusableCell(QStringLiteral("c"), indexPath));
        cell->bind(indexPath.row, heights[static_cast<std::size_t>(indexPath.row)]);
        return cell;
    }
    std::optional<std::size_t> rowContentKey(TableView&, IndexPath indexPath) override {
        // Without a key the table cannot tell whether a row is unchanged, so a reload has to
        // measure and bind it again.
        if (!keyed)
            return std::nullopt;
        // Covers both values the cell depends on: the row for its colour and the height for its
        // size. Anything else that changed a cell's look would have to be added here, or a reload
        // would keep the old cell.
        return qHashMulti(0, indexPath.row, heights[static_cast<std::size_t>(indexPath.row)]);
    }
};

// Heights go 30, 47, 64, 81, 98 and start over, so five rows make 320 and a row averages 64. About
// eight of them fill a table 480 high.
std::vector<int> varied(int rows) {
    std::vector<int> heights(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
        heights[static_cast<std::size_t>(i)] = 30 + (i % 5) * 17;
    return heights;
}

// A table 320 by 480, already shown, with its source attached. Showing it loads the rows; tests
// that call reloadData straight after are testing a reload, not a first load.
struct Fixture {
    TableView table;
    Source source;

    explicit Fixture(std::vector<int> heights, bool keyed = true) {
        source.heights = std::move(heights);
        source.keyed = keyed;
        table.registerCellClass<CountingCell>(QStringLiteral("c"));
        table.setDataSource(&source);
        table.resize(320, 480);
        table.show();
    }
    // Read from the viewport instead of taken as 480, so checks follow the area the rows really
    // have.
    int viewportHeight() const { return table.viewport()->height(); }
    int lastRow() const { return table.numberOfRows() - 1; }
};

// Found by object name, so renaming the bar inside the table would leave these tests with a null
// pointer.
QScrollBar* indicatorOf(const TableView& table) {
    return table.findChild<QScrollBar*>(QStringLiteral("tableScrollIndicator"));
}

// The window as it is on screen, and as its widgets draw it afresh.
QImage onScreen(const QWidget& widget) {
    // Takes the pixels from the screen, so parts that were moved but not painted again show up as
    // they are. Both pictures are brought to the same format, or equal ones could compare as
    // different.
    return widget.screen()
        ->grabWindow(widget.window()->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
// grab makes the widgets paint themselves anew, which gives the picture the screen should have
// reached.
QImage drawnAfresh(const QWidget& widget) {
    return widget.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every cell on screen sits exactly where rectForRow says, rows touching.
void verifyGeometry(const TableView& table) {
    const QList<TableViewCell*> cells = table.visibleCells();
    QVERIFY(!cells.isEmpty());
    // Marks that there is no row above yet, since the first visible cell has nothing to touch.
    int previousBottom = -1;
    for (TableViewCell* cell : cells) {
        auto* counting = static_cast<CountingCell*>(cell);
        const QRect rect = table.rectForRow({0, counting->row});
        // rectForRow counts from the top of the content, cells from the top of the viewport. With
        // an offset of 900, a row at 1000 has its cell at 100.
        QCOMPARE(cell->geometry(), rect.translated(0, -table.contentOffset()));
        QCOMPARE(rect.height(), counting->rowHeight + (table.viewport()->width() < 300 ? 20 : 0));
        // QRect's bottom is its last line, top + height - 1, so a row that touches the one above
        // starts one below that bottom. This relies on visibleCells coming in order from top to
        // bottom.
        if (previousBottom >= 0)
            QCOMPARE(rect.top(), previousBottom + 1);
        previousBottom = rect.bottom();
    }
}

} // namespace

class TableViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void rowOffsetsMatchPrefixSums();
    void rowCountRightAfterReload();
    void scrollToLastRowRightAfterReload_data();
    void scrollToLastRowRightAfterReload();
    void variableHeightsGiveExactRectsOnScreen();
    void cellsAreReusedAndBounded();
    void heightsCachedPerContentKey_data();
    void heightsCachedPerContentKey();
    void widthChangeMeasuresVisibleRowsAgain();
    void hugeTableMeasuresOnlyWhatShows();
    void rowsWaitForTheFirstShow();
    void userScrollKeepsTextFocus();
    void scrollBarToTheEndStaysThere();
    void clickAndDragLeaveFocusAndPlace();
    void reloadBindsOnlyChangedRows_data();
    void reloadBindsOnlyChangedRows();
    void screenShowsWhatTheRowsDraw_data();
    void screenShowsWhatTheRowsDraw();
    void indicatorIsDrawnDraggedAndClicked();
};

// Qt Test calls this before each test function and before each of its data rows.
void TableViewTest::init() {
    gMeasurements = 0;
    gReuses = 0;
}

void TableViewTest::rowOffsetsMatchPrefixSums() {
    // A fixed seed gives the same heights in each run, so a failure can be repeated.
    QRandomGenerator random(8426);
    std::vector<int> heights(1000);
    // The upper bound is left out, so heights run from 0 to 89 and some rows may have none at all.
    for (int& h : heights)
        h = static_cast<int>(random.bounded(0, 90));
    RowOffsets offsets;
    offsets.reset(heights);
    for (int round = 0; round < 200; ++round) {
        const int row = static_cast<int>(random.bounded(1000));
        // Changes single rows 200 times, so the offsets must stay right after updates and not just
        // after a reset.
        heights[static_cast<std::size_t>(row)] = static_cast<int>(random.bounded(1, 120));
        offsets.setHeight(row, heights[static_cast<std::size_t>(row)]);
    }
    int sum = 0;
    for (int row = 0; row < 1000; ++row) {
        QCOMPARE(offsets.offset(row), sum);
        const int h = heights[static_cast<std::size_t>(row)];
        // A row of height 0 covers no point, so no position can lead to it. For the others both
        // ends are tried: a row of 30 at offset 100 owns 100 to 129.
        if (h > 0) {
            QCOMPARE(offsets.rowAt(sum), row);
            QCOMPARE(offsets.rowAt(sum + h - 1), row);
        }
        sum += h;
    }
    QCOMPARE(offsets.total(), sum);
    // Positions past the end give the last row and negative ones the first. With no rows there is
    // nothing to clamp to, and the answer is -1.
    QCOMPARE(offsets.rowAt(sum + 50), 999);
    QCOMPARE(offsets.rowAt(-3), 0);
    offsets.clear();
    QCOMPARE(offsets.rowAt(0), -1);
}

void TableViewTest::rowCountRightAfterReload() {
    {
        TableView table;
        Source source;
        source.heights = varied(3);
        table.registerCellClass<CountingCell>(QStringLiteral("c"));
        table.setDataSource(&source);
        QCOMPARE(table.numberOfRows(), 0); // nothing before the first reload or show
        // The first show loads the rows by itself and within the call, with no reloadData.
        table.show();
        QCOMPARE(table.numberOfRows(), 3);
    }
    Fixture f(varied(100));
    // Grows, shrinks and empties the same table. The count has to follow each reload at once, with
    // no turn of the event loop between.
    f.source.heights.resize(200, 40);
    f.table.reloadData();
    QCOMPARE(f.table.numberOfRows(), 200);
    f.source.heights.resize(100);
    f.table.reloadData();
    QCOMPARE(f.table.numberOfRows(), 100);
    QVERIFY(f.table.cellForRow({0, 0}));
    f.source.heights.resize(5);
    f.table.reloadData();
    QCOMPARE(f.table.numberOfRows(), 5);
    // Five rows make 320, which fits into the view, so all of them are on screen and the height is
    // measured, with no estimate left in it.
    QCOMPARE(f.table.contentHeight(), 30 + 47 + 64 + 81 + 98);
    QCOMPARE(f.table.visibleCells().size(), 5);
    f.source.heights.clear();
    f.table.reloadData();
    QCOMPARE(f.table.numberOfRows(), 0);
    QCOMPARE(f.table.visibleCells().size(), 0);
    QCOMPARE(f.table.contentHeight(), 0);
}

void TableViewTest::scrollToLastRowRightAfterReload_data() {
    QTest::addColumn<bool>("animated");
    QTest::newRow("at once") << false;
    QTest::newRow("animated") << true;
}

void TableViewTest::scrollToLastRowRightAfterReload() {
    QFETCH(bool, animated);
    Fixture f(varied(10000));
    QVERIFY(QTest::qWaitForWindowExposed(&f.table));
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, animated);
    // The target's geometry is final at once, animated or not.
    const QRect last = f.table.rectForRow({0, f.lastRow()});
    QCOMPARE(last.height(), f.source.heights.back());
    // The last row must end where the content ends, or the scroll below would stop short of the
    // bottom or run past it.
    QCOMPARE(last.bottom() + 1, f.table.contentHeight());
    if (animated) {
        QVERIFY(f.table.isScrollAnimating());
        // Thousands of rows away, the slide starts near its end: the last row
        // is on screen before the first frame of the animation.
        const TableViewCell* early = f.table.cellForRow({0, f.lastRow()});
        QVERIFY(early && early->isVisible());
        QVERIFY(early->geometry().intersects(QRect(0, 0, 320, f.viewportHeight())));
        QTRY_VERIFY(!f.table.isScrollAnimating());
    }
    // The largest offset there is: the last screenful of content fills the viewport.
    QCOMPARE(f.table.contentOffset(), f.table.contentHeight() - f.viewportHeight());
    TableViewCell* cell = f.table.cellForRow({0, f.lastRow()});
    QVERIFY(cell);
    QVERIFY(cell->isVisible());
    QCOMPARE(cell->geometry().bottom() + 1, f.viewportHeight());
    verifyGeometry(f.table);

    // Another row arrives: reload and follow it to the bottom again.
    f.source.heights.push_back(120);
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    QCOMPARE(f.table.cellForRow({0, f.lastRow()})->geometry().bottom() + 1, f.viewportHeight());
    verifyGeometry(f.table);
}

void TableViewTest::variableHeightsGiveExactRectsOnScreen() {
    Fixture f(varied(50));
    f.table.setEstimatedRowHeight(10); // far off on purpose
    f.table.reloadData();
    int top = 0;
    // The table stands at offset 0, so the first visible cell is row 0 and adding up the real
    // heights gives the top of each next one. Any trace of the estimate of 10 would shift a row.
    for (TableViewCell* cell : f.table.visibleCells()) {
        const int row = static_cast<CountingCell*>(cell)->row;
        QCOMPARE(f.table.rectForRow({0, row}),
                 QRect(0, top, 320, f.source.heights[static_cast<std::size_t>(row)]));
        top += f.source.heights[static_cast<std::size_t>(row)];
    }
    // The cells have to reach the lower edge. With an estimate far off, the table could wrongly
    // believe the view was full.
    QVERIFY(top >= f.viewportHeight());
    verifyGeometry(f.table);

    // Row 30 can reach the top because 20 rows, 1280 points, still follow it. Closer to the end,
    // the scroll range would run out first.
    f.table.scrollToRow({0, 30}, ScrollPosition::Top, false);
    QCOMPARE(f.table.cellForRow({0, 30})->geometry().top(), 0);
    verifyGeometry(f.table);
    f.table.scrollToRow({0, 20}, ScrollPosition::Middle, false);
    const QRect middle = f.table.cellForRow({0, 20})->geometry();
    // One point of slack, because halving heights rounds.
    QVERIFY(qAbs(middle.center().y() - f.viewportHeight() / 2) <= 1);
    verifyGeometry(f.table);
    // Already fully visible: None leaves the position alone.
    const int offset = f.table.contentOffset();
    f.table.scrollToRow({0, 20}, ScrollPosition::None, false);
    QCOMPARE(f.table.contentOffset(), offset);
}

void TableViewTest::cellsAreReusedAndBounded() {
    Fixture f(std::vector<int>(10000, 40));
    f.table.reloadData();
    // With 480 points of view, 480 / 40 + 1 = 13 rows. The checks below leave a little room for a
    // row cut at the edge and for spare cells.
    const int visibleRows = f.viewportHeight() / 40 + 1;
    QScrollBar* bar = f.table.verticalScrollBar();
    int maxWidgets = 0;
    // A step of 173 is less than a screenful, so no row is jumped over, and it is no multiple of
    // 40, so rows are cut at changing places.
    for (int y = 0; y <= bar->maximum(); y += 173) {
        bar->setValue(y);
        maxWidgets = std::max(maxWidgets, f.table.cellWidgetCount());
        QVERIFY(f.table.visibleCells().size() <= visibleRows + 1);
    }
    // The loop can stop up to 172 points short of the end, so the last rows are brought into view
    // here.
    bar->setValue(bar->maximum());
    QVERIFY(f.table.cellForRow({0, 9999}));
    QVERIFY2(maxWidgets <= visibleRows + 3, qPrintable(QString::number(maxWidgets)));
    QVERIFY(gReuses > 9000); // every row shown once, nearly all in a reused cell
    QVERIFY(f.source.binds >= 10000);
    QCOMPARE(f.table.cellForRow({0, 0}), nullptr); // scrolled away
}

void TableViewTest::heightsCachedPerContentKey_data() {
    QTest::addColumn<bool>("keyed");
    QTest::newRow("content keys") << true;
    QTest::newRow("no keys") << false;
}

void TableViewTest::heightsCachedPerContentKey() {
    QFETCH(bool, keyed);
    Fixture f(varied(2000), keyed);
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    // Includes what the first show measured at the top as well as the rows at the bottom, yet
    // stays under 40 of 2000 rows.
    const int firstMeasurements = gMeasurements;
    QVERIFY(firstMeasurements > 0);
    QVERIFY(firstMeasurements < 40);

    // The source has not changed. With keys the heights are found again by content; without them
    // the rows on screen have to be measured once more.
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    if (keyed)
        QCOMPARE(gMeasurements, firstMeasurements); // a second reload measures nothing
    else
        QVERIFY(gMeasurements > firstMeasurements);
    verifyGeometry(f.table);
}

void TableViewTest::widthChangeMeasuresVisibleRowsAgain() {
    Fixture f(varied(2000));
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    const int before = gMeasurements;

    // Below 300 each row grows by 20, so the heights cached for 320 no longer hold. The content
    // gets longer, and the table still has to end up at its bottom.
    f.table.resize(250, 480);
    const int narrowMeasurements = gMeasurements - before;
    QVERIFY(narrowMeasurements >= f.table.visibleCells().size());
    QVERIFY(narrowMeasurements < 40);
    QCOMPARE(f.table.cellForRow({0, f.lastRow()})->geometry().bottom() + 1,
             f.viewportHeight()); // still at bottom
    verifyGeometry(f.table);

    // Back to the old width: every height on screen is cached.
    const int beforeWide = gMeasurements;
    // Heights are remembered per width, so those measured at 320 are still there after the detour
    // to 250.
    f.table.resize(320, 480);
    QCOMPARE(gMeasurements, beforeWide);
    verifyGeometry(f.table);
}

// Rows that arrive before the list's window first shows (a start waiting
// for its history) are measured once, at the list's own width, when it
// shows: a hidden widget has no size of its own yet. The list then stands at
// its last row, without a slide.
void TableViewTest::rowsWaitForTheFirstShow() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    Source source;
    source.heights = varied(1000);
    auto* table = new TableView;
    table->registerCellClass<CountingCell>(QStringLiteral("c"));
    table->setDataSource(&source);
    layout->addWidget(table);
    window.resize(320, 480);
    table->reloadData();
    table->scrollToRow({0, table->numberOfRows() - 1}, ScrollPosition::Bottom, true);
    // Nothing may be measured or bound while the window is hidden, and the slide asked for above
    // must not start.
    QCOMPARE(table->measurementCount(), 0);
    QCOMPARE(source.binds, 0);
    QVERIFY(!table->isScrollAnimating());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int last = table->numberOfRows() - 1;
    // Measured at 320 points: a narrower measure would have made it taller.
    QCOMPARE(table->rectForRow({0, last}).height(), source.heights.back());
    QCOMPARE(table->cellForRow({0, last})->geometry().bottom() + 1, table->viewport()->height());
    // The shortest row is 30, so a view of 480 holds 16 of them, and two more are allowed for the
    // edges. Measuring at both the top and the bottom would go over this.
    QVERIFY(table->measurementCount() <= table->viewport()->height() / 30 + 2);
    QVERIFY(!table->isScrollAnimating());
}

void TableViewTest::hugeTableMeasuresOnlyWhatShows() {
    Fixture f(varied(100000));
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    // The limits are the same as for far smaller tables: the work may grow with the view, not with
    // the number of rows.
    QVERIFY(f.table.measurementCount() < 40);
    QVERIFY(f.table.cellWidgetCount() < 40);
    QCOMPARE(f.table.numberOfRows(), 100000);
    verifyGeometry(f.table);
}

void TableViewTest::userScrollKeepsTextFocus() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* table = new TableView(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(table);
    layout->addWidget(field);
    Source source;
    source.heights = varied(500);
    table->registerCellClass<CountingCell>(QStringLiteral("c"));
    table->setDataSource(&source);
    table->setKeyboardDismissMode(KeyboardDismissMode::Interactive);
    table->setBackgroundColor(Qt::transparent);
    window.resize(320, 480);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    table->reloadData();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());

    // Scrolling from code (a new message) keeps the keyboard.
    table->scrollToRow({0, 499}, ScrollPosition::Bottom, false);
    QVERIFY(field->hasFocus());

    const QPoint at = table->viewport()->rect().center();
    // One notch of the wheel upwards: 120 is the angle of a notch and a positive value scrolls up.
    // The event goes straight to the viewport, so the pointer's real place does not matter.
    QWheelEvent wheel(at, table->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table->viewport(), &wheel);
    // Makes sure the wheel did scroll, as otherwise the focus check below would prove nothing.
    QVERIFY(table->contentOffset() < table->contentHeight() - table->viewport()->height());
    // A desktop has no on-screen keyboard: the wheel scrolls, the field keeps typing.
    QVERIFY(field->hasFocus());
}

void TableViewTest::scrollBarToTheEndStaysThere() {
    // Estimates far below the real heights: reaching the end measures rows,
    // which moves the end while the scroll bar is still being dragged there.
    Fixture f(varied(300));
    f.table.setEstimatedRowHeight(10);
    f.table.reloadData();
    QVERIFY(QTest::qWaitForWindowExposed(&f.table));
    auto* bar = f.table.findChild<QScrollBar*>(QStringLiteral("tableScrollIndicator"));
    QVERIFY(bar && bar->isVisible());
    // At first the end is guessed: 300 rows at 10 make 3000, while their real heights add up to
    // 19200. The table must land on the end as it is after measuring, not on the one the bar knew
    // when it was told to go there.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(f.table.contentOffset(), f.table.contentHeight() - f.viewportHeight());
    QVERIFY(f.table.isAtBottom());
    // The bar has to be moved along with the corrected offset, or the next step from it would
    // start at the wrong place.
    QCOMPARE(bar->value(), f.table.contentOffset());
    verifyGeometry(f.table);

    // Leaves the bottom by a page, so the row added below must not pull the view down.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!f.table.isAtBottom());
    // Rows added below someone reading stay below.
    const int offset = f.table.contentOffset();
    f.source.heights.push_back(50);
    f.table.reloadData();
    QCOMPARE(f.table.contentOffset(), offset);
}

void TableViewTest::clickAndDragLeaveFocusAndPlace() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* table = new TableView(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(table);
    layout->addWidget(field);
    Source source;
    source.heights = varied(500);
    table->registerCellClass<CountingCell>(QStringLiteral("c"));
    table->setDataSource(&source);
    window.resize(320, 480);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    table->reloadData();
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // A click and a drag on the rows: the keyboard stays in the field, and
    // the list does not move (a drag selects text in cells that can).
    QWidget* rows = table->viewport();
    const QPoint from = rows->rect().center();
    // The click and the drag both start in the middle of the rows. The drag goes up by 100, the
    // direction that would scroll a table standing at its top if dragging moved it.
    QTest::mouseClick(rows, Qt::LeftButton, {}, from);
    QTest::mousePress(rows, Qt::LeftButton, {}, from);
    QTest::mouseMove(rows, from - QPoint(0, 100));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, from - QPoint(0, 100));
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(table->contentOffset(), 0);
    // Tab still reaches the list, for its scrolling keys.
    QCOMPARE(table->focusPolicy(), Qt::TabFocus);
}

void TableViewTest::reloadBindsOnlyChangedRows_data() {
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<bool>("append"); // else one row in view changes
    QTest::newRow("row added below") << true << true;
    QTest::newRow("row in view changed") << true << false;
    QTest::newRow("row added below, no keys") << false << true;
}

void TableViewTest::reloadBindsOnlyChangedRows() {
    QFETCH(bool, keyed);
    QFETCH(bool, append);
    Fixture f(varied(200), keyed);
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    // Remembers which widget shows which row, to tell after the reload whether a row kept its cell
    // or got another.
    std::map<int, TableViewCell*> before;
    for (TableViewCell* cell : f.table.visibleCells())
        before[static_cast<CountingCell*>(cell)->row] = cell;
    // Two above the last row, so it is in view once the table is at its bottom.
    const int changed = f.lastRow() - 2;
    if (append)
        f.source.heights.push_back(40);
    else
        f.source.heights[static_cast<std::size_t>(changed)] += 9;
    // From here the count covers just the reload and the scroll after it.
    f.source.binds = 0;

    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    verifyGeometry(f.table);
    // A row whose content is known keeps its cell, and whatever the visitor
    // did in it (a selection, say); without keys every row is bound again.
    QCOMPARE(f.source.binds, keyed ? 1 : static_cast<int>(f.table.visibleCells().size()));
    // Rows pushed out of view have no cell any more and are skipped. The changed row is compared
    // too: it is bound again, but in the widget it already had.
    for (const auto& [row, cell] : before)
        if (keyed && f.table.cellForRow({0, row}))
            QCOMPARE(f.table.cellForRow({0, row}), cell);
    QVERIFY(f.table.cellForRow({0, append ? f.lastRow() : changed}));
}

void TableViewTest::screenShowsWhatTheRowsDraw_data() {
    QTest::addColumn<QString>("moves");
    QTest::newRow("rows added below, animated") << u"append"_s;
    QTest::newRow("wheel up and down") << u"wheel"_s;
    QTest::newRow("scroll bar steps and a far jump") << u"bar"_s;
    QTest::newRow("narrower") << u"resize"_s;
}

void TableViewTest::screenShowsWhatTheRowsDraw() {
    QFETCH(QString, moves);
    Fixture f(varied(120));
    QVERIFY(QTest::qWaitForWindowExposed(&f.table));
    f.table.reloadData();
    f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, false);
    // The start must have settled on the screen before the first move, or a late paint could hide
    // or fake a fault of that move.
    QTRY_COMPARE(onScreen(f.table), drawnAfresh(f.table));
    // Moves come one after another, each drawn before the next.
    const auto drawn = [&] { QTRY_COMPARE(onScreen(f.table), drawnAfresh(f.table)); };

    if (moves == u"append") {
        for (int i = 0; i < 4; ++i) {
            // Rows of 25, 45, 65 and 85 arrive, so each slide covers a different distance.
            f.source.heights.push_back(25 + 20 * i);
            f.table.reloadData();
            f.table.scrollToRow({0, f.lastRow()}, ScrollPosition::Bottom, true);
            QTRY_VERIFY(!f.table.isScrollAnimating());
            drawn();
        }
    } else if (moves == u"wheel") {
        const QPoint at = f.table.viewport()->rect().center();
        // The three turns up come to 600 and the two down to 360, so the table ends above its
        // bottom and has moved both ways.
        for (const int delta : {120, 120, 360, -120, -240}) {
            QWheelEvent wheel(at, f.table.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(f.table.viewport(), &wheel);
            drawn();
        }
    } else if (moves == u"bar") {
        QScrollBar* bar = indicatorOf(f.table);
        // The jump to the start crosses the whole table in one go. The page step after it leaves
        // the top again, which the offset check at the end needs.
        for (const auto action : {QAbstractSlider::SliderSingleStepSub, QAbstractSlider::SliderPageStepSub,
                                  QAbstractSlider::SliderToMinimum, QAbstractSlider::SliderPageStepAdd}) {
            bar->triggerAction(action);
            drawn();
        }
    } else {
        // Under 300 points wide, rows grow by 20, so cells change place and size in the same step.
        f.table.resize(260, 400);
        drawn();
        f.table.scrollToRow({0, 10}, ScrollPosition::Middle, false);
        drawn();
    }
    // Each kind of move has to end away from the top, so the bar's place is checked on a table
    // that really is scrolled.
    QVERIFY(f.table.contentOffset() > 0);
    // The bar keeps to the right edge of the rows.
    QCOMPARE(indicatorOf(f.table)->geometry().right(), f.table.viewport()->rect().right());
    QCOMPARE(indicatorOf(f.table)->geometry().top(), 0);
}

void TableViewTest::indicatorIsDrawnDraggedAndClicked() {
    Fixture f(std::vector<int>(300, 40));
    f.table.setEstimatedRowHeight(40); // the whole length is known from the start
    QVERIFY(QTest::qWaitForWindowExposed(&f.table));
    f.table.reloadData();
    QScrollBar* bar = indicatorOf(f.table);
    QVERIFY(bar && bar->isVisible());
    const int height = f.viewportHeight();
    // In proportion, a view of 480 on 12000 points of rows would get a handle of about 19, so the
    // minimum applies.
    const int handle = 36; // the shortest handle: the rows are many screens long
    const int x = bar->geometry().center().x();

    // A dark handle at the top and no track below it: the rows show through.
    const QImage image = drawnAfresh(f.table);
    // The picture shows the whole window, so positions in the viewport are shifted by where it
    // lies in that window.
    const QPoint origin = f.table.viewport()->mapTo(f.table.window(), QPoint(0, 0));
    const auto pixel = [&](int px, int py) { return image.pixelColor(origin + QPoint(px, py)); };
    // Compares the handle with the same row further left. Half of 36 is 18, which lies in the
    // first row and below its black edge.
    QVERIFY(pixel(x, handle / 2).lightness() < pixel(20, handle / 2).lightness() - 30);
    for (const int y : {handle + 10, height / 2, height - 10})
        QCOMPARE(pixel(x, y), pixel(20, y));

    // Dragging the handle scrolls in proportion; a click below it moves on.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, handle / 2));
    // The handle was pressed in its middle and moves 100 in two steps, so the pointer's way equals
    // the handle's.
    QTest::mouseMove(bar, QPoint(bar->width() / 2, handle / 2 + 50));
    QTest::mouseMove(bar, QPoint(bar->width() / 2, handle / 2 + 100));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, handle / 2 + 100));
    const int max = f.table.contentHeight() - height;
    // The handle can travel the view's height less its own. For a view of 480 that is 444 for
    // 11520 points of scrolling, so 100 points of drag give an offset of 2595.
    QCOMPARE(f.table.contentOffset(), QStyle::sliderValueFromPosition(0, max, 100, height - handle));
    const int dragged = f.table.contentOffset();
    // After the drag the handle covers 100 to 136, so a click 20 above the lower end falls on the
    // empty part below it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, height - 20));
    QVERIFY(f.table.contentOffset() > dragged);
    verifyGeometry(f.table);
}

SEAT_TEST_MAIN(TableViewTest)
#include "tst_TableView.moc"
