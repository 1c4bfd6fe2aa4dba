#include "toolkit/TableView.h"

#include "toolkit/ScrollIndicatorStyle.h"
#include "toolkit/TableViewCell.h"
#include "toolkit/TableViewDataSource.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

namespace toolkit {

namespace {

// Height caches only grow; a bound keeps a very long session from hoarding.
constexpr std::size_t kMaxCachedHeights = 200000;

} // namespace

TableView::TableView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_scrollAnimation(new QVariantAnimation(this))
    , m_indicator(new QScrollBar(Qt::Vertical, viewport())) {
    setFrameShape(QFrame::NoFrame);
    // Reached with Tab to scroll by keys; a click in the list leaves the
    // keyboard where it is (in the text field).
    setFocusPolicy(Qt::TabFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The visible bar floats over the rows, like a phone's scroll indicator,
    // so that it never narrows the rows and forces them to be measured again.
    // It is a child of the viewport: a sibling over the viewport would keep
    // a scroll from moving the pixels already drawn.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_indicator->setObjectName(QStringLiteral("tableScrollIndicator"));
    m_indicator->setStyle(new ScrollIndicatorStyle);
    m_indicator->style()->setParent(m_indicator);
    m_indicator->setAttribute(Qt::WA_Hover);
    m_indicator->hide();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(24);
    connect(bar, &QScrollBar::rangeChanged, this, [this](int min, int max) {
        m_indicator->setRange(min, max);
        m_indicator->setVisible(max > min);
    });
    // Each bar follows the other's current value, never the value a signal
    // carried: a scroll to the end measures rows, which moves the end again
    // while the first signal is still being delivered.
    connect(bar, &QScrollBar::valueChanged, this,
            [this] { m_indicator->setValue(verticalScrollBar()->value()); });
    connect(m_indicator, &QScrollBar::actionTriggered, this, [this] { userScrolled(); });
    connect(m_indicator, &QScrollBar::valueChanged, this, [this] {
        if (verticalScrollBar()->value() != m_indicator->value())
            verticalScrollBar()->setValue(m_indicator->value());
    });

    m_scrollAnimation->setDuration(250);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_animationRow < 0 || m_animationRow >= m_offsets.count())
            return;
        const double progress = value.toDouble();
        const int from = m_animationFrom;
        layoutRows(
            [this, from, progress] {
                const int to = clampedY(targetY(m_animationRow, m_animationPosition));
                return from + qRound((to - from) * progress);
            },
            m_animationRow);
    });
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_animationRow >= 0 && m_animationRow < m_offsets.count())
            layoutRows([this] { return targetY(m_animationRow, m_animationPosition); }, m_animationRow);
        m_animationRow = -1;
    });

    setBackgroundColor(Qt::white);
}

TableView::~TableView() {
    m_scrollAnimation->stop();
    m_dataSource = nullptr;
}

void TableView::setDataSource(TableViewDataSource* dataSource) {
    m_dataSource = dataSource;
    if (!m_dataSource)
        reloadData();
}

void TableView::registerCellFactory(const QString& identifier, const CellFactory& factory) {
    m_factories.insert(identifier, factory);
}

TableViewCell* TableView::dequeueReusableCell(const QString& identifier, IndexPath indexPath) {
    auto pool = m_pool.find(identifier);
    if (pool != m_pool.end() && !pool->empty()) {
        std::vector<TableViewCell*>& cells = *pool;
        // After a reload a row gets its old cell back: nothing moves on screen.
        auto it = std::find_if(cells.begin(), cells.end(),
                               [&](const TableViewCell* cell) { return cell->m_lastRow == indexPath.row; });
        if (it == cells.end())
            it = std::prev(cells.end());
        TableViewCell* cell = *it;
        cells.erase(it);
        cell->prepareForReuse();
        return cell;
    }
    const auto factory = m_factories.constFind(identifier);
    if (factory == m_factories.cend() || !*factory) {
        qWarning("TableView: no cell class registered for %s", qPrintable(identifier));
        return nullptr;
    }
    TableViewCell* cell = (*factory)();
    cell->m_reuseIdentifier = identifier;
    adopt(cell);
    return cell;
}

