#pragma once

#include "toolkit/IndexPath.h"
#include "toolkit/RowOffsets.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

class QScrollBar;
class QVariantAnimation;

namespace toolkit {

class TableViewCell;
class TableViewDataSource;

enum class ScrollPosition { None, Top, Middle, Bottom };
// Kept for the screens' set-up. On a desktop there is no on-screen keyboard,
// so no mode takes the focus from a text field.
enum class KeyboardDismissMode { None, Interactive };

// A virtualised list of rows with cell reuse. Only the rows in the viewport
// have bound cell widgets; heights are measured when a row first shows and
// cached per content key and width, other rows count with an estimate. The
// wheel, the keys and the scroll bar scroll; a mouse drag is left to the
// cells (it selects text on a desktop). Rows are drawn without separators.
class TableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using CellFactory = std::function<TableViewCell*()>;

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    // Not owned; must outlive the table or be reset first.
    void setDataSource(TableViewDataSource* dataSource);
    TableViewDataSource* dataSource() const { return m_dataSource; }

    template <typename Cell>
    void registerCellClass(const QString& identifier) {
        registerCellFactory(identifier, [] { return new Cell(); });
    }
    void registerCellFactory(const QString& identifier, const CellFactory& factory);
    // A pooled cell of that identifier, or a new one; never nullptr for a
    // registered identifier.
    TableViewCell* dequeueReusableCell(const QString& identifier, IndexPath indexPath);

    // Takes effect at once: row count, offsets and the cells on screen match
    // the data source when it returns. A table never reloaded loads its data
    // when it is first shown.
    void reloadData();
    int numberOfRows(int section = 0) const;

    void scrollToRow(IndexPath indexPath, ScrollPosition position, bool animated);
    // Moves by whole pages, as the scroll bar's track does; negative is up.
    void scrollByPages(int pages);
    bool isScrollAnimating() const;
    // Jumps to where a running scroll animation would end.
    void finishScrollAnimation();
    int contentOffset() const;
    // The last row ends at the bottom of the viewport (or everything fits),
    // or a scroll there is under way: rows added now should be followed.
    bool isAtBottom() const;
    int contentHeight() const { return m_offsets.total(); }

    QList<TableViewCell*> visibleCells() const;
    // The bound cell of a row, or nullptr when the row is not on screen.
    TableViewCell* cellForRow(IndexPath indexPath) const;
    // In content coordinates: y = 0 is the top of the first row.
    QRect rectForRow(IndexPath indexPath) const;

    // Reading row by row from the keyboard: the row whose cell holds the
    // focus, or -1; and the row to focus, scrolled into view (clamped to the
    // rows; false without any). Up and Down then move a row, Return
    // activates the cell, the context-menu key or Shift+F10 opens its menu;
    // other keys go on to the table's parent.
    int focusedRow() const;
    bool focusRow(int row);
    // The row at a content y (clamped to the rows), or -1 without rows.
    int rowAt(int y) const { return m_offsets.rowAt(y); }
    // Every cell widget in existence: bound and pooled.
    int cellWidgetCount() const;
    // How many times a row was measured since the table was created.
    int measurementCount() const { return m_measurementCount; }

    void setEstimatedRowHeight(int height);
    int estimatedRowHeight() const { return m_estimatedRowHeight; }
    // A transparent colour lets the parent's background show through.
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setKeyboardDismissMode(KeyboardDismissMode mode) { m_keyboardDismissMode = mode; }
    KeyboardDismissMode keyboardDismissMode() const { return m_keyboardDismissMode; }

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct HeightKey {
        std::size_t content;
        int width;
        friend bool operator==(const HeightKey&, const HeightKey&) = default;
    };
    struct HeightKeyHash {
        std::size_t operator()(const HeightKey& key) const noexcept {
            return key.content ^ (static_cast<std::size_t>(key.width) * 0x9e3779b97f4a7c15ULL);
        }
    };

    // Measures the unmeasured rows that `desiredY` brings into the viewport,
    // nearest to `focusRow` first, until the viewport holds only measured
    // rows; then sets the scroll position and places the cells.
    void layoutRows(const std::function<int()>& desiredY, int focusRow);
    // PageUp, PageDown, Ctrl+Home or Ctrl+End moves the list and the focus
    // with it to a row on screen; false for other keys or without rows.
    bool focusFollowsPage(const QKeyEvent& key);
    // Keeps the row at the top of the viewport (or the bottom, when pinned)
    // where it is.
    void layoutAnchored();
    int clampedY(int y) const;
    int targetY(int row, ScrollPosition position) const;
    void measureRow(int row);
    int measureCell(TableViewCell* cell) const;
    TableViewCell* bindRow(int row);
    // Makes a cell a hidden child of the viewport, below the bar.
    void adopt(TableViewCell* cell);
    void recycleRow(int row);
    void recycleOutside(int first, int last);
    // Moves every cell by the change of the scroll position since the last
    // placement.
    void shiftDrawnRows(int y);
    void placeCells(int first, int last, int y);
    void reestimateHeights();
    void placeIndicator();
    void userScrolled();
    void stopScrollAnimation();

    TableViewDataSource* m_dataSource = nullptr;
    QHash<QString, CellFactory> m_factories;
    QHash<QString, std::vector<TableViewCell*>> m_pool;
    std::map<int, TableViewCell*> m_bound;
    RowOffsets m_offsets;
    std::vector<std::optional<std::size_t>> m_keys;
    std::vector<char> m_measured;
    std::unordered_map<HeightKey, int, HeightKeyHash> m_heightCache;
    int m_width = -1;
    int m_estimatedRowHeight = 44;
    int m_measurementCount = 0;
    int m_placedY = 0; // the scroll position the cells were last placed for
    bool m_inLayout = false;
    bool m_pinnedToBottom = false;
    bool m_loaded = false;
    bool m_shown = false; // shown once: the viewport has its own size

    QVariantAnimation* m_scrollAnimation;
    int m_animationFrom = 0;
    int m_animationRow = -1;
    ScrollPosition m_animationPosition = ScrollPosition::None;

    QScrollBar* m_indicator;
    KeyboardDismissMode m_keyboardDismissMode = KeyboardDismissMode::None;
    QColor m_backgroundColor;
};

} // namespace toolkit
