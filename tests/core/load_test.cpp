// Loading: input bytes in, columns and rows out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct LoadCase {
    const char* name;
    std::string input;
    Picture expected;
    ReadingLosses lost = {};  // replaced, merged, left open, markup, unclosed
};

// The help window's sample, indented by tabs only.
const std::string kSampleTabs =
    "<root>\n\t<h1>\n\t\t<book>book1</book>\n\t\t<tool>tool1</tool>\n\t</h1>\n"
    "\t<h2>\n\t\t<book>book2</book>\n\t\t<tool>tool2</tool>\n\t</h2>\n</root>\n";
// The same sample with the h1 and h2 lines indented by four blanks, which count as text.
const std::string kSampleBlanks =
    "<root>\n    <h1>\n\t<book>book1</book>\n\t<tool>tool1</tool>\n    </h1>\n"
    "    <h2>\n\t<book>book2</book>\n\t<tool>tool2</tool>\n    </h2>\n</root>\n";

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const LoadCase kCases[] = {
    {"SampleWithTabs",
     crlf(kSampleTabs),
     {{"book", "tool"}, Rows{{"book1", "tool1"}, {"book2", "tool2"}}}},
    {"SampleWithBlanks",
     crlf(kSampleBlanks),
     {{"root", "book", "tool", "h1", "h2"},
      Rows{{"    ", "book1", "tool1", "    "}, {"", "book2", "tool2", "", "    "}}}},
    {"DeclarationAndAttributes",
     "<?xml version=1.0?>\r\n<root><rec><a>1</a><b>2</b></rec><rec><a>3</a><c "
     "x=y>4</c></rec></root>",
     {{"a", "b", "c"}, Rows{{"1", "2"}, {"3", "", "4"}}}},
    {"ThreeLevels",
     "<db><t><r><a>1</a><b>2</b></r><r><a>3</a></r></t><t><r><a>5</a><b>6</b></r></t></db>",
     {{"a", "b"}, Rows{{"1", "2"}, {"3", ""}, {"5", "6"}}}},
    {"RecordClosesBeforeAnyValue", "<r><a><b></b></a><c>v</c></r>", {{"c"}, Rows{{""}, {"v"}}}},
    {"MixedContentKeepsTheLastText", "<p>a<b>x</b>c</p>", {{"p", "b"}, Rows{{"c", "x"}}}, {1}},
    {"NamesAreCaseSensitiveAndLaterValuesReplace",
     "<r><e><A>1</A><a>2</a><A>3</A></e></r>",
     {{"A", "a"}, Rows{{"3", "2"}}},
     {1}},
    {"EmptyElementLeavesRowShort",
     "<r><e><a></a><b>2</b></e><e><a>1</a></e></r>",
     {{"b", "a"}, Rows{{"2"}, {"", "1"}}}},
    {"EmptyElementTagNeverMatches", "<r><x>1</x><y/><x>2</x></r>", {{"x"}, Rows{{"2"}}}, {1}},
    {"ReferencesAreNotDecoded", "<r><e><a>x &amp; y</a></e></r>", {{"a"}, Rows{{"x &amp; y"}}}},
    {"GreaterThanInAttributeEndsTheTag", "<r><e><a t=1>2>v</a></e></r>", {{"a"}, Rows{{"2>v"}}}},
    {"CommentEndsAtItsFirstGreaterThan",
     "<r>\r\n<!-- c > d -->\r\n<e><a>1</a></e></r>",
     {{"!--", "a"}, Rows{{" d -->", "1"}}}},
    {"CdataIsOneTagAndItsContentIsLost",
     "<r><e><a>1</a><b><![CDATA[p<q]]></b></e></r>",
     {{"a"}, Rows{{"1"}}},
     {0, 1, 0, 1}},
    {"TextBeforeTheFirstTagIsSkipped",
     "\xEF\xBB\xBFjunk<r><e><a>1</a></e></r>",
     {{"a"}, Rows{{"1"}}}},
    {"BlanksInTextAreKeptTabsAndLineFeedsDropped",
     "<r><e><a>  x  </a><b>\t\n\t</b><c>\tp q\n</c></e></r>",
     {{"a", "c"}, Rows{{"  x  ", "p q"}}}},
    {"Byte26EndsTheFile",
     std::string("<r><e><a>1</a></e>\x1a<e><a>2</a></e></r>"),
     {{"a"}, Rows{{"1"}}},
     {0, 0, 0, 0, 1}},
    {"LineFeedInsideATagNameIsASpaceInItsColumn",
     "<r><a\r\nb>1</a\nb></r>",
     {{"a b"}, Rows{{"1"}}}},
    {"TextOutsideAnyElementIsDropped", "<a>1</a>stray<b>2</b>  ", {{"a", "b"}, Rows{{"1", "2"}}}},
    {"TagCutOffInItsNameEndsTheScan",
     "<r><e><a>1</a></e><e><a>2</a",
     {{"a"}, Rows{{"1"}, {"2"}}},
     {0, 0, 0, 0, 3}},
    {"TagCutOffInItsAttributesEndsTheScan",
     "<r><a>1</a><b x=\"",
     {{"a"}, Rows{{"1"}}},
     {0, 0, 0, 0, 1}},
    {"EmptyTagNameGivesAnEmptyCaption", "<r><>1</></r>", {{""}, Rows{{"1"}}}},
    {"LongTagNames",
     "<r><e><a_name_longer_than_sixteen>1</a_name_longer_than_sixteen><b>2</b></e></r>",
     {{"a_name_longer_than_sixteen", "b"}, Rows{{"1", "2"}}}},
    {"BytesPassUnchanged", "<r><a>\xC3\xA9t\xC3\xA9</a></r>", {{"a"}, Rows{{"\xC3\xA9t\xC3\xA9"}}}},
    // What the rules lose, counted: the record that an empty-element tag, a comment or a
    // processing instruction keeps open runs into the next one's row; markup and empty
    // elements outside records, and text in angle brackets that names no element, lose nothing.
    {"EmptyElementMergesItsRecordWithTheNext",
     "<people><person><first>A</first><middle/><last>B</last></person><person><first>C</first>"
     "<last>D</last></person><person><first>E</first></person></people>",
     {{"first", "last"}, Rows{{"C", "D"}, {"E", ""}}},
     {2, 1, 1, 0, 0}},
    {"EmptyElementWithAttributesToo",
     "<r><e><a>1</a><b x=\"/\" y='2' /></e><e><a>3</a></e></r>",
     {{"a"}, Rows{{"3"}}},
     {1, 1, 1, 0, 0}},
    {"CommentAndInstructionInRecords",
     "<r><e><a>1</a><!-- c --></e><e><a>2</a><?pi x?></e><e><a>3</a></e></r>",
     {{"a"}, Rows{{"3"}}},
     {2, 2, 0, 2, 0}},
    {"TagLeftOpenInARecord",
     "<r><e><a>1</a><br></e><e><a>2</a></e></r>",
     {{"a"}, Rows{{"2"}}},
     {1, 1, 1, 0, 0}},
    {"MarkupAndEmptyElementsOutsideRecordsLoseNothing",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<!-- by <a@b.org> -->\n<r><meta k=\"v\"/><x/>"
     "<!-- c --><e><a>1</a></e><e><a>2</a></e></r>",
     {{"!--", "a"}, Rows{{" -->", "1"}, {"", "2"}}}},
    {"BlanksReplacedLoseNothing",
     "<r>\n  <e>\n    <a>1</a>\n  </e>\n</r>",
     {{"r", "e", "a"}, Rows{{"  ", "  ", "1"}}}},
    {"EmptyFile", "", {}},
    {"NoTags", "just text\r\n", {}},
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadCaseTest : public testing::TestWithParam<LoadCase> {};

// Loads bytes with the given block size (small sizes split every token across reads). The
// reading tells nothing but what its rules lost, which lost receives.
Picture load(const std::string& bytes, std::size_t blockSize = TextInput::kBlockSize,
             ReadingLosses* lost = nullptr) {
    const Loaded got = loadBytes(bytes, false, blockSize);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.messages.size(), got.losses.any() ? 1u : 0u);
    if (lost) *lost = got.losses;
    return got.table;
}