void TableView::reloadData() {
    m_loaded = true;
    stopScrollAnimation();
    const int rows = m_dataSource ? std::max(0, m_dataSource->numberOfRows(*this, 0)) : 0;
    const int width = viewport()->width();
    const bool sameWidth = width == m_width;
    m_width = width;

    std::vector<std::optional<std::size_t>> keys(static_cast<std::size_t>(rows));
    std::vector<char> measured(static_cast<std::size_t>(rows), 0);
    std::vector<int> heights(static_cast<std::size_t>(rows), m_estimatedRowHeight);
    for (int row = 0; row < rows; ++row) {
        const auto i = static_cast<std::size_t>(row);
        const std::optional<std::size_t> key = m_dataSource->rowContentKey(*this, IndexPath{0, row});
        keys[i] = key;
        if (!key)
            continue;
        // Unchanged rows keep what they had, measured or estimated, without a
        // hash lookup: a reload of an unchanged list costs one pass of keys.
        if (sameWidth && i < m_keys.size() && m_keys[i] == key) {
            heights[i] = m_offsets.height(row);
            measured[i] = m_measured[i];
        } else if (auto hit = m_heightCache.find(HeightKey{*key, width}); hit != m_heightCache.end()) {
            heights[i] = hit->second;
            measured[i] = 1;
        }
    }
    // A row whose content is unchanged keeps its cell as it is drawn; the
    // others are bound again.
    for (auto it = m_bound.begin(); it != m_bound.end();) {
        const auto i = static_cast<std::size_t>(it->first);
        const bool same = i < keys.size() && keys[i] && i < m_keys.size() && m_keys[i] == keys[i];
        const int row = it->first;
        ++it;
        if (!same)
            recycleRow(row);
    }
    m_keys = std::move(keys);
    m_measured = std::move(measured);
    m_offsets.reset(std::move(heights));

    if (m_pinnedToBottom) {
        layoutAnchored();
        return;
    }
    const int y = verticalScrollBar()->value();
    layoutRows([y] { return y; }, m_offsets.rowAt(y));
}

int TableView::numberOfRows(int section) const {
    return section == 0 ? m_offsets.count() : 0;
}

int TableView::clampedY(int y) const {
    const int max = std::max(0, m_offsets.total() - viewport()->height());
    return std::clamp(y, 0, max);
}

int TableView::targetY(int row, ScrollPosition position) const {
    const int top = m_offsets.offset(row);
    const int height = m_offsets.height(row);
    const int viewportHeight = viewport()->height();
    switch (position) {
    case ScrollPosition::Top:
        return top;
    case ScrollPosition::Middle:
        return top + height / 2 - viewportHeight / 2;
    case ScrollPosition::Bottom:
        return top + height - viewportHeight;
    case ScrollPosition::None:
        break;
    }
    return verticalScrollBar()->value();
}

void TableView::scrollToRow(IndexPath indexPath, ScrollPosition position, bool animated) {
    const int row = indexPath.row;
    if (indexPath.section != 0 || row < 0 || row >= m_offsets.count())
        return;
    stopScrollAnimation();
    if (position == ScrollPosition::None) {
        // Just far enough to show the whole row.
        const int y = verticalScrollBar()->value();
        const int top = m_offsets.offset(row);
        if (top < y)
            position = ScrollPosition::Top;
        else if (top + m_offsets.height(row) > y + viewport()->height())
            position = ScrollPosition::Bottom;
        else
            return;
    }
    m_pinnedToBottom = position == ScrollPosition::Bottom && row == m_offsets.count() - 1;
    // A list that is not on screen has nothing to slide: it is where it goes.
    if (!animated || !isVisible()) {
        layoutRows([this, row, position] { return targetY(row, position); }, row);
        return;
    }
    const int current = verticalScrollBar()->value();
    m_animationRow = row;
    m_animationPosition = position;
    // Measure the target now so that its geometry is final at once.
    layoutRows([this, row, position] { return targetY(row, position); }, row);
    // A long way starts where half of the row asked for is already on screen:
    // it shows from the first frame, rather than after a slide past rows
    // nobody can read.
    const int top = m_offsets.offset(row);
    const int half = m_offsets.height(row) / 2;
    const int from = clampedY(std::clamp(current, top + half - viewport()->height(), top + half));
    m_animationFrom = from;
    layoutRows([from] { return from; }, m_offsets.rowAt(from));
    if (verticalScrollBar()->value() == clampedY(targetY(row, position))) {
        m_animationRow = -1;
        return;
    }
    m_scrollAnimation->start();
}

void TableView::scrollByPages(int pages) {
    userScrolled();
    QScrollBar* bar = verticalScrollBar();
    for (int i = 0; i < std::abs(pages); ++i)
        bar->triggerAction(pages < 0 ? QAbstractSlider::SliderPageStepSub
                                     : QAbstractSlider::SliderPageStepAdd);
}

