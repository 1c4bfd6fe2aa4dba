#pragma once

#include "toolkit/IndexPath.h"

#include <cstddef>
#include <optional>

namespace toolkit {

class TableView;
class TableViewCell;

// What a TableView asks of the screen that fills it. A plain interface, so
// that a view controller can implement it beside its QWidget base.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;

    virtual int numberOfRows(TableView& tableView, int section) = 0;
    // Returns a cell from TableView::dequeueReusableCell, bound to the row.
    virtual TableViewCell* cellForRow(TableView& tableView, IndexPath indexPath) = 0;
    // A hash of everything that decides the row's height. Rows with a key
    // keep their measured height across reloads (per key and width); rows
    // without one are measured again after each reload.
    virtual std::optional<std::size_t> rowContentKey(TableView& tableView, IndexPath indexPath) {
        (void)tableView;
        (void)indexPath;
        return std::nullopt;
    }

protected:
    TableViewDataSource() = default;
    TableViewDataSource(const TableViewDataSource&) = default;
    TableViewDataSource& operator=(const TableViewDataSource&) = default;
};

} // namespace toolkit
