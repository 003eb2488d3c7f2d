// The pieces of the Excel 97 encoder on their own: record encoding, the string table's split
// into SST and CONTINUE records and its EXTSST buckets, the cell table's blocks as the sheet's
// INDEX finds them, and the cell formats (XF records) of the styles.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/office/BiffCells.h"
#include "platform/office/BiffRecords.h"
#include "platform/office/BiffStringTable.h"
#include "platform/office/BiffStyles.h"
#include "platform/office/BiffWorkbook.h"
#include "platform/office/OfficeError.h"
#include "tests/support/TestSupport.h"

namespace nendaro::office::biff {
namespace {

// The bytes of a string, as a readable list of hex values.
std::string hex(std::string_view bytes) {
    std::string out;
    static const char kDigits[] = "0123456789ABCDEF";
    for (const unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// A record in a byte string: its number and its data.
struct Record {
    std::uint16_t id;
    std::string data;
};

std::vector<Record> parseRecords(std::string_view bytes) {
    std::vector<Record> records;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const std::uint16_t length = get16(bytes.data() + at + 2);
        records.push_back({get16(bytes.data() + at), std::string(bytes.substr(at + 4, length))});
        at += 4 + length;
    }
    return records;
}

// [cch][flags][characters] of a string as the string table stores it.
std::string rawString(std::u16string_view text) {
    std::string raw;
    put16(raw, static_cast<unsigned>(text.size()));
    const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
    put8(raw, wide ? 1 : 0);
    for (const char16_t c : text) wide ? put16(raw, c) : put8(raw, c);
    return raw;
}

TEST(BiffRecords, TextsHaveTheirLengthFlagsAndCharactersInEightBitsWhenAllFit) {
    struct Case {
        std::u16string text;
        int lengthBytes;
        const char* bytes;
    };
    const Case cases[] = {
        {u"", 1, "00 00"},
        {u"ab", 1, "02 00 61 62"},
        {u"\u00E9", 2, "01 00 00 E9"},               // Latin-1 stays 8-bit
        {u"a\u03A9", 1, "02 01 61 00 A9 03"},        // one wide character makes all wide
        {u"\U0001F600", 2, "02 00 01 3D D8 00 DE"},  // a pair counts two
    };
    for (const Case& c : cases) {
        std::string out;
        Records(out).text(c.text, c.lengthBytes);
        EXPECT_EQ(hex(out), c.bytes) << c.lengthBytes;
    }
}

TEST(BiffRecords, ARecordHasItsNumberLengthAndLittleEndianValues) {
    std::string out;
    Records r(out);
    r.begin(kNumber).u16(0x0102).u32(0x03040506).f64(1.5).end();
    r.simple(kCodePage, {1200});
    EXPECT_EQ(hex(out),
              "03 02 0E 00 02 01 06 05 04 03 00 00 00 00 00 00 F8 3F "
              "42 00 02 00 B0 04");
}

// --- The string table in records -----------------------------------------------------------

// The records the splitter makes of strings, and where it said each string starts.
struct Split {
    std::vector<Record> records;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint16_t> inRecord;
    std::uint64_t size = 0;
};

Split split(const std::vector<std::string>& strings) {
    std::string bytes;
    StringTableSplitter splitter([&](std::string_view b) { bytes.append(b); });
    splitter.start(strings.size(), static_cast<std::uint32_t>(strings.size()));
    Split result;
    for (const std::string& raw : strings) {
        splitter.prepare(raw);
        result.offsets.push_back(splitter.offset());
        result.inRecord.push_back(splitter.inRecord());
        splitter.place(raw);
    }
    result.size = splitter.finish();
    EXPECT_EQ(result.size, bytes.size());
    result.records = parseRecords(bytes);
    return result;
}

TEST(BiffStringTable, ALongStringContinuesInAContinueRecordAfterItsFlags) {
    // The SST record holds its counts (8 bytes), then the string's 3 bytes of length and
    // flags and as many characters as fill it to 8224 bytes.
    const Split s = split({rawString(std::u16string(9000, u'x'))});
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].id, kSst);
    EXPECT_EQ(s.records[0].data.size(), kMaxRecordData);
    EXPECT_EQ(s.records[1].id, kContinue);
    EXPECT_EQ(s.records[1].data.size(), 1 + 9000 - (kMaxRecordData - 8 - 3));
    EXPECT_EQ(s.records[1].data[0], 0) << "the part's flags: 8-bit";
    EXPECT_EQ(s.offsets, (std::vector<std::uint64_t>{12}));
    EXPECT_EQ(s.inRecord, (std::vector<std::uint16_t>{12}));
}

TEST(BiffStringTable, NoRecordEndsBetweenTheHalvesOfASurrogatePair) {
    // After the counts and the header, 8213 bytes are left: 4106 wide characters and a byte.
    // With a pair at characters 4105 and 4106 the first record ends before the pair.
    std::u16string text(5000, u'\u0416');
    text[4105] = 0xD83D;
    text[4106] = 0xDE00;
    const Split s = split({rawString(text)});
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].data.size(), 8u + 3 + 2 * 4105);
    const std::string& next = s.records[1].data;
    EXPECT_EQ(next[0], 1) << "the part's flags: wide";
    EXPECT_EQ(get16(next.data() + 1), 0xD83D);
    EXPECT_EQ(get16(next.data() + 3), 0xDE00);
}

