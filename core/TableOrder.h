#pragma once
// Sorting the result table by a column and finding a text in it: the two ways a person looks
// through a table, quick on millions of rows. Neither changes the table; a sort gives the order
// for ResultTable::reorderRows, so that it can be worked out on one thread while another
// shows the table. Both watch cancelRequested() and report their progress.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Feedback.h"
#include "core/ResultTable.h"

namespace nendaro {

// The number a value is taken for in a sort: a decimal number as a spreadsheet reads one
// ("42", "-3.5", "+.5", "1e6", "0123"), spaces around it allowed; nothing for any other text,
// the empty one included (nor "inf", "nan", "0x1F" or "1,5").
std::optional<double> sortNumber(std::string_view value) noexcept;

// How the values of a column compare in a sort.
enum class SortKeys {
    Text,     // by their bytes, letters A to Z taken as a to z
    Numbers,  // as numbers: every value of the column that is not empty is one
};

// An order of the table's rows, for ResultTable::reorderRows.
struct RowOrder {
    std::vector<std::size_t> rows;
    SortKeys keys = SortKeys::Text;
};

// The rows of table ordered by their values in column: as numbers when every value of the
// column that is not empty is a number (sortNumber), else as text. Empty values (a short row's
// too) come first, and last when descending. The sort is stable: rows with equal values keep
// their order, descending too. Nothing when cancelled.
std::optional<RowOrder> sortedOrder(const ResultTable& table, int column, bool descending,
                                    ProgressSink& progress);

// What Find looks for: text, in UTF-8, within a value.
struct TextQuery {
    std::string text;
    // Unless set, letters A to Z match either case (others as they are).
    bool matchCase = false;
};

// A row Find stopped at; wrapped: it lies before the row the search started from, which was
// reached by going on from the top.
struct FoundRow {
    std::size_t row = 0;
    bool wrapped = false;
};

// The first row from row start on (to the last, then from the first) with a value that holds
// query.text; nothing when no row does, when the text is empty or holds a tab, a carriage
// return or a line feed (no value holds one), or when cancelled. Values are compared in the
// table's encoding.
std::optional<FoundRow> findText(const ResultTable& table, const TextQuery& query,
                                 std::size_t start, ProgressSink& progress);

}  // namespace nendaro
