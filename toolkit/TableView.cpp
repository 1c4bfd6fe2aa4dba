#include "toolkit/TableView.h"

#include "toolkit/ScrollIndicatorStyle.h"
#include "toolkit/TableViewCell.h"
#include "toolkit/TableViewDataSource.h"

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
    , scrollAnimation_(new QVariantAnimation(this))
    , indicator_(new QScrollBar(Qt::Vertical, viewport())) {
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
    indicator_->setObjectName(QStringLiteral("tableScrollIndicator"));
    indicator_->setStyle(new ScrollIndicatorStyle);
    indicator_->style()->setParent(indicator_);
    indicator_->setAttribute(Qt::WA_Hover);
    indicator_->hide();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(24);
    connect(bar, &QScrollBar::rangeChanged, this, [this](int min, int max) {
        indicator_->setRange(min, max);
        indicator_->setVisible(max > min);
    });
    // Each bar follows the other's current value, never the value a signal
    // carried: a scroll to the end measures rows, which moves the end again
    // while the first signal is still being delivered.
    connect(bar, &QScrollBar::valueChanged, this,
            [this] { indicator_->setValue(verticalScrollBar()->value()); });
    connect(indicator_, &QScrollBar::actionTriggered, this, [this] { userScrolled(); });
    connect(indicator_, &QScrollBar::valueChanged, this, [this] {
        if (verticalScrollBar()->value() != indicator_->value())
            verticalScrollBar()->setValue(indicator_->value());
    });

    scrollAnimation_->setDuration(250);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    scrollAnimation_->setStartValue(0.0);
    scrollAnimation_->setEndValue(1.0);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (animationRow_ < 0 || animationRow_ >= offsets_.count())
            return;
        const double progress = value.toDouble();
        const int from = animationFrom_;
        layoutRows(
            [this, from, progress] {
                const int to = clampedY(targetY(animationRow_, animationPosition_));
                return from + qRound((to - from) * progress);
            },
            animationRow_);
    });
    connect(scrollAnimation_, &QVariantAnimation::finished, this, [this] {
        if (animationRow_ >= 0 && animationRow_ < offsets_.count())
            layoutRows([this] { return targetY(animationRow_, animationPosition_); }, animationRow_);
        animationRow_ = -1;
    });

    setBackgroundColor(Qt::white);
}

TableView::~TableView() {
    scrollAnimation_->stop();
    dataSource_ = nullptr;
}

void TableView::setDataSource(TableViewDataSource* dataSource) {
    dataSource_ = dataSource;
    if (!dataSource_)
        reloadData();
}

void TableView::registerCellFactory(const QString& identifier, const CellFactory& factory) {
    factories_.insert(identifier, factory);
}

TableViewCell* TableView::dequeueReusableCell(const QString& identifier, IndexPath indexPath) {
    auto pool = pool_.find(identifier);
    if (pool != pool_.end() && !pool->empty()) {
        std::vector<TableViewCell*>& cells = *pool;
        // After a reload a row gets its old cell back: nothing moves on screen.
        auto it = std::find_if(cells.begin(), cells.end(),
                               [&](const TableViewCell* cell) { return cell->lastRow_ == indexPath.row; });
        if (it == cells.end())
            it = std::prev(cells.end());
        TableViewCell* cell = *it;
        cells.erase(it);
        cell->prepareForReuse();
        return cell;
    }
    const auto factory = factories_.constFind(identifier);
    if (factory == factories_.cend() || !*factory) {
        qWarning("TableView: no cell class registered for %s", qPrintable(identifier));
        return nullptr;
    }
    TableViewCell* cell = (*factory)();
    cell->reuseIdentifier_ = identifier;
    adopt(cell);
    return cell;
}

