// Sorting the table by a column, rows put in a new order (which the writers follow), and Find.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/TableOrder.h"
#include "platform/threads/Cancel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The values of one column, row by row, as the table holds them now.
std::vector<std::string> columnOf(const ResultTable& table, int column) {
    std::vector<std::string> values;
    for (std::size_t r = 0; r < table.rowCount(); ++r) values.emplace_back(table.cell(r, column));
    return values;
}

// Sorts table by column and puts its rows in that order; the keys the sort used.
SortKeys sortBy(ResultTable& table, int column, bool descending) {
    SilentProgress quiet;
    std::optional<RowOrder> order = sortedOrder(table, column, descending, quiet);
    EXPECT_TRUE(order);
    if (!order) return SortKeys::Text;
    table.reorderRows(order->rows);
    return order->keys;
}

TEST(SortNumber, ReadsWhatASpreadsheetTakesForANumber) {
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"42", 42},
        {"-3.5", -3.5},
        {"+.5", 0.5},
        {"1e6", 1e6},
        {"0123", 123},
        {" 7 ", 7},
        {"-0", 0},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x1F", std::nullopt},
        {"1,5", std::nullopt},
        {"12abc", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sortNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST(SortedOrder, OrdersAColumnAsNumbersOnlyWhenEveryValueIsOne) {
    // The column's values in the table's order, and each column sorted both ways. The row's
    // first value (its number) tells which row is where, and that equal values keep their
    // order either way.
    const struct {
        const char* name;
        std::vector<std::string> values;
        SortKeys keys;
        std::vector<std::string> ascending;  // the row numbers, in the new order
        std::vector<std::string> descending;
    } cases[] = {
        {"numbers, not their texts",
         {"10", "9", "-2.5", "", "1e1", "0"},
         SortKeys::Numbers,
         {"3", "2", "5", "1", "0", "4"},
         {"0", "4", "1", "5", "2", "3"}},
        {"one text makes the column text",
         {"10", "9", "n/a", "100"},
         SortKeys::Text,
         {"0", "3", "1", "2"},
         {"2", "1", "3", "0"}},
        {"letters of either case, equal values keeping their order",
         {"beta", "Alpha", "alpha", "", "Beta", "ALPHA"},
         SortKeys::Text,
         {"3", "1", "2", "5", "0", "4"},
         {"0", "4", "1", "2", "5", "3"}},
        {"values alike in their first eight bytes",
         {"http://example.org/b", "http://example.org/a", "http://example.org",
          "http://example.org/a"},
         SortKeys::Text,
         {"2", "1", "3", "0"},
         {"0", "1", "3", "2"}},
        {"bytes beyond ASCII after it",
         {"\xc3\xa9t\xc3\xa9", "zebra", "\xc3\xa9", "Zoo"},
         SortKeys::Text,
         {"1", "3", "2", "0"},
         {"0", "2", "3", "1"}},
    };
    for (const auto& c : cases) {
        for (const bool descending : {false, true}) {
            Rows rows;
            for (std::size_t i = 0; i < c.values.size(); ++i)
                rows.push_back({std::to_string(i), c.values[i]});
            ResultTable table;
            fillTable(table, {"row", "value"}, rows);
            EXPECT_EQ(sortBy(table, 1, descending), c.keys) << c.name;
            EXPECT_EQ(columnOf(table, 0), descending ? c.descending : c.ascending)
                << c.name << (descending ? ", descending" : ", ascending");
        }
    }
}

TEST(SortedOrder, ShortRowsSortAsEmptyAndEveryValueMovesWithItsRow) {
    ResultTable table;
    fillTable(table, {"a", "b", "c"}, {{"x", "2", "p"}, {"y"}, {"z", "1", ""}, {"w", "3", "q"}});
    EXPECT_EQ(sortBy(table, 1, false), SortKeys::Numbers);
    EXPECT_EQ(picture(table).rows, (Rows{{"y"}, {"z", "1", ""}, {"x", "2", "p"}, {"w", "3", "q"}}));
    // A second sort starts from the order the first left.
    EXPECT_EQ(sortBy(table, 2, true), SortKeys::Text);
    EXPECT_EQ(columnOf(table, 0), (std::vector<std::string>{"w", "x", "y", "z"}));
}

TEST(ReorderedRows, AreWhatTheWritersWriteAndNewRowsFollowThem) {
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable table;
    fillTable(table, {"name", "n"}, {{"c", "3"}, {"a", "1"}, {"b", "2"}});
    const std::vector<std::size_t> order = {1, 2, 0};
    table.reorderRows(order);
    EXPECT_FALSE(table.inStoredOrder());
    const std::string text = (dir.path() / "t.txt").string(), csv = (dir.path() / "t.csv").string();
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, text)));
    EXPECT_EQ(readFile(text), "name\tn\r\na\t1\r\nb\t2\r\nc\t3\r\n");
    ASSERT_TRUE(succeeded(converter.WriteCsv(table, csv)));
    EXPECT_EQ(readFile(csv), "\xEF\xBB\xBFname,n\r\na,1\r\nb,2\r\nc,3\r\n");
    EXPECT_EQ(table.rowText(2), "c\t3");

    // The last row was finished by the new order; a row added after it is the open one.
    EXPECT_THROW(table.setCaption(2, "x"), std::logic_error);
    const std::size_t r = table.addRow();
    table.setCaption(r, "d");
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, text)));
    EXPECT_EQ(readFile(text), "name\tn\r\na\t1\r\nb\t2\r\nc\t3\r\nd\r\n");
}