TEST(BiffStringTable, AStringWhoseStartDoesNotFitBeginsTheNextRecord) {
    // The first string leaves 2 bytes of the SST record: too few for the next one's length,
    // flags and first character, which then start the CONTINUE record, without a flags byte
    // of a continued part.
    const std::string first = rawString(std::u16string(kMaxRecordData - 8 - 3 - 2, u'a'));
    const std::string second = rawString(u"bc");
    const Split s = split({first, second});
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].data.size(), kMaxRecordData - 2);
    EXPECT_EQ(s.records[1].data, second);
    EXPECT_EQ(s.offsets[1], 4 + kMaxRecordData - 2 + 4) << "past the CONTINUE header";
    EXPECT_EQ(s.inRecord[1], 4);
}

TEST(BiffStringTable, TheLayoutForeseesTheSizeOfTheRecordsAsWritten) {
    std::vector<std::string> strings;
    for (int i = 0; i < 3000; ++i)
        strings.push_back(rawString(std::u16string(1 + i % 37, i % 3 ? u'a' : u'\u0416')));
    StringTableLayout layout;
    for (const std::string& raw : strings) layout.add(raw);
    const Split s = split(strings);
    EXPECT_EQ(layout.recordsSize(), s.size);
    // Each bucket starts where the splitter placed its first string.
    for (std::size_t b = 0; b < layout.buckets().size(); ++b) {
        const std::size_t first = b * layout.bucketSize();
        EXPECT_EQ(layout.buckets()[b], (SstBucket{s.offsets[first], s.inRecord[first]})) << b;
    }
}

// EXTSST keeps the bucket size in 16 bits: it doubles up to 32768 (128 buckets of it hold
// 4,194,304 strings), then the buckets grow in number.
TEST(BiffStringTable, BucketsDoubleInSizeBeyond128UpTo32768) {
    struct Case {
        std::size_t strings;
        std::uint32_t bucketSize;
        std::size_t buckets;
    };
    const Case cases[] = {
        {1, 8, 1},
        {8, 8, 1},
        {9, 8, 2},
        {1024, 8, 128},
        {1025, 16, 65},
        {2048, 16, 128},
        {2049, 32, 65},
        {4194304, 32768, 128},
        {4194305, 32768, 129},
        {16777216, 32768, 512},
    };
    for (const Case& c : cases) {
        StringTableLayout layout;
        for (std::size_t i = 0; i < c.strings; ++i) layout.add(rawString(u"s"));
        EXPECT_EQ(layout.bucketSize(), c.bucketSize) << c.strings;
        EXPECT_EQ(layout.buckets().size(), c.buckets) << c.strings;
    }
}