TEST_P(LoadCaseTest, GivesColumnsAndRows) {
    const LoadCase& c = GetParam();
    ReadingLosses lost;
    EXPECT_EQ(load(c.input, TextInput::kBlockSize, &lost), c.expected);
    EXPECT_EQ(lost, c.lost);
}

TEST_P(LoadCaseTest, BlockBoundariesDoNotMatter) {
    const LoadCase& c = GetParam();
    for (std::size_t block : {1, 2, 3, 5, 7}) {
        ReadingLosses lost;
        EXPECT_EQ(load(c.input, block, &lost), c.expected) << block;
        EXPECT_EQ(lost, c.lost) << block;
    }
}

TEST_P(LoadCaseTest, CrLfAndBareLineFeedsGiveTheSameTable) {
    const LoadCase& c = GetParam();
    std::string bare;
    for (char ch : c.input)
        if (ch != '\r') bare += ch;
    EXPECT_EQ(load(bare), load(crlf(bare)));
}

INSTANTIATE_TEST_SUITE_P(Inputs, LoadCaseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFile, MissingFileWarnsWithTheBareNameAndTheReasonAndEmptiesTheTable) {
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    ASSERT_TRUE(
        messages.told(converter.LoadFile(table, dir.write("a.xml", "<r><e><a>1</a></e></r>"))));
    ASSERT_EQ(table.columnCount(), 1);

    EXPECT_FALSE(messages.told(converter.LoadFile(table, dir.file("missing.xml"))));
    ASSERT_EQ(messages.list.size(), 1u);
    EXPECT_EQ(messages.list[0].caption, "Warning");
    EXPECT_EQ(messages.list[0].text,
              "Unable to open the file: missing.xml (No such file or directory)");
    EXPECT_EQ(messages.list[0].icon, MessageIcon::Warning);
    EXPECT_EQ(picture(table), Picture{});

    // A folder is no file to read.
    messages.list.clear();
    EXPECT_FALSE(messages.told(converter.LoadFile(table, dir.path().string())));
    ASSERT_EQ(messages.list.size(), 1u);
    EXPECT_EQ(messages.list[0].text,
              "Unable to open the file: " + dir.path().filename().string() + " (Is a directory)");
}