void TableView::reloadData() {
    loaded_ = true;
    stopScrollAnimation();
    const int rows = dataSource_ ? std::max(0, dataSource_->numberOfRows(*this, 0)) : 0;
    const int width = viewport()->width();
    const bool sameWidth = width == width_;
    width_ = width;

    std::vector<std::optional<std::size_t>> keys(static_cast<std::size_t>(rows));
    std::vector<char> measured(static_cast<std::size_t>(rows), 0);
    std::vector<int> heights(static_cast<std::size_t>(rows), estimatedRowHeight_);
    for (int row = 0; row < rows; ++row) {
        const auto i = static_cast<std::size_t>(row);
        const std::optional<std::size_t> key = dataSource_->rowContentKey(*this, IndexPath{0, row});
        keys[i] = key;
        if (!key)
            continue;
        // Unchanged rows keep what they had, measured or estimated, without a
        // hash lookup: a reload of an unchanged list costs one pass of keys.
        if (sameWidth && i < keys_.size() && keys_[i] == key) {
            heights[i] = offsets_.height(row);
            measured[i] = measured_[i];
        } else if (auto hit = heightCache_.find(HeightKey{*key, width}); hit != heightCache_.end()) {
            heights[i] = hit->second;
            measured[i] = 1;
        }
    }
    // A row whose content is unchanged keeps its cell as it is drawn; the
    // others are bound again.
    for (auto it = bound_.begin(); it != bound_.end();) {
        const auto i = static_cast<std::size_t>(it->first);
        const bool same = i < keys.size() && keys[i] && i < keys_.size() && keys_[i] == keys[i];
        const int row = it->first;
        ++it;
        if (!same)
            recycleRow(row);
    }
    keys_ = std::move(keys);
    measured_ = std::move(measured);
    offsets_.reset(std::move(heights));

    if (pinnedToBottom_) {
        layoutAnchored();
        return;
    }
    const int y = verticalScrollBar()->value();
    layoutRows([y] { return y; }, offsets_.rowAt(y));
}

int TableView::numberOfRows(int section) const {
    return section == 0 ? offsets_.count() : 0;
}

int TableView::clampedY(int y) const {
    const int max = std::max(0, offsets_.total() - viewport()->height());
    return std::clamp(y, 0, max);
}

int TableView::targetY(int row, ScrollPosition position) const {
    const int top = offsets_.offset(row);
    const int height = offsets_.height(row);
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
    if (indexPath.section != 0 || row < 0 || row >= offsets_.count())
        return;
    stopScrollAnimation();
    if (position == ScrollPosition::None) {
        // Just far enough to show the whole row.
        const int y = verticalScrollBar()->value();
        const int top = offsets_.offset(row);
        if (top < y)
            position = ScrollPosition::Top;
        else if (top + offsets_.height(row) > y + viewport()->height())
            position = ScrollPosition::Bottom;
        else
            return;
    }
    pinnedToBottom_ = position == ScrollPosition::Bottom && row == offsets_.count() - 1;
    if (!animated) {
        layoutRows([this, row, position] { return targetY(row, position); }, row);
        return;
    }
    const int current = verticalScrollBar()->value();
    animationRow_ = row;
    animationPosition_ = position;
    // Measure the target now so that its geometry is final at once.
    layoutRows([this, row, position] { return targetY(row, position); }, row);
    // A long way starts where half of the row asked for is already on screen:
    // it shows from the first frame, rather than after a slide past rows
    // nobody can read.
    const int top = offsets_.offset(row);
    const int half = offsets_.height(row) / 2;
    const int from = clampedY(std::clamp(current, top + half - viewport()->height(), top + half));
    animationFrom_ = from;
    layoutRows([from] { return from; }, offsets_.rowAt(from));
    if (verticalScrollBar()->value() == clampedY(targetY(row, position))) {
        animationRow_ = -1;
        return;
    }
    scrollAnimation_->start();
}

void TableView::scrollByPages(int pages) {
    userScrolled();
    QScrollBar* bar = verticalScrollBar();
    for (int i = 0; i < std::abs(pages); ++i)
        bar->triggerAction(pages < 0 ? QAbstractSlider::SliderPageStepSub
                                     : QAbstractSlider::SliderPageStepAdd);
}

bool TableView::isScrollAnimating() const {
    return scrollAnimation_->state() == QAbstractAnimation::Running;
}

void TableView::finishScrollAnimation() {
    if (!isScrollAnimating())
        return;
    scrollAnimation_->setCurrentTime(scrollAnimation_->duration());
    scrollAnimation_->stop();
    if (animationRow_ >= 0 && animationRow_ < offsets_.count())
        layoutRows([this] { return targetY(animationRow_, animationPosition_); }, animationRow_);
    animationRow_ = -1;
}

void TableView::stopScrollAnimation() {
    scrollAnimation_->stop();
    animationRow_ = -1;
}

int TableView::contentOffset() const {
    return verticalScrollBar()->value();
}

bool TableView::isAtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return pinnedToBottom_ || bar->value() >= bar->maximum();
}