bool TableView::isScrollAnimating() const {
    return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

void TableView::finishScrollAnimation() {
    if (!isScrollAnimating())
        return;
    m_scrollAnimation->setCurrentTime(m_scrollAnimation->duration());
    m_scrollAnimation->stop();
    if (m_animationRow >= 0 && m_animationRow < m_offsets.count())
        layoutRows([this] { return targetY(m_animationRow, m_animationPosition); }, m_animationRow);
    m_animationRow = -1;
}

void TableView::stopScrollAnimation() {
    m_scrollAnimation->stop();
    m_animationRow = -1;
}

int TableView::contentOffset() const {
    return verticalScrollBar()->value();
}

bool TableView::isAtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return m_pinnedToBottom || bar->value() >= bar->maximum();
}

void TableView::layoutAnchored() {
    if (m_pinnedToBottom) {
        const int last = m_offsets.count() - 1;
        layoutRows([this] { return m_offsets.total() - viewport()->height(); }, std::max(0, last));
        return;
    }
    const int y = verticalScrollBar()->value();
    const int anchor = m_offsets.rowAt(y);
    if (anchor < 0) {
        layoutRows([] { return 0; }, 0);
        return;
    }
    const int delta = y - m_offsets.offset(anchor);
    layoutRows([this, anchor, delta] { return m_offsets.offset(anchor) + delta; }, anchor);
}

void TableView::layoutRows(const std::function<int()>& desiredY, int focusRow) {
    // A list not shown yet may not have its size (a hidden widget gets its
    // resize events when it shows, or when it is drawn off screen): rows
    // measured now could be measured again at its width. Its show lays them
    // out, once.
    if (m_inLayout || !m_shown)
        return;
    QScopedValueRollback<bool> guard(m_inLayout, true);
    const int viewportHeight = std::max(1, viewport()->height());
    const int rows = m_offsets.count();
    int y = 0;
    int first = 0;
    int last = -1;
    // Each round measures one row; the rows in view settle after a few.
    for (int round = 0; rows > 0 && round <= rows; ++round) {
        y = clampedY(desiredY());
        first = m_offsets.rowAt(y);
        last = m_offsets.rowAt(y + viewportHeight - 1);
        const int focus = std::clamp(focusRow, first, last);
        int next = -1;
        for (int row = focus; row <= last && next < 0; ++row)
            if (!m_measured[static_cast<std::size_t>(row)])
                next = row;
        for (int row = focus - 1; row >= first && next < 0; --row)
            if (!m_measured[static_cast<std::size_t>(row)])
                next = row;
        if (next < 0)
            break;
        // Rows that left the range hand their cells back before new ones
        // are bound, so a jump never holds two screens of cells.
        recycleOutside(first, last);
        measureRow(next);
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewportHeight);
    bar->setRange(0, std::max(0, m_offsets.total() - viewport()->height()));
    bar->setValue(y);
    m_indicator->setPageStep(viewportHeight);
    shiftDrawnRows(y);
    placeCells(first, last, y);
    for (const std::vector<TableViewCell*>& cells : std::as_const(m_pool))
        for (TableViewCell* cell : cells)
            if (!cell->isHidden())
                cell->hide();
}

void TableView::shiftDrawnRows(int y) {
    // The rows already drawn move as one: their pixels are moved rather
    // than painted again, and only what comes into view is drawn.
    const int dy = m_placedY - y;
    m_placedY = y;
    if (dy == 0)
        return;
    viewport()->scroll(0, dy);
    placeIndicator();
}

void TableView::recycleOutside(int first, int last) {
    for (auto it = m_bound.begin(); it != m_bound.end();) {
        const int row = it->first;
        ++it;
        if (row < first || row > last)
            recycleRow(row);
    }
}

void TableView::placeCells(int first, int last, int y) {
    recycleOutside(first, last);
    const int width = viewport()->width();
    for (int row = first; row <= last; ++row) {
        TableViewCell* cell = bindRow(row);
        if (!cell)
            continue;
        cell->setGeometry(0, m_offsets.offset(row) - y, width, m_offsets.height(row));
        if (cell->isHidden())
            cell->show();
    }
}

TableViewCell* TableView::bindRow(int row) {
    if (auto it = m_bound.find(row); it != m_bound.end())
        return it->second;
    if (!m_dataSource)
        return nullptr;
    TableViewCell* cell = m_dataSource->cellForRow(*this, IndexPath{0, row});
    if (!cell)
        cell = new TableViewCell; // an empty row, never pooled
    if (cell->parentWidget() != viewport())
        adopt(cell);
    // The same cell handed out twice leaves its earlier row.
    for (auto it = m_bound.begin(); it != m_bound.end(); ++it) {
        if (it->second == cell) {
            m_bound.erase(it);
            break;
        }
    }
    cell->m_lastRow = row;
    m_bound.emplace(row, cell);
    return cell;
}