TEST(BiffStringTable, EachTextIsKeptOnceAndALoneSurrogateBecomesAReplacement) {
    test::TempDir temporaries;
    const test::TemporaryFolder tmp(temporaries.path().string());
    StringTable table;
    EXPECT_EQ(table.add(u"one"), 0u);
    EXPECT_EQ(table.add(u"two"), 1u);
    EXPECT_EQ(table.add(u"one"), 0u);
    EXPECT_EQ(table.add(std::u16string(100, u'x')), 2u) << "a long text";
    EXPECT_EQ(table.add(std::u16string(100, u'x')), 2u);
    EXPECT_EQ(table.add(u"a\xD800"), 3u);
    EXPECT_EQ(table.add(u"a\xFFFD"), 3u) << "the same as stored";
    EXPECT_EQ(table.count(), 4u);
    EXPECT_TRUE(temporaries.entries().empty()) << "its file has no name";
}

// --- Cell blocks ---------------------------------------------------------------------------

TEST(BiffCells, RowsGoInBlocksOf32EachFoundByTheIndex) {
    // Rows with a height only: a ROW record each (20 bytes), and a DBCELL record (8 bytes and
    // 2 for each row) ending each block of 32 rows.
    struct Case {
        std::uint32_t rows;
        std::vector<std::uint64_t> dbCells;
    };
    const Case cases[] = {
        {1, {20}},
        {32, {640}},
        {33, {640, 640 + 72 + 20}},
        {64, {640, 640 + 72 + 640}},
    };
    test::TempDir temporaries;
    const test::TemporaryFolder tmp(temporaries.path().string());
    for (const Case& c : cases) {
        CellTable cells;
        for (std::uint32_t r = 0; r < c.rows; ++r) cells.addHeight(r, 20);
        cells.endRows();
        EXPECT_EQ(cells.dbCells(), c.dbCells) << c.rows;
        EXPECT_EQ(cells.firstRow(), 0u);
        EXPECT_EQ(cells.endRow(), c.rows);
        EXPECT_FALSE(cells.anyCell());

        // The sheet's INDEX: the rows, then where each DBCELL is in the stream.
        const std::uint64_t sheetAt = 1000;
        const std::string head = sheetHead(cells, {}, sheetAt);
        const std::vector<Record> records = parseRecords(head);
        ASSERT_GE(records.size(), 2u);
        const std::string& index = records[1].data;
        ASSERT_EQ(records[1].id, kIndex);
        EXPECT_EQ(get32(index.data() + 4), 0u);
        EXPECT_EQ(get32(index.data() + 8), c.rows);
        ASSERT_EQ(index.size(), 16 + 4 * c.dbCells.size());
        for (std::size_t i = 0; i < c.dbCells.size(); ++i)
            EXPECT_EQ(get32(index.data() + 16 + 4 * i), sheetAt + head.size() + c.dbCells[i]);
    }
}

TEST(BiffCells, ColumnRunsBecomeColumnInfoWithTheStoredWidth) {
    test::TempDir temporaries;
    const test::TemporaryFolder tmp(temporaries.path().string());
    CellTable cells;
    cells.endRows();
    const std::vector<ColumnRun> runs = {
        {0, 2, 10.0, Styles::kDefaultCellFormat},  // a width
        {3, 3, 0.0, Styles::kDefaultCellFormat},   // hidden
        {4, 9, std::nullopt, 17},                  // a format only: the default width
    };
    std::vector<std::string> colInfos;
    for (const Record& r : parseRecords(sheetHead(cells, runs, 0)))
        if (r.id == kColInfo) colInfos.push_back(hex(r.data));
    EXPECT_EQ(colInfos, (std::vector<std::string>{
                            "00 00 02 00 B6 0A 0F 00 02 00 00 00",
                            "03 00 03 00 00 00 0F 00 03 00 00 00",
                            "04 00 09 00 24 09 11 00 00 00 00 00",
                        }));
    EXPECT_EQ(storedColumnWidth(10), 2742u);
}

// --- Styles --------------------------------------------------------------------------------

