// The CSV writer: quoting, line ends, UTF-8 from the table's encoding, read back by Python's
// csv module as a spreadsheet program's import reads it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/CsvWriter.h"
#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// rows as a JSON list of lists of UTF-8 strings, for the reader.
std::string json(const Rows& rows) {
    std::string out = "[";
    for (const auto& row : rows) {
        out += out.size() > 1 ? ",[" : "[";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            out += '"';
            for (const char c : row[i]) {
                if (c == '"' || c == '\\') out += '\\';
                if (c == '\n')
                    out += "\\n";
                else if (c == '\r')
                    out += "\\r";
                else
                    out += c;
            }
            out += '"';
        }
        out += ']';
    }
    return out + "]";
}

class Csv : public testing::Test {
protected:
    Csv() : converter(std::make_unique<RecordedProgress>()) {}
    // Whether Python's csv module reads path as the rows given, header first.
    bool readsBackAs(const std::string& path, const Rows& rows) {
        const std::string expected = dir.write("expected.json", json(rows));
        const std::string command = std::string("/usr/bin/python3 ") + NENDARO_READ_CSV + " '" +
                                    path + "' '" + expected + "'";
        return std::system(command.c_str()) == 0;
    }

    TempDir dir;
    RecordedMessages messages;
    OSTREL converter;
};

TEST_F(Csv, QuotesWhatNeedsItConvertsToUtf8AndReadsBack) {
    struct Case {
        const char* name;
        std::string encoding;  // of the table's texts; empty: the system's (UTF-8 here)
        std::vector<std::string> columns;
        Rows rows;
        std::string bytes;  // after the byte-order mark
        Rows read;          // what the csv module reads, header first
    };
    const Case cases[] = {
        {"Plain",
         "",
         {"a", "b"},
         Rows{{"1", "2"}, {"3", "4"}},
         "a,b\r\n1,2\r\n3,4\r\n",
         Rows{{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"CommasAndQuotes",
         "",
         {"name", "note"},
         Rows{{"Smith, John", "say \"hi\""}, {"\"", "a\"\"b"}, {"x,", ",\"y\","}},
         "name,note\r\n\"Smith, John\",\"say \"\"hi\"\"\"\r\n\"\"\"\",\"a\"\"\"\"b\"\r\n"
         "\"x,\",\",\"\"y\"\",\"\r\n",
         Rows{
             {"name", "note"}, {"Smith, John", "say \"hi\""}, {"\"", "a\"\"b"}, {"x,", ",\"y\","}}},
        {"QuoteInsideAFieldOnly",
         "",
         {"q"},
         Rows{{"5\" disk"}},
         "q\r\n\"5\"\" disk\"\r\n",
         Rows{{"q"}, {"5\" disk"}}},
        // Captions are the only texts a table lets hold line ends; a field with one is quoted.
        {"LineEndsInACaption",
         "",
         {"a\nb", "c\rd"},
         Rows{{"1", "2"}},
         "\"a\nb\",\"c\rd\"\r\n1,2\r\n",
         Rows{{"a\nb", "c\rd"}, {"1", "2"}}},
        {"ShortRowsGetEmptyFields",
         "",
         {"a", "b", "c"},
         Rows{{"1"}, {"", "2"}, {"3", "4", "5"}},
         "a,b,c\r\n1,,\r\n,2,\r\n3,4,5\r\n",
         Rows{{"a", "b", "c"}, {"1", "", ""}, {"", "2", ""}, {"3", "4", "5"}}},
        {"BlanksAreKept", "", {" a "}, Rows{{"  "}}, " a \r\n  \r\n", Rows{{" a "}, {"  "}}},
        {"Utf8",
         "UTF-8",
         {"caf\xC3\xA9"},
         Rows{{"\xE2\x82\xAC 5, \xE6\x97\xA5"}},
         "caf\xC3\xA9\r\n\"\xE2\x82\xAC 5, \xE6\x97\xA5\"\r\n",
         Rows{{"caf\xC3\xA9"}, {"\xE2\x82\xAC 5, \xE6\x97\xA5"}}},
        {"InvalidUtf8BecomesU+FFFD",
         "UTF-8",
         {"a"},
         Rows{{"x\xFFy"}},
         "a\r\nx\xEF\xBF\xBDy\r\n",
         Rows{{"a"}, {"x\xEF\xBF\xBDy"}}},
        {"Windows1252",
         "windows-1252",
         {"caf\xE9"},
         Rows{{"\x80 1,5", "\x93q\x94"}},
         "caf\xC3\xA9\r\n\"\xE2\x82\xAC 1,5\",\xE2\x80\x9Cq\xE2\x80\x9D\r\n",
         Rows{{"caf\xC3\xA9"}, {"\xE2\x82\xAC 1,5", "\xE2\x80\x9Cq\xE2\x80\x9D"}}},
        {"ShiftJis",
         "Shift_JIS",
         {"\x93\xFA"},
         Rows{{"\x82\xA0"}},
         "\xE6\x97\xA5\r\n\xE3\x81\x82\r\n",
         Rows{{"\xE6\x97\xA5"}, {"\xE3\x81\x82"}}},
        {"NoRows", "", {"a", "b"}, Rows{}, "a,b\r\n", Rows{{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultTable table;
        fillTable(table, c.columns, c.rows);
        table.setEncoding(c.encoding);
        const std::string path = dir.file("out.csv");
        ASSERT_TRUE(succeeded(converter.WriteCsv(table, path)));
        EXPECT_EQ(readFile(path), "\xEF\xBB\xBF" + c.bytes);
        EXPECT_TRUE(readsBackAs(path, c.read));
    }
}

TEST_F(Csv, ACsvNameGetsCsvInAnyCaseAndNoWorkbook) {
    ResultTable table;
    fillTable(table, {"a", "b"}, Rows{{"1,5", "2"}});
    for (const char* name : {"out.csv", "OUT.CSV", "out.Csv", ".csv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isCsvName(name));
        EXPECT_EQ(OSTREL::WorkbookSavedAt(dir.file(name)), std::nullopt);
        ASSERT_TRUE(succeeded(messages.noticed(converter.SaveTable(table, dir.file(name)))));
        EXPECT_EQ(converter.lastSavedForm(), SavedForm::Csv);
        EXPECT_FALSE(converter.SavedAsText());
        EXPECT_EQ(readFile(dir.file(name)),
                  "\xEF\xBB\xBF"
                  "a,b\r\n\"1,5\",2\r\n");
        std::filesystem::remove(dir.file(name));
    }
    for (const char* name : {"out.csv.xls", "out.csvx", "outcsv"}) EXPECT_FALSE(isCsvName(name));
}

// A file the CSV writer cannot make is absent, and one it replaces is kept until the new one
// is complete, as with the text writer.
TEST_F(Csv, FailsWithoutLeavingAPartialFile) {
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    const Status missing = converter.WriteCsv(table, dir.file("no/such/folder/out.csv"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.failure().text.find("Unable to save the file: "), std::string::npos)
        << missing.failure().text;
    const std::string path = dir.write("out.csv", "previous contents");
    ASSERT_TRUE(succeeded(converter.WriteCsv(table, path)));
    EXPECT_EQ(readFile(path),
              "\xEF\xBB\xBF"
              "a\r\n1\r\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"}) << "no temporary left";
}

}  // namespace
}  // namespace nendaro::test