void TableView::adopt(TableViewCell* cell) {
    cell->setParent(viewport());
    cell->hide();
    // Rows pass under the floating bar.
    cell->stackUnder(m_indicator);
}

void TableView::recycleRow(int row) {
    auto it = m_bound.find(row);
    if (it == m_bound.end())
        return;
    TableViewCell* cell = it->second;
    m_bound.erase(it);
    // Hidden only if nobody takes it during this layout: a cell that gets
    // the same row back after a reload never flickers or relayouts.
    if (cell->m_reuseIdentifier.isEmpty())
        cell->deleteLater();
    else
        m_pool[cell->m_reuseIdentifier].push_back(cell);
}

void TableView::measureRow(int row) {
    const auto i = static_cast<std::size_t>(row);
    TableViewCell* cell = bindRow(row);
    const int height = cell ? measureCell(cell) : m_estimatedRowHeight;
    ++m_measurementCount;
    m_measured[i] = 1;
    m_offsets.setHeight(row, height);
    if (const std::optional<std::size_t> key = m_keys[i]) {
        if (m_heightCache.size() >= kMaxCachedHeights)
            m_heightCache.clear();
        m_heightCache[HeightKey{*key, m_width}] = height;
    }
}

int TableView::measureCell(TableViewCell* cell) const {
    // A cell that was never shown has hidden children, whose changes do not
    // reach the layouts above them: start the layouts afresh.
    const QList<QLayout*> layouts = cell->findChildren<QLayout*>();
    for (QLayout* layout : layouts)
        layout->invalidate();
    if (cell->hasHeightForWidth()) {
        const int height = cell->heightForWidth(m_width);
        if (height >= 0)
            return height;
    }
    return std::max(0, cell->sizeHint().height());
}

void TableView::reestimateHeights() {
    const int rows = m_offsets.count();
    std::vector<int> heights(static_cast<std::size_t>(rows), m_estimatedRowHeight);
    for (int row = 0; row < rows; ++row) {
        const auto i = static_cast<std::size_t>(row);
        m_measured[i] = 0;
        const std::optional<std::size_t> key = m_keys[i];
        if (!key)
            continue;
        if (auto hit = m_heightCache.find(HeightKey{*key, m_width}); hit != m_heightCache.end()) {
            heights[i] = hit->second;
            m_measured[i] = 1;
        }
    }
    m_offsets.reset(std::move(heights));
}

void TableView::setEstimatedRowHeight(int height) {
    height = std::max(1, height);
    if (height == m_estimatedRowHeight)
        return;
    m_estimatedRowHeight = height;
    for (int row = 0; row < m_offsets.count(); ++row)
        if (!m_measured[static_cast<std::size_t>(row)])
            m_offsets.setHeight(row, height);
    layoutAnchored();
}

QList<TableViewCell*> TableView::visibleCells() const {
    QList<TableViewCell*> cells;
    const int y = verticalScrollBar()->value();
    const int bottom = y + viewport()->height();
    for (const auto& [row, cell] : m_bound) {
        const int top = m_offsets.offset(row);
        if (top < bottom && top + m_offsets.height(row) > y)
            cells.append(cell);
    }
    return cells;
}

TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
    if (indexPath.section != 0)
        return nullptr;
    const auto it = m_bound.find(indexPath.row);
    return it == m_bound.end() ? nullptr : it->second;
}

QRect TableView::rectForRow(IndexPath indexPath) const {
    if (indexPath.section != 0 || indexPath.row < 0 || indexPath.row >= m_offsets.count())
        return {};
    return QRect(0, m_offsets.offset(indexPath.row), viewport()->width(), m_offsets.height(indexPath.row));
}

int TableView::cellWidgetCount() const {
    return static_cast<int>(viewport()->findChildren<TableViewCell*>(Qt::FindDirectChildrenOnly).size());
}

void TableView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(color.alpha() == 255);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, color.alpha() == 0);
}

void TableView::scrollContentsBy(int, int) {
    // Our own moves of the scroll position lay the rows out themselves.
    if (m_inLayout)
        return;
    if (!isScrollAnimating()) {
        const QScrollBar* bar = verticalScrollBar();
        m_pinnedToBottom = bar->maximum() > 0 && bar->value() >= bar->maximum();
    }
    layoutAnchored();
}

void TableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeIndicator();
    const int width = viewport()->width();
    if (width == m_width || m_offsets.count() == 0) {
        m_width = width;
        layoutAnchored();
        return;
    }
    // Keep the top row in place while every height is estimated again.
    const int y = verticalScrollBar()->value();
    const int anchor = m_offsets.rowAt(y);
    const int delta = anchor >= 0 ? y - m_offsets.offset(anchor) : 0;
    m_width = width;
    reestimateHeights();
    if (m_pinnedToBottom)
        layoutAnchored();
    else
        layoutRows([this, anchor, delta] { return m_offsets.offset(anchor) + delta; }, anchor);
}

void TableView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    m_shown = true;
    placeIndicator();
    if (!m_loaded && m_dataSource)
        reloadData();
    else
        layoutAnchored();
}

void TableView::placeIndicator() {
    const QRect area = viewport()->rect();
    const int width = m_indicator->sizeHint().width();
    m_indicator->setGeometry(area.right() - width + 1, area.top(), width, area.height());
}

// A desktop has no on-screen keyboard to put away: whatever the dismiss
// mode, scrolling leaves the focus in the text field, where the visitor
// goes on typing.
void TableView::userScrolled() {
    stopScrollAnimation();
}

void TableView::wheelEvent(QWheelEvent* event) {
    userScrolled();
    QAbstractScrollArea::wheelEvent(event);
}

int TableView::focusedRow() const {
    const QWidget* focus = QApplication::focusWidget();
    for (const auto& [row, cell] : m_bound)
        if (focus && (cell == focus || cell->isAncestorOf(focus)))
            return row;
    return -1;
}

bool TableView::focusRow(int row) {
    const int rows = m_offsets.count();
    if (rows == 0)
        return false;
    const int target = std::clamp(row, 0, rows - 1);
    scrollToRow({0, target}, ScrollPosition::None, false);
    TableViewCell* cell = cellForRow({0, target});
    if (!cell)
        return false;
    if (cell->hasFocus()) {
        // A cell reused for the row has kept the focus: the row is said anew.
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    } else {
        cell->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

bool TableView::focusFollowsPage(const QKeyEvent& key) {
    const int rows = m_offsets.count();
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool page =
        modifiers == Qt::NoModifier && (key.key() == Qt::Key_PageUp || key.key() == Qt::Key_PageDown);
    const bool end =
        modifiers == Qt::ControlModifier && (key.key() == Qt::Key_Home || key.key() == Qt::Key_End);
    if (rows == 0 || !(page || end))
        return false;
    const bool up = key.key() == Qt::Key_PageUp || key.key() == Qt::Key_Home;
    if (end)
        return focusRow(up ? 0 : rows - 1);
    scrollByPages(up ? -1 : 1);
    const int top = contentOffset();
    return focusRow(rowAt(up ? top : top + viewport()->height() - 1));
}

void TableView::keyPressEvent(QKeyEvent* event) {
    // The context-menu key or Shift+F10 opens the focused cell's menu, at the cell.
    if (const int row = focusedRow();
        row >= 0 && (event->key() == Qt::Key_Menu ||
                     (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier))) {
        TableViewCell* cell = cellForRow({0, row});
        const QPoint at = cell->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, cell->mapToGlobal(at));
        QCoreApplication::sendEvent(cell, &menu);
        return;
    }
    // The list itself focused (as after a conversation ends): Up or Down
    // starts reading at the newest row.
    if (hasFocus() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && focusRow(m_offsets.count() - 1))
        return;
    // Row by row while a cell holds the focus.
    if (const int row = focusedRow();
        row >= 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            focusRow(row + (event->key() == Qt::Key_Up ? -1 : 1));
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (TableViewCell* cell = cellForRow({0, row}); cell && cell->activate())
                return;
            break;
        default:
            break;
        }
    }
    // Reading by pages: the focus follows the list to the row that came into
    // view (the top one going up, the bottom one going down), so that a
    // screen reader says where the page is.
    if ((focusedRow() >= 0 || hasFocus()) && focusFollowsPage(*event))
        return;
    // The first and the last row, besides the keys of any scroll area.
    const int rows = m_offsets.count();
    if (rows > 0 &&
        (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::MoveToEndOfDocument)) {
        const bool first = event == QKeySequence::MoveToStartOfDocument;
        scrollToRow({0, first ? 0 : rows - 1}, first ? ScrollPosition::Top : ScrollPosition::Bottom, false);
        return;
    }
    userScrolled();
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace toolkit