// Asked to, a load refuses a file that is not text before reading it: a NUL byte in its first
// block, unless a mark or a declaration says UTF-16 or UTF-32. Unasked, it reads it.
TEST(LoadFile, AFileThatIsNotTextIsRefusedWhenAsked) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::size_t> nul;  // the NUL byte named; none: read
    };
    const Case cases[] = {
        {"Zip", "PK\x03\x04\x14\x00\x00\x00<r><e><a>1</a></e></r>"s, 5},
        {"NulAfterTheValues", "<r><e><a>1</a></e></r>\0"s, 22},
        {"NulAtTheStart", "\0<r><e><a>1</a></e></r>"s, 0},
        {"Utf16WithAMark",
         "\xFF\xFE<\0r\0>\0<\0a\0>\0"
         "1\0<\0/\0a\0>\0<\0/\0r\0>\0"s,
         std::nullopt},
        {"Utf16DeclaredWithoutAMark",
         "<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0\"\0"
         "1\0.\0"
         "0\0\"\0 \0e\0n\0c\0o\0d\0"
         "i\0n\0g\0=\0\"\0U\0T\0F\0-\0"
         "1\0"
         "6\0\"\0?\0>\0<\0r\0>\0<\0a\0>\0"
         "1\0<\0/\0a\0>\0<\0/\0r\0>\0"s,
         std::nullopt},
        {"Utf32WithAMark",
         "\xFF\xFE\0\0<\0\0\0a\0\0\0>\0\0\0"
         "1\0\0\0<\0\0\0/\0\0\0a\0\0\0>\0\0\0"s,
         std::nullopt},
        {"Text", "<r><e><a>1</a></e></r>"s, std::nullopt},
    };
    TempDir dir;
    OSTREL converter(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("f.xml", c.bytes);
        ResultTable table;
        LoadOptions refusing;
        refusing.refuseNonText = true;
        const Outcome loaded = converter.LoadFile(table, path, refusing);
        if (!c.nul) {
            ASSERT_TRUE(succeeded(loaded));
            EXPECT_EQ(picture(table), (Picture{{"a"}, {{"1"}}}));
            continue;
        }
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.failure().kind, FailureKind::MalformedInput);
        EXPECT_EQ(loaded.failure().text,
                  "f.xml is not a text file: its byte " + std::to_string(*c.nul) +
                      " is NUL, and no byte-order mark or declaration says UTF-16 or UTF-32");
        EXPECT_EQ(loaded.failure().path, path);
        EXPECT_EQ(table.columnCount(), 0);
        // Unasked, the bytes are read as they are.
        EXPECT_TRUE(converter.LoadFile(table, path).ok());
    }
}

