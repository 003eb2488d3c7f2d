// The record reading: a row per record, every value kept under its path, the values of the
// elements that hold the records copied into their rows, what belongs to other kinds of
// records left out and counted, the columns named by their shortest distinct paths; and the
// guess of the record on files shaped like real ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/RecordColumns.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct RecordsRead {
    Outcome outcome;
    Picture table;  // rows padded to the columns
    std::string record;
};

RecordsRead readRecords(const std::string& bytes, const std::string& record,
                        const std::string& separator = "; ", std::size_t blockSize = 1 << 20) {
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable table;
    LoadOptions options;
    options.reading = Reading::Records;
    options.record = record;
    options.separator = separator;
    options.blockSize = blockSize;
    RecordsRead read{converter.LoadFile(table, dir.write("in.xml", bytes), options), {}, {}};
    read.table = picture(table);
    for (auto& row : read.table.rows) row.resize(read.table.columns.size());
    read.record = converter.lastRecord();
    return read;
}

// The notices of values left out, as their counts.
std::vector<std::string> leftOut(const Outcome& outcome) {
    std::vector<std::string> counts;
    for (const Failure& notice : outcome.notices)
        if (notice.kind == FailureKind::LeftOut)
            counts.push_back(notice.text.substr(0, notice.text.find(' ')));
    return counts;
}

struct RecordCase {
    const char* name;
    const char* record;
    std::string input;
    Picture expected;
    std::vector<std::string> leftOut = {};  // the count told, if any
};

const RecordCase kCases[] = {
    {"SeveralValuesOfAPathAreJoined",
     "item",
     "<rss><item><category>a</category><t>x</t><category>b</category></item>"
     "<item><t>y</t></item></rss>",
     {{"category", "t"}, Rows{{"a; b", "x"}, {"", "y"}}}},
    {"ParentValuesAfterTheRecordsAreCopiedIntoEach",
     "item",
     "<feed><item><t>1</t></item><item><t>2</t></item><title>F</title><id k=\"7\"/></feed>",
     {{"t", "title", "k"}, Rows{{"1", "F", "7"}, {"2", "F", "7"}}}},
    {"NamesCollidingAtThreeDepthsTakeTheirParents",
     "item",
     "<rss><channel><title>C</title><image><title>I</title></image>"
     "<item><title>A</title></item><item><title>B</title></item></channel></rss>",
     {{"item/title", "channel/title", "image/title"}, Rows{{"A", "C", "I"}, {"B", "C", "I"}}}},
    {"AttributesCollidingKeepTheirAt",
     "entry",
     "<list><country code=\"AD\"><subset code=\"S\"><entry code=\"AD-1\" name=\"x\"/>"
     "<entry code=\"AD-2\" name=\"y\"/></subset></country></list>",
     {{"entry/@code", "name", "country/@code", "subset/@code"},
      Rows{{"AD-1", "x", "AD", "S"}, {"AD-2", "y", "AD", "S"}}}},
    {"MixedContentIsOneValueInTheRecordsName",
     "p",
     "<doc><p id=\"1\">Effect of <i>E. coli</i> on H<sub>2</sub>O</p><p id=\"2\">plain</p></doc>",
     {{"id", "p"}, Rows{{"1", "Effect of E. coli on H2O"}, {"2", "plain"}}}},
    {"MixedContentOutsideIsCopiedWhole",
     "item",
     "<r><note>see <b>this</b> now</note><item><v>1</v></item></r>",
     {{"v", "note"}, Rows{{"1", "see this now"}}}},
    {"ARepeatedStructureIsLeftOutAndCounted",
     "line",
     "<inv><id>7</id><party><name>A</name><vat>1</vat></party><party><name>B</name></party>"
     "<line><n>1</n></line><line><n>2</n></line></inv>",
     {{"n", "id"}, Rows{{"1", "7"}, {"2", "7"}}},
     {"3"}},
    {"AStructureThatRepeatsLaterInTheFileIsLeftOutEarlierToo",
     "item",
     "<r><group><a>1</a></group><item><v>x</v></item><group><a>2</a></group></r>",
     {{"v"}, Rows{{"x"}}},
     {"2"}},
    {"AHolderWithoutRecordsIsLeftOut",
     "tx",
     "<doc><stmt><acct>X</acct><entry><amt>1</amt><tx><ref>a</ref></tx><tx><ref>b</ref></tx>"
     "</entry><entry><amt>2</amt></entry></stmt></doc>",
     {{"ref", "acct", "amt"}, Rows{{"a", "X", "1"}, {"b", "X", "1"}}},
     {"1"}},
    {"ARecordInsideARecordIsPartOfIt",
     "item",
     "<r><item><t>1</t><item><t>2</t></item></item><item><t>3</t></item></r>",
     {{"item/t", "item/item/t"}, Rows{{"1", "2"}, {"3", ""}}}},
    {"ALeafRecordIsItsText",
     "tag",
     "<list><tag>a</tag><tag k=\"v\">b</tag></list>",
     {{"tag", "k"}, Rows{{"a", ""}, {"b", "v"}}}},
    {"NamesKeepTheirPrefixes",
     "cac:InvoiceLine",
     "<Invoice xmlns=\"urn:i\" xmlns:cbc=\"urn:c\" xmlns:cac=\"urn:a\"><cbc:ID>INV1</cbc:ID>"
     "<cac:InvoiceLine><cbc:ID>1</cbc:ID></cac:InvoiceLine>"
     "<cac:InvoiceLine><cbc:ID>2</cbc:ID></cac:InvoiceLine></Invoice>",
     {{"cac:InvoiceLine/cbc:ID", "Invoice/cbc:ID"}, Rows{{"1", "INV1"}, {"2", "INV1"}}}},
    {"ARecordChosenByPathLeavesItsNamesakesToTheirPlaces",
     "/r/a/item",
     "<r><a><item><v>1</v></item></a><b><item><v>2</v></item></b></r>",
     {{"item/v", "b/item/v"}, Rows{{"1", "2"}}}},
    {"ARecordChosenByNameIsFoundAnywhere",
     "item",
     "<r><a><item><v>1</v></item></a><b><item><v>2</v></item></b></r>",
     {{"v"}, Rows{{"1"}, {"2"}}}},
    {"LayoutGoesContentStays",
     "e",
     "<r><e><a>  two\n      lines  </a><b>a  b</b><c x=\" p&#9;q \"/></e></r>",
     {{"a", "b", "x"}, Rows{{"two lines", "a  b", "p q"}}}},
    {"BlanksAreNoValueAndAHolderHasNoText",
     "e",
     "<r>\n  text of r\n  <e><a> </a><b>1</b></e>\n  <e> <b>2</b> </e>\n</r>",
     {{"b"}, Rows{{"1"}, {"2"}}}},
    {"TheHoldersAttributesAreCopiedDown",
     "case",
     "<suites><suite name=\"S\"><case n=\"1\"/><case n=\"2\"/></suite>"
     "<suite name=\"T\"><case n=\"3\"/></suite></suites>",
     {{"n", "name"}, Rows{{"1", "S"}, {"2", "S"}, {"3", "T"}}}},
    {"AnEmptyRecordIsARow",
     "e",
     "<r><k>K</k><e/><e><v>1</v></e></r>",
     {{"v", "k"}, Rows{{"", "K"}, {"1", "K"}}}},
};