TEST(BiffStyles, CellFormatsNameTheirFontNumberFormatAndFill) {
    struct Case {
        const char* name;
        FormatKey key;
        Styles::Xf xf;
    };
    const Case cases[] = {
        {"text", {u"", 0, u"@", 0, 0, 0}, {0, 49, 0, kSystemText, kSystemBackground}},
        {"general", {u"", 0, u"General", 0, 0, 0}, {0, 0, 0, kSystemText, kSystemBackground}},
        {"coded", {u"", 0, u"0.00", 0, 0, 0}, {0, 164, 0, kSystemText, kSystemBackground}},
        {"same code",
         {u"Arial", 10, u"0.00", 0, 0, 0},
         {0, 164, 0, kSystemText, kSystemBackground}},
        {"next code",
         {u"", 0, u"yyyy-mm-dd", 0, 0, 0},
         {0, 165, 0, kSystemText, kSystemBackground}},
        {"font", {u"Courier New", 12, u"", 0, 0, 0}, {5, 0, 0, kSystemText, kSystemBackground}},
        {"same font",
         {u"Courier New", 12, u"@", 0, 0, 0},
         {5, 49, 0, kSystemText, kSystemBackground}},
        {"solid fill", {u"", 0, u"", 15, 1, 0}, {0, 0, 1, 15 + 7, kSystemText}},
        {"pattern", {u"", 0, u"", 15, -4125, 3}, {0, 0, 2, 3 + 7, 15 + 7}},
    };
    Styles styles;
    std::uint16_t expected = Styles::kFirstCellFormat;
    for (const Case& c : cases) {
        EXPECT_EQ(styles.add(c.key), expected++) << c.name;
        EXPECT_EQ(styles.cellFormats().back(), c.xf) << c.name;
    }
    EXPECT_EQ(styles.add(FormatKey{}), Styles::kDefaultCellFormat);
}

TEST(BiffStyles, AWorkbookHoldsSoManyCellFormats) {
    Styles styles;
    const std::size_t room = Styles::kMaxCellFormats - Styles::kFirstCellFormat;
    for (std::size_t i = 0; i < room; ++i)
        styles.add(FormatKey{u"", 8 + 0.5 * static_cast<double>(i), u"", 0, 0, 0});
    try {
        styles.add(FormatKey{u"", 1, u"", 0, 0, 0});
        FAIL() << "one more format than a workbook holds";
    } catch (const OfficeError& e) {
        EXPECT_STREQ(e.what(), "more cell formats than an Excel 97 workbook holds");
        EXPECT_EQ(e.code(), E2BIG);
    }
}

// --- The workbook ---------------------------------------------------------------------------

TEST(BiffWorkbook, TheGlobalsListEverySheetAndLeaveRoomForItsPosition) {
    Styles styles;
    const std::vector<SheetPart> sheets = {{u"Sheet1", nullptr, {}}, {u"Records", nullptr, {}}};
    std::vector<std::size_t> boundSheetAt;
    const std::string globalsBytes = globals(styles, sheets, boundSheetAt);
    std::vector<std::string> tabIds, boundSheets;
    std::vector<std::size_t> dataAt;
    for (std::size_t at = 0; at + 4 <= globalsBytes.size();) {
        const std::uint16_t id = get16(globalsBytes.data() + at);
        const std::uint16_t length = get16(globalsBytes.data() + at + 2);
        const std::string data = globalsBytes.substr(at + 4, length);
        if (id == kTabId) tabIds.push_back(hex(data));
        if (id == kBoundSheet) {
            boundSheets.push_back(hex(data));
            dataAt.push_back(at + 4);
        }
        at += 4 + length;
    }
    EXPECT_EQ(tabIds, std::vector<std::string>{"01 00 02 00"});
    // The position (0 until filled in), visible worksheet, the name in 8 bits.
    EXPECT_EQ(boundSheets, (std::vector<std::string>{
                               "00 00 00 00 00 00 06 00 53 68 65 65 74 31",
                               "00 00 00 00 00 00 07 00 52 65 63 6F 72 64 73",
                           }));
    EXPECT_EQ(boundSheetAt, dataAt);
    // Only the first sheet's window is selected.
    EXPECT_EQ(hex(sheetTail(true).substr(4, 2)), "B6 06");
    EXPECT_EQ(hex(sheetTail(false).substr(4, 2)), "B6 00");
}

}  // namespace
}  // namespace nendaro::office::biff
