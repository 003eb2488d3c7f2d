// Several files read into one table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CombinedTable.h"
#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct File {
    const char* name;
    std::string bytes;
};

struct CombineCase {
    const char* what;
    std::vector<File> files;
    Reading reading;
    Picture expected;
    std::string encoding;
};

const CombineCase kCases[] = {
    {"columns united by name in the order met",
     {{"a.xml", "<r><e><id>1</id><name>x</name></e><e><id>2</id></e></r>"},
      {"b.xml", "<r><e><name>y</name><price>3</price></e></r>"},
      {"c.xml", "<r><e><price>4</price><id>5</id></e></r>"}},
     Reading::Tags,
     {{"file", "id", "name", "price"},
      Rows{{"a.xml", "1", "x"}, {"a.xml", "2"}, {"b.xml", "", "y", "3"}, {"c.xml", "5", "", "4"}}},
     ""},
    {"a column named file is the file's own",
     {{"a.xml", "<r><e><file>own</file></e></r>"}, {"b.xml", "<r><e><x>1</x></e></r>"}},
     Reading::Tags,
     {{"file", "file (2)", "x"}, Rows{{"a.xml", "own"}, {"b.xml", "", "1"}}},
     ""},
    {"one encoding kept",
     {{"a.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><e><n>caf\xe9</n></e></r>"},
      {"b.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><e><n>na\xefve</n></e></r>"}},
     Reading::Tags,
     {{"file", "n"}, Rows{{"a.xml", "caf\xe9"}, {"b.xml", "na\xefve"}}},
     "windows-1252"},
    {"encodings that differ make UTF-8, the rows before converted",
     {{"a.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><e><n>caf\xe9</n></e></r>"},
      {"b.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><e><n>\xc5\x91</n></e></r>"},
      {"c.xml", "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r><e><n>\xf5</n></e></r>"}},
     Reading::Tags,
     {{"file", "n"}, Rows{{"a.xml", "caf\xc3\xa9"}, {"b.xml", "\xc5\x91"}, {"c.xml", "\xc5\x91"}}},
     "UTF-8"},
    {"as records",
     {{"a.xml", "<s><h>H1</h><l><q>1</q></l><l><q>2</q></l></s>"},
      {"b.xml", "<s><h>H2</h><l><q>3</q><z>9</z></l></s>"}},
     Reading::Records,
     {{"file", "q", "h", "z"},
      Rows{{"a.xml", "1", "H1"}, {"a.xml", "2", "H1"}, {"b.xml", "3", "H2", "9"}}},
     "UTF-8"},
};

TEST(LoadCombined, UnitesColumnsAndNamesEachRowsFile) {
    for (const CombineCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> paths;
        for (const File& f : c.files) paths.push_back(dir.write(f.name, f.bytes));
        OSTREL converter(nullptr);
        ResultTable table;
        LoadOptions options;
        options.reading = c.reading;
        OSTREL::CombinedCount count;
        const Outcome combined = converter.LoadCombined(table, paths, options, count);
        EXPECT_TRUE(combined.ok());
        EXPECT_TRUE(combined.notices.empty());
        EXPECT_EQ(count.combined, c.files.size());
        EXPECT_EQ(count.failed, 0u);
        EXPECT_EQ(picture(table), c.expected);
        EXPECT_EQ(table.encoding(), c.encoding);
    }
}

TEST(LoadCombined, LeavesOutFilesThatFailAndFailsOnlyWhenNoneIsLeft) {
    TempDir dir;
    const std::string good = dir.write("good.xml", "<r><e><a>1</a></e></r>");
    const std::string empty = dir.write("empty.xml", "<r><e/></r>");
    const std::string bad = dir.write("bad.xml", "<r><e><a>1</b></e></r>");
    const std::string missing = dir.file("missing.xml");
    OSTREL converter(nullptr);
    ResultTable table;
    LoadOptions xml;
    xml.reading = Reading::Xml;
    OSTREL::CombinedCount count;
    Outcome combined = converter.LoadCombined(table, {missing, good, empty, bad}, xml, count);
    ASSERT_TRUE(combined.ok());
    EXPECT_EQ(count.combined, 1u);
    EXPECT_EQ(count.failed, 3u);
    EXPECT_EQ(picture(table), (Picture{{"file", "a"}, Rows{{"good.xml", "1"}}}));
    ASSERT_EQ(combined.notices.size(), 3u);
    EXPECT_EQ(combined.notices[0].text,
              "Unable to open the file: missing.xml (No such file or directory)");
    EXPECT_EQ(combined.notices[1].text,
              "No values were found in the file empty.xml; it is left out of the table.");
    EXPECT_TRUE(combined.notices[2].text.starts_with("Unable to read the file as XML: bad.xml"));

    combined = converter.LoadCombined(table, {missing, empty}, xml, count);
    ASSERT_FALSE(combined.ok());
    EXPECT_EQ(combined.failure().text,
              "No values were found in the file empty.xml; it is left out of the table.");
    ASSERT_EQ(combined.notices.size(), 1u);  // the other file's failure
    EXPECT_EQ(table.columnCount(), 0);
    EXPECT_EQ(count.failed, 2u);
}

TEST(LoadCombined, FilesOfOneBaseNameAreNamedByTheirPaths) {
    EXPECT_EQ(combinedFileNames({"jan/report.xml", "feb/report.xml", "notes.xml"}),
              (std::vector<std::string>{"jan/report.xml", "feb/report.xml", "notes.xml"}));
    EXPECT_EQ(combinedFileNames({"/data/a.xml", "b.xml"}),
              (std::vector<std::string>{"a.xml", "b.xml"}));
}

}  // namespace
}  // namespace nendaro::test