void TableView::layoutAnchored() {
    if (pinnedToBottom_) {
        const int last = offsets_.count() - 1;
        layoutRows([this] { return offsets_.total() - viewport()->height(); }, std::max(0, last));
        return;
    }
    const int y = verticalScrollBar()->value();
    const int anchor = offsets_.rowAt(y);
    if (anchor < 0) {
        layoutRows([] { return 0; }, 0);
        return;
    }
    const int delta = y - offsets_.offset(anchor);
    layoutRows([this, anchor, delta] { return offsets_.offset(anchor) + delta; }, anchor);
}

void TableView::layoutRows(const std::function<int()>& desiredY, int focusRow) {
    if (inLayout_)
        return;
    QScopedValueRollback<bool> guard(inLayout_, true);
    const int viewportHeight = std::max(1, viewport()->height());
    const int rows = offsets_.count();
    int y = 0;
    int first = 0;
    int last = -1;
    // Each round measures one row; the rows in view settle after a few.
    for (int round = 0; rows > 0 && round <= rows; ++round) {
        y = clampedY(desiredY());
        first = offsets_.rowAt(y);
        last = offsets_.rowAt(y + viewportHeight - 1);
        const int focus = std::clamp(focusRow, first, last);
        int next = -1;
        for (int row = focus; row <= last && next < 0; ++row)
            if (!measured_[static_cast<std::size_t>(row)])
                next = row;
        for (int row = focus - 1; row >= first && next < 0; --row)
            if (!measured_[static_cast<std::size_t>(row)])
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
    bar->setRange(0, std::max(0, offsets_.total() - viewport()->height()));
    bar->setValue(y);
    indicator_->setPageStep(viewportHeight);
    shiftDrawnRows(y);
    placeCells(first, last, y);
    for (const std::vector<TableViewCell*>& cells : std::as_const(pool_))
        for (TableViewCell* cell : cells)
            if (!cell->isHidden())
                cell->hide();
}

void TableView::shiftDrawnRows(int y) {
    // The rows already drawn move as one: their pixels are moved rather
    // than painted again, and only what comes into view is drawn.
    const int dy = placedY_ - y;
    placedY_ = y;
    if (dy == 0)
        return;
    viewport()->scroll(0, dy);
    placeIndicator();
}

void TableView::recycleOutside(int first, int last) {
    for (auto it = bound_.begin(); it != bound_.end();) {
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
        cell->setGeometry(0, offsets_.offset(row) - y, width, offsets_.height(row));
        if (cell->isHidden())
            cell->show();
    }
}

TableViewCell* TableView::bindRow(int row) {
    if (auto it = bound_.find(row); it != bound_.end())
        return it->second;
    if (!dataSource_)
        return nullptr;
    TableViewCell* cell = dataSource_->cellForRow(*this, IndexPath{0, row});
    if (!cell)
        cell = new TableViewCell; // an empty row, never pooled
    if (cell->parentWidget() != viewport())
        adopt(cell);
    // The same cell handed out twice leaves its earlier row.
    for (auto it = bound_.begin(); it != bound_.end(); ++it) {
        if (it->second == cell) {
            bound_.erase(it);
            break;
        }
    }
    cell->lastRow_ = row;
    bound_.emplace(row, cell);
    return cell;
}

void TableView::adopt(TableViewCell* cell) {
    cell->setParent(viewport());
    cell->hide();
    // Rows pass under the floating bar.
    cell->stackUnder(indicator_);
}

void TableView::recycleRow(int row) {
    auto it = bound_.find(row);
    if (it == bound_.end())
        return;
    TableViewCell* cell = it->second;
    bound_.erase(it);
    // Hidden only if nobody takes it during this layout: a cell that gets
    // the same row back after a reload never flickers or relayouts.
    if (cell->reuseIdentifier_.isEmpty())
        cell->deleteLater();
    else
        pool_[cell->reuseIdentifier_].push_back(cell);
}

void TableView::measureRow(int row) {
    const auto i = static_cast<std::size_t>(row);
    TableViewCell* cell = bindRow(row);
    const int height = cell ? measureCell(cell) : estimatedRowHeight_;
    ++measurementCount_;
    measured_[i] = 1;
    offsets_.setHeight(row, height);
    if (const std::optional<std::size_t> key = keys_[i]) {
        if (heightCache_.size() >= kMaxCachedHeights)
            heightCache_.clear();
        heightCache_[HeightKey{*key, width_}] = height;
    }
}

int TableView::measureCell(TableViewCell* cell) const {
    // A cell that was never shown has hidden children, whose changes do not
    // reach the layouts above them: start the layouts afresh.
    const QList<QLayout*> layouts = cell->findChildren<QLayout*>();
    for (QLayout* layout : layouts)
        layout->invalidate();
    if (cell->hasHeightForWidth()) {
        const int height = cell->heightForWidth(width_);
        if (height >= 0)
            return height;
    }
    return std::max(0, cell->sizeHint().height());
}

void TableView::reestimateHeights() {
    const int rows = offsets_.count();
    std::vector<int> heights(static_cast<std::size_t>(rows), estimatedRowHeight_);
    for (int row = 0; row < rows; ++row) {
        const auto i = static_cast<std::size_t>(row);
        measured_[i] = 0;
        const std::optional<std::size_t> key = keys_[i];
        if (!key)
            continue;
        if (auto hit = heightCache_.find(HeightKey{*key, width_}); hit != heightCache_.end()) {
            heights[i] = hit->second;
            measured_[i] = 1;
        }
    }
    offsets_.reset(std::move(heights));
}

void TableView::setEstimatedRowHeight(int height) {
    height = std::max(1, height);
    if (height == estimatedRowHeight_)
        return;
    estimatedRowHeight_ = height;
    for (int row = 0; row < offsets_.count(); ++row)
        if (!measured_[static_cast<std::size_t>(row)])
            offsets_.setHeight(row, height);
    layoutAnchored();
}

QList<TableViewCell*> TableView::visibleCells() const {
    QList<TableViewCell*> cells;
    const int y = verticalScrollBar()->value();
    const int bottom = y + viewport()->height();
    for (const auto& [row, cell] : bound_) {
        const int top = offsets_.offset(row);
        if (top < bottom && top + offsets_.height(row) > y)
            cells.append(cell);
    }
    return cells;
}

TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
    if (indexPath.section != 0)
        return nullptr;
    const auto it = bound_.find(indexPath.row);
    return it == bound_.end() ? nullptr : it->second;
}

