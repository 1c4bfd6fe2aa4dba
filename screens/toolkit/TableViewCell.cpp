/*
 * Plain widget construction, plus a reuse hook that resets nothing by default.
 */
#include "toolkit/TableViewCell.h"

namespace toolkit {

TableViewCell::TableViewCell(QWidget* parent)
    : QWidget(parent) {}

void TableViewCell::prepareForReuse() {}

} // namespace toolkit
