#pragma once
// The table builder: turns the texts a reading finds into cells. A text goes to the column
// named after the innermost open tag, in the current row; the row advances when a record has
// closed (the closing of an element that enclosed elements), at the next value stored.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ResultTable.h"
#include "core/TagStack.h"

namespace nendaro {

class TableBuilder {
public:
    // Thrown by AddValue for a column beyond the limit set.
    struct ColumnLimitPassed {};

    // Starts building into view, which is emptied: no columns, no rows, no encoding. The
    // table may get at most maxColumns columns (0: any number); a value for one more
    // throws ColumnLimitPassed, before its column is added.
    void begin(ResultTable& view, int maxColumns = 0);
    // Stores value in the current row, in the column named after tag ('<name>' -> "name").
    void AddValue(std::string_view tag, std::string_view value);
    // Stores a non-empty text in the column of the innermost open tag of open. Text with no
    // open tag to name its column (between or after top-level elements) is dropped.
    void store(const TagStack& open, std::string_view text) {
        if (!text.empty() && open.size() > 0) AddValue(open.top(), text);
    }
    // A record has closed: the next value stored opens a new row.
    void endRecord() noexcept { NewRowPending = true; }

    // Whether the next value opens a row, and the 1-based row receiving values.
    bool newRowPending() const noexcept { return NewRowPending; }
    std::int64_t currentRow() const noexcept { return CurrentRow; }
    // How many values were stored in a cell that held one of the same row already (not only
    // spaces).
    std::uint64_t replaced() const noexcept { return replaced_; }

private:
    ResultTable* view_ = nullptr;
    bool NewRowPending = false;           // a record has closed: next value opens a row
    std::int64_t CurrentRow = 1;          // 1-based row receiving values
    int lastColumn_ = -1;                 // column of the last stored value
    int maxColumns_ = 0;                  // the most columns the table may get; 0: any number
    std::string name_;                    // a column name cleaned of tabs and line ends, reused
    std::vector<std::int64_t> storedIn_;  // per column, the last row a value was stored in
    std::uint64_t replaced_ = 0;
};

}  // namespace nendaro