TEST(ReorderedRows, ManyRowsAreWrittenInTheirNewOrderAcrossBlocks) {
    // More lines than one block of copied lines holds.
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable table;
    table.addColumn("n");
    constexpr std::size_t kRows = 200'000;
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::string value = std::to_string(i) + std::string(i % 7, 'x');
        const std::string_view cells[] = {value};
        table.addRow(cells);
    }
    std::vector<std::size_t> order(kRows);
    for (std::size_t i = 0; i < kRows; ++i) order[i] = kRows - 1 - i;
    table.reorderRows(order);
    const std::string path = (dir.path() / "t.txt").string();
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, path)));
    std::string expected = "n\r\n";
    for (std::size_t i = kRows; i-- > 0;)
        expected += std::to_string(i) + std::string(i % 7, 'x') + "\r\n";
    EXPECT_EQ(readFile(path), expected);
}

TEST(ReorderedRows, AnOrderThatDoesNotNameEveryRowOnceIsRefused) {
    ResultTable table;
    fillTable(table, {"a"}, {{"1"}, {"2"}, {"3"}});
    for (const std::vector<std::size_t>& order :
         std::vector<std::vector<std::size_t>>{{0, 1}, {0, 1, 1}, {0, 1, 3}, {0, 1, 2, 0}})
        EXPECT_THROW(table.reorderRows(order), std::invalid_argument);
    EXPECT_TRUE(table.inStoredOrder());
    EXPECT_EQ(columnOf(table, 0), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SortedOrder, ACancelledSortGivesNoOrder) {
    ResultTable table;
    fillTable(table, {"a"}, {{"2"}, {"1"}});
    CancelFlag cancel;
    cancel.request();
    const CancelScope watch(cancel);
    SilentProgress quiet;
    EXPECT_FALSE(sortedOrder(table, 0, false, quiet));
    EXPECT_FALSE(findText(table, {"1"}, 0, quiet));
}

TEST(FindText, GoesOnFromTheRowGivenAndWrapsToTheTop) {
    ResultTable table;
    fillTable(
        table, {"a", "b"},
        {{"apple", "red"}, {"Banana", "yellow"}, {"cherry", "Red"}, {"date"}, {"x-Ray", "rArAy"}});
    SilentProgress quiet;
    const struct {
        const char* text;
        bool matchCase;
        std::size_t start;
        std::optional<std::size_t> row;
        bool wrapped;
    } cases[] = {
        {"red", false, 0, 0, false},
        {"red", false, 1, 2, false},
        {"red", false, 3, 0, true},
        {"red", true, 1, 0, true},
        {"BAN", false, 0, 1, false},
        {"BAN", true, 0, std::nullopt, false},
        {"low", false, 2, 1, true},
        {"date", false, 3, 3, false},
        {"kiwi", false, 0, std::nullopt, false},
        {"-RAY", false, 0, 4, false},
        {"-RAY", true, 0, std::nullopt, false},
        // Either form of a letter, the one that fails first passed over.
        {"ARAY", false, 0, 4, false},
        {"aray", true, 0, std::nullopt, false},
        // A text across two values is in no value.
        {"apple\tred", false, 0, std::nullopt, false},
        {"", false, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::optional<FoundRow> found =
            findText(table, {c.text, c.matchCase}, c.start, quiet);
        ASSERT_EQ(found.has_value(), c.row.has_value()) << c.text << " from " << c.start;
        if (!found) continue;
        EXPECT_EQ(found->row, *c.row) << c.text << " from " << c.start;
        EXPECT_EQ(found->wrapped, c.wrapped) << c.text << " from " << c.start;
    }
}

TEST(FindText, FollowsTheRowsOrderAndTheTablesEncoding) {
    ResultTable table;
    table.setEncoding("ISO-8859-1");
    fillTable(table, {"a"}, {{"caf\xe9"}, {"cafe"}, {"CAF\xc9"}});
    SilentProgress quiet;
    // "é" in UTF-8 is one byte in Latin-1; letters beyond ASCII match as they are.
    std::optional<FoundRow> found = findText(table, {"caf\xc3\xa9"}, 0, quiet);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, 0u);
    found = findText(table, {"caf\xc3\xa9"}, 1, quiet);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, 0u);
    EXPECT_TRUE(found->wrapped);

    const std::vector<std::size_t> order = {2, 1, 0};
    table.reorderRows(order);
    found = findText(table, {"cafe"}, 0, quiet);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, 1u);
}

}  // namespace
}  // namespace nendaro::test
