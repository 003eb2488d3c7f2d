// Several tables saved as the sheets of one workbook, in both formats, through the converter:
// read back by every reader of the format (read_sheets.py), each sheet's limits checked before
// anything is written, and the names and routes that cannot hold several tables refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "tests/office/WorkbookSaveTest.h"

namespace nendaro::test {
namespace {

// A sheet to save: its name, columns and rows (caption first, then the sub-items).
struct SheetCase {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

class SheetsSaveTest : public WorkbookSaveTest {
protected:
    // The tables of sheets, kept for the save.
    std::vector<SheetTable> tablesOf(const std::vector<SheetCase>& sheets) {
        tables_.clear();
        std::vector<SheetTable> out;
        for (const SheetCase& sheet : sheets) {
            tables_.push_back(std::make_unique<ResultTable>());
            fillTable(*tables_.back(), sheet.columns, sheet.rows);
            out.push_back({sheet.name, tables_.back().get()});
        }
        return out;
    }

    // Checks the workbook at path with read_sheets.py against each table saved as text.
    void expectSheets(const std::string& path, const std::vector<SheetTable>& sheets) {
        std::string command =
            std::string("/usr/bin/python3 '") + NENDARO_READ_SHEETS + "' '" + path + "'";
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const std::string text = dir_.file("sheet" + std::to_string(i) + ".txt");
            ASSERT_TRUE(succeeded(converter_.WriteTabText(*tables_[i], text)));
            command +=
                " '" + (sheets[i].name.empty() ? "Sheet1" : sheets[i].name) + "=" + text + "'";
        }
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::vector<std::unique_ptr<ResultTable>> tables_;
};

// Nodes, ways and relations: different columns, a short row, an empty cell, a sheet of its
// header alone, a name beyond ASCII, a text that must stay text.
const std::vector<SheetCase> kKinds = {
    {"node", {"id", "lat", "lon"}, {{"1", "51.5", "-0.12"}, {"2", "0012"}, {"3", "", "7"}}},
    {"way", {"id", "nd", "highway", "name"}, {{"10", "1; 2", "residential", "Straße"}}},
    {"relation ✓ Ωμέγα", {"id", "member"}, {}},
};

TEST_F(SheetsSaveTest, TablesAreSheetsOfOneWorkbookInEveryReader) {
    struct Case {
        const char* file;
        std::vector<SheetCase> sheets;
    };
    const Case cases[] = {
        {"kinds.xls", kKinds},
        {"kinds.xlsx", kKinds},
        {"two.xls", {kKinds[1], kKinds[0]}},
        {"named.xlsx", {kKinds[2]}},  // one table, on a sheet of its name
        {"unnamed.xls", {{"", {"a"}, {{"x"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<SheetTable> sheets = tablesOf(c.sheets);
        const std::string path = dir_.file(c.file);
        const Outcome saved = converter_.SaveSheets(sheets, path);
        ASSERT_TRUE(succeeded(saved));
        EXPECT_TRUE(saved.notices.empty());
        EXPECT_FALSE(converter_.SavedAsText());
        expectSheets(path, sheets);
    }
}

// A table beyond a limit of its sheet fails the save, naming the sheet, before anything is
// written, whichever sheet it is; nothing falls back to text.
TEST_F(SheetsSaveTest, EachSheetsLimitsAreCheckedBeforeAnythingIsWritten) {
    const std::string longValue(32768, 'x');
    std::vector<std::string> wide;
    for (int i = 0; i < 257; ++i) wide.push_back("c" + std::to_string(i));
    std::vector<std::vector<std::string>> manyRows(65536, {"r"});
    struct Case {
        const char* file;
        SheetCase beyond;
        const char* expected;
    };
    const Case cases[] = {
        {"rows.xls",
         {"way", {"id"}, manyRows},
         "The sheet \"way\" has too many rows for an Excel 97 sheet, which holds at most 65536 "
         "rows, the header row included. Save it as an Excel Workbook"},
        {"columns.xls",
         {"way", wide, {}},
         "The sheet \"way\" has too many columns for an Excel 97 sheet, which holds at most 256 "
         "columns. Save it as"},
        {"long.xlsx",
         {"way", {"id", "note"}, {{"1", "short"}, {"2", longValue}}},
         "A value is too long for a cell of a workbook, which holds at most 32767 characters "
         "(row 2 of column \"note\" of the sheet \"way\")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const bool last : {false, true}) {
            std::vector<SheetCase> sheets = {kKinds[0], kKinds[2]};
            sheets.insert(last ? sheets.end() : sheets.begin(), c.beyond);
            const std::string path = dir_.file(c.file);
            const Outcome saved = converter_.SaveSheets(tablesOf(sheets), path);
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.failure().kind, FailureKind::TooLarge);
            EXPECT_EQ(saved.failure().text.rfind(c.expected, 0), 0u) << saved.failure().text;
            EXPECT_EQ(saved.failure().text.find("tab-separated"), std::string::npos);
            EXPECT_TRUE(saved.notices.empty());
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST_F(SheetsSaveTest, TextHoldsOneTableAndNamesMustBeSheetNames) {
    for (const char* file : {"kinds.txt", "kinds.csv", "kinds.TSV"}) {
        const std::string path = dir_.file(file);
        const Outcome saved = converter_.SaveSheets(tablesOf(kKinds), path);
        ASSERT_FALSE(saved.ok()) << file;
        EXPECT_EQ(saved.failure().kind, FailureKind::SaveRefused) << file;
        EXPECT_NE(saved.failure().text.find("text holds one table"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(path)) << file;
    }
    // Names are the caller's to make: one no sheet can have is a fault of the call.
    const std::vector<std::string> refused[] = {
        {"node", ""},    {"node", std::string(32, 'n')},
        {"node", "a:b"}, {"node", "a[1]"},
        {"node", "a/b"}, {"node", "NODE"},
        {"node", "'x'"}, {"\xff", "b"},
    };
    for (const std::vector<std::string>& names : refused) {
        std::vector<SheetCase> sheets = {kKinds[0], kKinds[1]};
        for (std::size_t i = 0; i < names.size(); ++i) sheets[i].name = names[i];
        EXPECT_THROW((void)converter_.SaveSheets(tablesOf(sheets), dir_.file("names.xlsx")),
                     std::invalid_argument)
            << names[1];
    }
}

}  // namespace
}  // namespace nendaro::test
