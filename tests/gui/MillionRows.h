#pragma once
// The large table of the list view's tests, shared with gui_bench so that the benchmark times
// the very table the tests check: a million rows of three columns, as a large record file
// gives, and the fit of every column.

#include <cstdint>
#include <string>

#include "core/ResultTable.h"

namespace nendaro::test {

inline constexpr int kMillionRows = 1'000'000;

// Columns id, name and city. Every thousandth row's city, and only it, is the long
// "Llanfairpwllgwyngyll"; the other cities are "Paris".
inline void fillMillionRows(ResultTable& table) {
    table.beginUpdate();
    table.clearRows();
    table.clearColumns();
    table.addColumn("id");
    table.addColumn("name");
    table.addColumn("city");
    std::string name;
    for (int r = 0; r < kMillionRows; ++r) {
        const std::size_t row = table.addRow();
        table.setCaption(row, std::to_string(r));
        name = "customer-" + std::to_string(std::int64_t{r} * 7919 % 1000003);
        table.padSubItems(row, 2);
        table.setSubItem(row, 0, name);
        table.setSubItem(row, 1, r % 1000 == 999 ? "Llanfairpwllgwyngyll" : "Paris");
    }
    table.endUpdate();
}

// Sets every column to be fitted (width -2), as Auto Width does; one batch.
inline void fitEveryColumn(ResultTable& table) {
    table.beginUpdate();
    for (int c = 0; c < table.columnCount(); ++c) table.setColumnWidth(c, ResultTable::kFitWidth);
    table.endUpdate();
}

}  // namespace nendaro::test