TEST(LoadFile, AFailedLoadSaysWhatKindOfFailureItWas) {
    // The message is the user's; the kind and place are for callers that act on them.
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    const Status missing = messages.told(converter.LoadFile(table, dir.file("missing.xml")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().kind, FailureKind::NotFound);

    const Status malformed = messages.told(
        converter.LoadFile(table, dir.write("bad.xml", "<t>\n<a>1</b></t>"), {Reading::Xml}));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.failure().kind, FailureKind::MalformedInput);
    EXPECT_EQ(malformed.failure().line, 2);
    EXPECT_EQ(malformed.failure().column, 9);

    fillTable(table, {"a"}, Rows{{"1"}});
    const Status unsaved = converter.WriteTabText(table, dir.file("no/such/folder.txt"));
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.failure().kind, FailureKind::NotFound);
}

// A load for a workbook stops at the first column more than the workbook's sheet holds, in
// either reading, with the save's message and nothing kept; a sheet's worth of columns, or a
// load for text, reads on.
TEST(LoadFile, ALoadForAWorkbookStopsAtTheFirstColumnItsSheetCannotHold) {
    const auto names = [](int count) {
        std::string xml = "<t>\n";
        for (int i = 0; i < count; ++i)
            xml += "<r><n" + std::to_string(i) + ">v</n" + std::to_string(i) + "></r>\n";
        return xml + "</t>\n";
    };
    struct Case {
        int names;
        std::optional<WorkbookKind> workbook;
        Reading reading;
        bool stops;
    };
    const Case cases[] = {
        {256, WorkbookKind::Xls, Reading::Tags, false},
        {257, WorkbookKind::Xls, Reading::Tags, true},
        {257, WorkbookKind::Xls, Reading::Xml, true},
        {257, WorkbookKind::Xlsx, Reading::Tags, false},
        {257, std::nullopt, Reading::Tags, false},
    };
    TempDir dir;
    OSTREL converter(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.names) + (c.workbook ? "" : " for text") +
                     (c.reading == Reading::Xml ? " --xml" : ""));
        ResultTable table;
        LoadOptions options;
        options.reading = c.reading;
        options.workbook = c.workbook;
        const Outcome loaded =
            converter.LoadFile(table, dir.write("wide.xml", names(c.names)), options);
        if (!c.stops) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(table.columnCount(), c.names);
            EXPECT_EQ(table.rowCount(), static_cast<std::size_t>(c.names));
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.failure().kind, FailureKind::TooLarge);
        EXPECT_EQ(loaded.failure().text,
                  "The table has too many columns for an Excel 97 sheet, which holds at most 256 "
                  "columns. Nendaro stopped loading the file at the first column beyond them and "
                  "saves nothing. Save it as an Excel Workbook (*.xlsx), which holds 1048576 "
                  "rows and 16384 columns, to get a workbook.");
        EXPECT_EQ(loaded.failure().path, dir.file("wide.xml"));
        EXPECT_EQ(table.columnCount(), 0);
        EXPECT_EQ(table.rowCount(), 0u);
    }
    EXPECT_EQ(columnLimitPassedText(WorkbookKind::Xlsx),
              "The table has too many columns for an Excel Workbook sheet, which holds at most "
              "16384 columns. Nendaro stopped loading the file at the first column beyond them "
              "and saves nothing.");
}