class RecordRule : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordRule, GivesItsTable) {
    const RecordCase& c = GetParam();
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{3}}) {
        const RecordsRead read = readRecords(c.input, c.record, "; ", block);
        ASSERT_TRUE(succeeded(read.outcome));
        EXPECT_EQ(read.table, c.expected) << "reads of " << block << " bytes";
        EXPECT_EQ(leftOut(read.outcome), c.leftOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RecordRule, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordReading, ASeparatorOfTheUsersJoins) {
    const RecordsRead read = readRecords("<r><e><a>1</a><a>2</a><a>3</a></e></r>", "e", " | ");
    ASSERT_TRUE(succeeded(read.outcome));
    EXPECT_EQ(read.table, (Picture{{"a"}, Rows{{"1 | 2 | 3"}}}));
}

TEST(RecordReading, AFileWithoutTheRecordIsRefused) {
    for (const char* record : {"entry", "/r/item"}) {
        const RecordsRead read = readRecords("<r><x><item>1</item></x></r>", record);
        ASSERT_FALSE(read.outcome.ok());
        EXPECT_EQ(read.outcome.failure().kind, FailureKind::NoSuchRecord);
        EXPECT_EQ(read.outcome.failure().text,
                  std::string("no element ") + record + " in " + read.outcome.failure().path);
        EXPECT_TRUE(read.table.columns.empty());
    }
}

TEST(RecordReading, RecordsThatEachBringNamesOfTheirOwnKeepTheirColumns) {
    // Each record's one value lies far beyond the columns before it: kept with its column,
    // not as a row of empty cells.
    std::string file = "<r>";
    Picture expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        file += "<e><" + name + ">" + std::to_string(i) + "</" + name + "></e>";
        expected.columns.push_back(name);
    }
    file += "<e><f3>x</f3><f39>y</f39></e></r>";
    for (int i = 0; i < 40; ++i) {
        expected.rows.emplace_back(40);
        expected.rows.back()[i] = std::to_string(i);
    }
    expected.rows.emplace_back(40);
    expected.rows.back()[3] = "x";
    expected.rows.back()[39] = "y";
    const RecordsRead read = readRecords(file, "e");
    ASSERT_TRUE(succeeded(read.outcome));
    EXPECT_EQ(read.table, expected);
}

