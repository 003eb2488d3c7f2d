// The table builder: columns found by name, rows opened by closed records.

#include "core/TableBuilder.h"

#include "core/ByteScan.h"

namespace nendaro {

void TableBuilder::begin(ResultTable& view, int maxColumns) {
    view_ = &view;
    maxColumns_ = maxColumns;
    NewRowPending = false;
    CurrentRow = 1;
    lastColumn_ = -1;
    storedIn_.clear();
    replaced_ = 0;
    view.clearRows();
    view.clearColumns();
    view.setEncoding({});
}

void TableBuilder::AddValue(std::string_view tag, std::string_view value) {
    ResultTable& view = *view_;
    // A tag's name may hold a line feed (the scanner keeps one that ends the name before
    // attributes on the next line); a column's name holds none (see columnName).
    const std::string_view name =
        ResultTable::columnName(tag.size() >= 2 ? tag.substr(1, tag.size() - 2) : "", name_);
    // Records repeat their fields in order, so the column after the last one used is
    // usually the one wanted; only a miss looks the name up.
    const int columns = view.columnCount();
    int column = lastColumn_ + 1 < columns ? lastColumn_ + 1 : 0;
    if (column >= columns || !scan::same(view.columnCaption(column), name)) {
        if (column != 0 && columns > 0 && scan::same(view.columnCaption(0), name)) {
            column = 0;  // a record shorter than the last begins
        } else {
            column = view.findColumn(name);
            if (column < 0) {
                if (maxColumns_ > 0 && columns >= maxColumns_) throw ColumnLimitPassed{};
                column = view.addColumn(name);
                storedIn_.push_back(0);
            }
        }
    }
    lastColumn_ = column;
    if (view.rowCount() == 0) view.addRow();
    if (NewRowPending) {
        ++CurrentRow;
        view.addRow();
    }
    // A value replaces one stored in this row before; blanks (indentation read as a value)
    // are no loss when replaced.
    std::int64_t& storedIn = storedIn_[static_cast<std::size_t>(column)];
    replaced_ += storedIn == CurrentRow;
    if (!value.empty() && (value.front() != ' ' || value.find_first_not_of(' ') != value.npos))
        storedIn = CurrentRow;
    // CurrentRow is always the last row: rows are only appended, one per record.
    const std::size_t row = static_cast<std::size_t>(CurrentRow) - 1;
    view.padSubItems(row, view.columnCount() - 1);
    if (column == 0)
        view.setCaption(row, value);
    else
        view.setSubItem(row, column - 1, value);
    NewRowPending = false;
}

}  // namespace nendaro
