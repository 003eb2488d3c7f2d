// The result table: column rules, short rows, and storage of finished rows.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ResultTable.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

TEST(ResultTable, NewColumnHasWidth50AndWidthReadsBackAsSet) {
    ResultTable table;
    const int c = table.addColumn();
    EXPECT_EQ(table.columnCaption(c), "");
    EXPECT_EQ(table.columnWidth(c), 50);
    table.setColumnWidth(c, ResultTable::kFitWidth);
    EXPECT_EQ(table.columnWidth(c), -2);
}

TEST(ResultTable, FindColumnGivesTheFirstExactMatch) {
    ResultTable table;
    table.addColumn("a");
    table.addColumn("A");
    table.addColumn("a");  // a twin: the first keeps the name
    EXPECT_EQ(table.findColumn("a"), 0);
    EXPECT_EQ(table.findColumn("A"), 1);
    EXPECT_EQ(table.findColumn("b"), -1);

    table.clearColumns();
    EXPECT_EQ(table.columnCount(), 0);
    EXPECT_EQ(table.findColumn("b"), -1);
}

TEST(ResultTable, RowsKeepTheirValuesOnceFinishedAndShortRowsReadEmpty) {
    ResultTable table;
    for (const char* name : {"a", "b", "c"}) table.addColumn(name);
    const std::string longValue(20 << 20, 'z');  // longer than a storage chunk
    std::size_t r = table.addRow();
    table.setCaption(r, "1");
    appendSubItem(table, r, "first");
    appendSubItem(table, r, "");
    table.setCaption(r, "longer than before");  // values ahead of others grow and shrink
    table.setSubItem(r, 0, "x");
    table.setCaption(r, "1");
    table.setSubItem(r, 1, "");
    table.setSubItem(r, 0, "2");
    EXPECT_EQ(table.cell(r, 1), "2");
    EXPECT_EQ(table.cell(r, 2), "");
    r = table.addRow();
    table.setCaption(r, "");
    appendSubItem(table, r, "");
    appendSubItem(table, r, longValue);
    r = table.addRow();
    table.setCaption(r, "open");

    EXPECT_EQ(picture(table).rows, (std::vector<std::vector<std::string>>{
                                       {"1", "2", ""}, {"", "", longValue}, {"open"}}));
    EXPECT_EQ(table.cell(2, 1), "") << "short row";
    EXPECT_EQ(table.cell(2, 2), "");
    EXPECT_THROW(table.setCaption(0, "x"), std::logic_error) << "finished rows do not change";
    EXPECT_THROW(table.setSubItem(2, 0, "x"), std::out_of_range);
    EXPECT_THROW(table.cell(3, 0), std::out_of_range);

    table.clearRows();
    EXPECT_EQ(table.rowCount(), 0u);
    r = table.addRow();
    EXPECT_EQ(table.caption(r), "") << "a new row starts empty";
    EXPECT_EQ(table.subItemCount(r), 0);
}

TEST(ResultTable, ManyRowsSurviveChunkBoundaries) {
    ResultTable table;
    table.addColumn("n");
    table.addColumn("m");
    const std::size_t rows = 300000;  // crosses the cell index's chunk size
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t r = table.addRow();
        table.setCaption(r, std::to_string(i));
        if (i % 3) appendSubItem(table, r, std::string(i % 50, 'x'));
    }
    ASSERT_EQ(table.rowCount(), rows);
    for (std::size_t i = 0; i < rows; i += 997) {
        EXPECT_EQ(table.caption(i), std::to_string(i));
        EXPECT_EQ(table.subItemCount(i), i % 3 ? 1 : 0);
        EXPECT_EQ(table.cell(i, 1), i % 3 ? std::string(i % 50, 'x') : "");
    }
}

class CountingListener final : public ResultTable::Listener {
public:
    void tableAboutToChange() override { events += "<"; }
    void tableChanged() override { events += ">"; }
    std::string events;
};

TEST(ResultTable, FindLongValueLooksAtLongLinesAndTheLastRowOnly) {
    using Rows = std::vector<std::vector<std::string>>;
    using Place = std::optional<std::pair<std::size_t, int>>;  // row, column
    struct Case {
        const char* name;
        Rows rows;
        Place found;
    };
    const std::string four = "long", five = "longer";
    const Case cases[] = {
        {"none", Rows{{"a", "b"}, {"c", "d"}}, std::nullopt},
        {"in a stored row", Rows{{"a", "b"}, {"x", five}, {"c", "d"}}, Place{{1, 1}}},
        {"the first of two", Rows{{five, "b"}, {"x", five}, {"c"}}, Place{{0, 0}}},
        {"in the last row", Rows{{"a", "b"}, {"c", five}}, Place{{1, 1}}},
        // A line longer than the limit whose values are not: none of them is taken.
        {"a long line of short values", Rows{{four, four}, {"c"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultTable table;
        fillTable(table, {"a", "b"}, c.rows);
        std::vector<std::string> tested;
        const auto found = table.findLongValue(4, [&](std::string_view value) {
            tested.emplace_back(value);
            return value.starts_with("long");
        });
        const Place got = found ? Place(std::pair(found->row, found->column)) : std::nullopt;
        EXPECT_EQ(got, c.found);
        for (const std::string& value : tested) EXPECT_GT(value.size(), 4u) << value;
    }
}

TEST(ResultTable, ListenerHearsOncePerBatchThatChangedSomething) {
    ResultTable table;
    CountingListener listener;
    table.setListener(&listener);
    table.beginUpdate();
    table.beginUpdate();
    table.addColumn("a");
    table.addRow();
    table.endUpdate();
    EXPECT_EQ(listener.events, "<");
    table.endUpdate();
    EXPECT_EQ(listener.events, "<>");

    table.beginUpdate();  // reading only
    table.cell(0, 0);
    table.endUpdate();
    EXPECT_EQ(listener.events, "<>");
}

}  // namespace
}  // namespace nendaro::test