TEST(RecordReading, MalformedInputKeepsTheRecordsBeforeIt) {
    const RecordsRead read = readRecords("<r><e><a>1</a></e><e><a>2</b></e></r>", "e");
    ASSERT_FALSE(read.outcome.ok());
    EXPECT_TRUE(read.outcome.failure().text.starts_with("Unable to read the file as XML: "))
        << read.outcome.failure().text;
    EXPECT_EQ(read.table, (Picture{{"a"}, Rows{{"1"}}}));
}

TEST(RecordReading, ATableTooWideForTheWorkbookIsRefusedWhole) {
    std::string wide = "<r><e>";
    for (int i = 0; i < 300; ++i)
        wide += "<f" + std::to_string(i) + ">v</f" + std::to_string(i) + ">";
    wide += "</e></r>";
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable table;
    LoadOptions options;
    options.reading = Reading::Records;
    options.record = "e";
    options.workbook = WorkbookKind::Xls;
    const Outcome loaded = converter.LoadFile(table, dir.write("wide.xml", wide), options);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.failure().kind, FailureKind::TooLarge);
    EXPECT_EQ(table.columnCount(), 0);
    // Own columns past the sheet's stop the reading there, guessed or named.
    std::string many = "<r>";
    for (int i = 0; i < 300; ++i)
        many += "<e><f" + std::to_string(i) + ">v</f" + std::to_string(i) + "></e>";
    many += "</r>";
    for (const char* record : {"e", ""}) {
        options.record = record;
        const Outcome stopped = converter.LoadFile(table, dir.write("many.xml", many), options);
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.failure().kind, FailureKind::TooLarge) << record;
        EXPECT_EQ(table.columnCount(), 0);
    }
}