TEST(LoadFile, DirectoryCannotBeOpened) {
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    EXPECT_FALSE(messages.told(converter.LoadFile(table, dir.path().string())));
    EXPECT_EQ(messages.list.size(), 1u);
}

// A pipe as the input, in both readings: read as it comes once a program writes it, one that
// has opened it and not yet written included; while nothing writes it, waited for until a
// cancel, or, for a run of many files, refused at once.
TEST(LoadFile, PipeIsReadAsItComesAndAWaitForItEndsAtACancel) {
    using Wait = TextInput::StreamWait;
    enum class Writer { None, OpenedFirst, WritesAtOnce };
    struct Case {
        const char* name;
        Wait wait;
        Writer writer;
        const char* refusal;  // nullptr: the sample is read, or (without a writer) cancelled
    };
    const Case cases[] = {
        {"waited for, nothing writes", Wait::UntilReadable, Writer::None, nullptr},
        {"waited for, a writer", Wait::UntilReadable, Writer::OpenedFirst, nullptr},
        {"not waited for, nothing writes", Wait::Never, Writer::None,
         "Unable to open the file: pipe.xml (not a regular file, and nothing is waiting to be "
         "read from it)"},
        {"not waited for, a writer yet to write", Wait::Never, Writer::OpenedFirst, nullptr},
        {"not waited for, bytes waiting", Wait::Never, Writer::WritesAtOnce, nullptr},
    };
    for (const bool xml : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (xml ? ", as XML" : ""));
            TempDir dir;
            const std::string path = dir.file("pipe.xml");
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            // Opened for reading and writing, the pipe has a writer at once and never blocks
            // this thread.
            const int writer = c.writer == Writer::None ? -1 : open(path.c_str(), O_RDWR);
            if (c.writer == Writer::WritesAtOnce) {
                ASSERT_EQ(write(writer, kSampleXml.data(), kSampleXml.size()),
                          static_cast<ssize_t>(kSampleXml.size()));
            }
            RecordedMessages messages;
            OSTREL converter(nullptr);
            ResultTable table;
            LoadOptions options;
            options.reading = xml ? Reading::Xml : Reading::Tags;
            options.streams = c.wait;
            // Whatever writes or cancels does so while the load waits, or before it begins:
            // the outcome is the same.
            std::thread other([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (c.writer == Writer::OpenedFirst)
                    (void)!write(writer, kSampleXml.data(), kSampleXml.size());
                if (writer >= 0)
                    close(writer);
                else if (c.wait == Wait::UntilReadable)
                    converter.Cancel();
            });
            const Outcome loaded = converter.LoadFile(table, path, options);
            other.join();
            if (c.writer == Writer::None && !c.refusal) {
                ASSERT_FALSE(loaded.ok());
                EXPECT_EQ(loaded.failure().kind, FailureKind::Cancelled);
                EXPECT_EQ(table.columnCount(), 0);
            } else if (c.refusal) {
                EXPECT_FALSE(messages.told(loaded).ok());
                EXPECT_EQ(messages.list,
                          (std::vector<Message>{{"Warning", c.refusal, MessageIcon::Warning}}));
            } else {
                EXPECT_TRUE(succeeded(messages.told(loaded)));
                EXPECT_EQ(picture(table), (Picture{{"book", "tool"},
                                                   Rows{{"book1", "tool1"}, {"book2", "tool2"}}}));
            }
            EXPECT_FALSE(converter.loading());
        }
    }
}