QRect TableView::rectForRow(IndexPath indexPath) const {
    if (indexPath.section != 0 || indexPath.row < 0 || indexPath.row >= offsets_.count())
        return {};
    return QRect(0, offsets_.offset(indexPath.row), viewport()->width(), offsets_.height(indexPath.row));
}

int TableView::cellWidgetCount() const {
    return static_cast<int>(viewport()->findChildren<TableViewCell*>(Qt::FindDirectChildrenOnly).size());
}

void TableView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(color.alpha() == 255);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, color.alpha() == 0);
}

void TableView::scrollContentsBy(int, int) {
    // Our own moves of the scroll position lay the rows out themselves.
    if (inLayout_)
        return;
    if (!isScrollAnimating()) {
        const QScrollBar* bar = verticalScrollBar();
        pinnedToBottom_ = bar->maximum() > 0 && bar->value() >= bar->maximum();
    }
    layoutAnchored();
}

void TableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeIndicator();
    const int width = viewport()->width();
    if (width == width_ || offsets_.count() == 0) {
        width_ = width;
        layoutAnchored();
        return;
    }
    // Keep the top row in place while every height is estimated again.
    const int y = verticalScrollBar()->value();
    const int anchor = offsets_.rowAt(y);
    const int delta = anchor >= 0 ? y - offsets_.offset(anchor) : 0;
    width_ = width;
    reestimateHeights();
    if (pinnedToBottom_)
        layoutAnchored();
    else
        layoutRows([this, anchor, delta] { return offsets_.offset(anchor) + delta; }, anchor);
}

void TableView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    placeIndicator();
    if (!loaded_ && dataSource_)
        reloadData();
    else
        layoutAnchored();
}

void TableView::placeIndicator() {
    const QRect area = viewport()->rect();
    const int width = indicator_->sizeHint().width();
    indicator_->setGeometry(area.right() - width + 1, area.top(), width, area.height());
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
    for (const auto& [row, cell] : bound_)
        if (focus && (cell == focus || cell->isAncestorOf(focus)))
            return row;
    return -1;
}

bool TableView::focusRow(int row) {
    const int rows = offsets_.count();
    if (rows == 0)
        return false;
    const int target = std::clamp(row, 0, rows - 1);
    scrollToRow({0, target}, ScrollPosition::None, false);
    TableViewCell* cell = cellForRow({0, target});
    if (!cell)
        return false;
    cell->setFocus(Qt::OtherFocusReason);
    return true;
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
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && focusRow(offsets_.count() - 1))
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
    // The first and the last row, besides the keys of any scroll area.
    const int rows = offsets_.count();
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
