// Several kinds of records read in one parse, a table each: every kind's values in its own
// table only, a record inside another chosen kind's element linked to that element's row, the
// fields above the outermost kind copied down; and the sheets' names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/Readings.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct TablesCase {
    const char* what;
    std::string input;
    std::vector<std::string> records;
    std::vector<std::string> sheets;
    std::vector<Picture> expected;
    std::size_t leftOutNotices = 0;
};

const TablesCase kCases[] = {
    {"suites and their cases: the cases linked to their suite's row",
     "<testsuites name=\"all\"><testsuite name=\"A\" tests=\"2\"><testcase name=\"a1\" t=\"1\"/>"
     "<testcase name=\"a2\" t=\"2\"><failure>bad</failure></testcase></testsuite>"
     "<testsuite name=\"B\" tests=\"1\"><testcase name=\"b1\" t=\"3\"/></testsuite></testsuites>",
     {"testsuite", "testcase"},
     {"testsuite", "testcase"},
     {{{"testsuite/@name", "tests", "testsuites/@name"},
       Rows{{"A", "2", "all"}, {"B", "1", "all"}}},
      {{"testsuite row", "testcase/@name", "t", "failure", "testsuites/@name"},
       Rows{{"2", "a1", "1", "", "all"},
            {"2", "a2", "2", "bad", "all"},
            {"3", "b1", "3", "", "all"}}}}},
    {"nodes, ways and relations side by side",
     "<osm><node id=\"1\" lat=\"5\"/><node id=\"2\" lat=\"6\"/>"
     "<way id=\"10\"><nd ref=\"1\"/><nd ref=\"2\"/><tag k=\"highway\"/></way>"
     "<relation id=\"20\"><member ref=\"10\"/></relation></osm>",
     {"node", "way", "relation"},
     {"node", "way", "relation"},
     {{{"id", "lat"}, Rows{{"1", "5"}, {"2", "6"}}},
      {{"id", "ref", "k"}, Rows{{"10", "1; 2", "highway"}}},
      {{"id", "ref"}, Rows{{"20", "10"}}}}},
    {"an invoice's header by path, its lines by name, the prefix gone from the sheet's name",
     "<Invoice xmlns:cac=\"urn:a\" xmlns:cbc=\"urn:b\"><cbc:ID>7</cbc:ID>"
     "<cac:InvoiceLine><cbc:ID>1</cbc:ID></cac:InvoiceLine>"
     "<cac:InvoiceLine><cbc:ID>2</cbc:ID></cac:InvoiceLine></Invoice>",
     {"/Invoice", "cac:InvoiceLine"},
     {"Invoice", "InvoiceLine"},
     {{{"cbc:ID"}, Rows{{"7"}}}, {{"Invoice row", "cbc:ID"}, Rows{{"2", "1"}, {"2", "2"}}}}},
};

TEST(RecordTables, EachKindItsOwnTableLinkedToTheKindAroundIt) {
    for (const TablesCase& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t block : {std::size_t{1} << 20, std::size_t{3}}) {
            TempDir dir;
            OSTREL converter(nullptr);
            std::vector<std::unique_ptr<ResultTable>> owned;
            std::vector<ResultTable*> views;
            for (std::size_t i = 0; i < c.records.size(); ++i) {
                owned.push_back(std::make_unique<ResultTable>());
                views.push_back(owned.back().get());
            }
            LoadOptions options;
            options.blockSize = block;
            std::vector<std::string> sheets;
            const Outcome read = converter.LoadRecordTables(views, dir.write("in.xml", c.input),
                                                            c.records, options, sheets);
            ASSERT_TRUE(read.ok()) << read.failure().text;
            EXPECT_EQ(read.notices.size(), c.leftOutNotices);
            EXPECT_EQ(sheets, c.sheets);
            for (std::size_t i = 0; i < views.size(); ++i) {
                Picture got = picture(*views[i]);
                for (auto& row : got.rows) row.resize(got.columns.size());
                EXPECT_EQ(got, c.expected[i]) << c.records[i];
            }
        }
    }
}

TEST(RecordTables, AKindTheFileDoesNotHaveFailsTheRead) {
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable a, b;
    std::vector<ResultTable*> views = {&a, &b};
    std::vector<std::string> sheets;
    const Outcome read = converter.LoadRecordTables(
        views, dir.write("in.xml", "<r><e><x>1</x></e><e><x>2</x></e></r>"), {"e", "gone"}, {},
        sheets);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.failure().kind, FailureKind::NoSuchRecord);
    EXPECT_EQ(read.failure().text.substr(0, 16), "no element gone ");
}

TEST(SheetNames, FollowTheRulesOfASheetsName) {
    struct Case {
        std::vector<std::string> records;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"cac:InvoiceLine", "/rss/channel/item"}, {"InvoiceLine", "item"}},
        {{"a:b/c", "x?y*z", "[w]"}, {"b_c", "x_y_z", "_w_"}},
        {{"item", "/rss/item", "ITEM"}, {"item", "item (2)", "ITEM (3)"}},
        {{std::string(40, 'n'), std::string(40, 'n')},
         {std::string(31, 'n'), std::string(27, 'n') + " (2)"}},
        {{"\xc3\xa9l\xc3\xa9ment"}, {"\xc3\xa9l\xc3\xa9ment"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sheetNames(c.records), c.names);
}

}  // namespace
}  // namespace nendaro::test