TEST(LoadFile, SecondLoadReplacesTheTableAndIgnoresTagsLeftOpen) {
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    // Leaves '<x>' and '<y/>' unmatched on the tag stack.
    (void)messages.told(converter.LoadFile(table, dir.write("first.xml", "<x><y/><old>1</old>")));
    ASSERT_EQ(table.columnCount(), 1);
    // Alone, this gives one row; a stale '<x>' beneath would catch the stray text and the
    // closing '</x>' would pair with it.
    const std::string second = "<a>1</a> stray </x><b>2</b>";
    (void)messages.told(converter.LoadFile(table, dir.write("second.xml", second)));
    EXPECT_EQ(picture(table), load(second));
    EXPECT_EQ(picture(table), (Picture{{"a", "b"}, Rows{{"1", "2"}}}));
}

class LoadProgress : public testing::TestWithParam<Reading> {};

TEST_P(LoadProgress, RunsOverTheFileOnTheLoadingThreadAndCloses) {
    TempDir dir;
    std::string big = "<root>";
    std::size_t records = 0;
    for (; big.size() < 3 * TextInput::kBlockSize; ++records) big += "<r><a>1</a><b>22</b></r>\r\n";
    big += "</root>";
    RecordedMessages messages;
    auto progress = std::make_unique<RecordedProgress>();
    RecordedProgress& seen = *progress;
    OSTREL converter(std::move(progress));
    ResultTable table;
    LoadOptions options;
    options.reading = GetParam();
    options.record = "r";  // for the record reading: its rows are written at the end
    EXPECT_TRUE(messages.told(converter.LoadFile(table, dir.write("big.xml", big), options)));
    EXPECT_EQ(seen.maximum, static_cast<std::int64_t>(big.size()));
    EXPECT_GT(seen.position, 0);
    EXPECT_LE(seen.position, seen.maximum);
    EXPECT_EQ(seen.advancesElsewhere, 0);
    EXPECT_EQ(seen.open, 0);
    EXPECT_EQ(table.rowCount(), records);
    // The rows read go with the advances: counts that only grow, some told part way through.
    ASSERT_FALSE(seen.rows.empty());
    EXPECT_TRUE(std::is_sorted(seen.rows.begin(), seen.rows.end()));
    EXPECT_LE(seen.rows.back(), records);
    EXPECT_TRUE(std::any_of(seen.rows.begin(), seen.rows.end(),
                            [&](std::uint64_t n) { return n > 0 && n < records; }));
}

INSTANTIATE_TEST_SUITE_P(Readings, LoadProgress,
                         testing::Values(Reading::Tags, Reading::Xml, Reading::Records),
                         [](const auto& info) {
                             return info.param == Reading::Tags  ? "Default"
                                    : info.param == Reading::Xml ? "Xml"
                                                                 : "Records";
                         });

TEST(AutoFitColumns, MarksEveryColumnAndRunsProgressOncePerColumn) {
    auto progress = std::make_unique<RecordedProgress>();
    RecordedProgress& seen = *progress;
    OSTREL converter(std::move(progress));
    ResultTable table;

    converter.AutoFitColumns(table);
    EXPECT_EQ(seen.starts, 0) << "no columns: nothing shown";

    for (const char* name : {"a", "b", "c"}) table.addColumn(name);
    table.addRow();
    converter.AutoFitColumns(table);
    EXPECT_EQ(seen.maximum, 3);
    EXPECT_EQ(seen.position, 3);
    EXPECT_EQ(seen.open, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(table.columnWidth(c), ResultTable::kFitWidth);
}

}  // namespace
}  // namespace nendaro::test