TEST(RecordReading, AGuessMadeBeforeTheEndReadsTheWholeFileAsTheRecordNamed) {
    // Large enough for the parser's own thread, and guessed from its first part: the events
    // kept for the guess are built first, the rest as they come.
    std::string file = "<statements>";
    for (int s = 0; s < 400; ++s) {
        file += "<stmt><acct>A" + std::to_string(s) + "</acct>";
        for (int e = 0; e < 40; ++e)
            file += "<entry><amt>" + std::to_string(e) + ".00</amt><ref>r" + std::to_string(s) +
                    "-" + std::to_string(e) + "</ref><info>some text of the entry</info></entry>";
        file += "<closing>C" + std::to_string(s) + "</closing></stmt>";
    }
    file += "</statements>";
    ASSERT_GT(file.size(), TextInput::kBlockSize);
    TempDir dir;
    const std::string path = dir.write("big.xml", file);
    OSTREL converter(nullptr);
    LoadOptions guessed;
    guessed.reading = Reading::Records;
    guessed.recordGuessBytes = 64 << 10;
    ResultTable byGuess, byName;
    ASSERT_TRUE(succeeded(converter.LoadFile(byGuess, path, guessed)));
    EXPECT_EQ(converter.lastRecord(), "/statements/stmt/entry");
    LoadOptions named = guessed;
    named.record = "entry";
    ASSERT_TRUE(succeeded(converter.LoadFile(byName, path, named)));
    EXPECT_EQ(picture(byGuess), picture(byName));
    ASSERT_EQ(byName.rowCount(), 400u * 40);
    EXPECT_EQ(picture(byName).columns,
              (std::vector<std::string>{"amt", "ref", "info", "acct", "closing"}));
    EXPECT_EQ(byName.cell(16'000 - 1, 1), "r399-39");
    EXPECT_EQ(byName.cell(16'000 - 1, 4), "C399");
}

TEST(ColumnNames, AreTheShortestDistinctEndings) {
    using Paths = std::vector<std::vector<std::string>>;
    using Names = std::vector<std::string>;
    EXPECT_EQ(records::shortestUniqueNames(Paths{{"item", "@url"}, {"rss", "link"}}),
              (Names{"url", "link"}));
    EXPECT_EQ(records::shortestUniqueNames(Paths{{"item", "@url"}, {"rss", "url"}}),
              (Names{"@url", "url"}));
    EXPECT_EQ(records::shortestUniqueNames(Paths{{"r", "x"}, {"r", "x"}, {"r", "x"}}),
              (Names{"r/x", "r/x (2)", "r/x (3)"}));
}

// The guess on files shaped like the real ones it must get right.
struct GuessCase {
    const char* name;
    std::string input;
    const char* guess;
};

const GuessCase kGuesses[] = {
    {"Feed",
     "<rss><channel><title>T</title><link>l</link>"
     "<item><title>a</title><link>1</link><category>x</category><category>y</category>"
     "<category>z</category><guid>1</guid></item>"
     "<item><title>b</title><link>2</link><category>x</category><category>w</category>"
     "<guid>2</guid></item></channel></rss>",
     "/rss/channel/item"},
    {"GpxTrack",
     "<gpx><trk><name>n</name><trkseg>"
     "<trkpt lat=\"1\" lon=\"2\"><ele>3</ele><time>t1</time></trkpt>"
     "<trkpt lat=\"4\" lon=\"5\"><ele>6</ele><time>t2</time></trkpt>"
     "<trkpt lat=\"7\" lon=\"8\"><ele>9</ele><time>t3</time></trkpt></trkseg></trk></gpx>",
     "/gpx/trk/trkseg/trkpt"},
    {"GoogleTestReport",
     "<testsuites tests=\"3\" name=\"AllTests\">"
     "<testsuite name=\"A\" tests=\"2\" failures=\"0\" time=\"0.1\">"
     "<testcase name=\"x\" status=\"run\" result=\"completed\" time=\"0\" classname=\"A\"/>"
     "<testcase name=\"y\" status=\"run\" result=\"completed\" time=\"0\" classname=\"A\"/>"
     "</testsuite><testsuite name=\"B\" tests=\"1\" failures=\"1\" time=\"0.2\">"
     "<testcase name=\"z\" status=\"run\" result=\"completed\" time=\"0\" classname=\"B\">"
     "<failure message=\"m\">f</failure></testcase></testsuite></testsuites>",
     "/testsuites/testsuite/testcase"},
    {"MimeDatabase",
     "<mime-info><mime-type type=\"a/b\"><comment>A</comment><comment xml:lang=\"de\">A</comment>"
     "<comment xml:lang=\"fr\">A</comment><glob pattern=\"*.a\"/><glob pattern=\"*.b\"/>"
     "<sub-class-of type=\"t\"/></mime-type>"
     "<mime-type type=\"c/d\"><comment>C</comment><comment xml:lang=\"de\">C</comment>"
     "<glob pattern=\"*.c\"/><alias type=\"x\"/></mime-type></mime-info>",
     "/mime-info/mime-type"},
    {"OpenStreetMap",
     "<osm><node id=\"1\" lat=\"1\" lon=\"2\" version=\"1\" user=\"u\"><tag k=\"a\" v=\"b\"/>"
     "<tag k=\"c\" v=\"d\"/><tag k=\"e\" v=\"f\"/></node>"
     "<node id=\"2\" lat=\"3\" lon=\"4\" version=\"1\" user=\"u\"><tag k=\"a\" v=\"g\"/>"
     "<tag k=\"h\" v=\"i\"/></node></osm>",
     "/osm/node"},
    {"NothingRepeatsSoTheRootIsOneRecord", "<config><a>1</a><b>2</b></config>", "/config"},
};

class RecordGuess : public testing::TestWithParam<GuessCase> {};

TEST_P(RecordGuess, PicksWhatAPersonWould) {
    const RecordsRead read = readRecords(GetParam().input, "");
    ASSERT_TRUE(succeeded(read.outcome));
    EXPECT_EQ(read.record, GetParam().guess);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RecordGuess, testing::ValuesIn(kGuesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSurvey, ListsWhatRepeatsWithCountsAndFields) {
    TempDir dir;
    OSTREL converter(nullptr);
    std::vector<RecordKind> kinds;
    ASSERT_TRUE(succeeded(converter.ListRecords(
        dir.write("in.xml",
                  "<r><e id=\"1\"><a>x</a><a>y</a></e><e id=\"2\"><b>z</b></e><one/></r>"),
        kinds)));
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].path, "/r/e");
    EXPECT_EQ(kinds[0].count, 2u);
    EXPECT_EQ(kinds[0].fields, 3u);
    EXPECT_EQ(kinds[0].sample, (std::vector<std::string>{"@id", "a", "b"}));
    EXPECT_TRUE(kinds[0].guessed);
    EXPECT_EQ(kinds[1].path, "/r/e/a");
    EXPECT_FALSE(kinds[1].guessed);
}

}  // namespace
}  // namespace nendaro::test
