// The workbook engine both formats share, driven with an encoder that writes down what it is
// given: rows in order with their heights and formats, the checks of every value, the column
// runs, and a failure while passing rows on, told by the save.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/office/OfficeError.h"
#include "platform/office/SheetModel.h"
#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {
namespace {

using Sheet = EngineSheet<std::u16string>;

// The ASCII texts of these tests, as bytes.
std::string ascii(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Writes down each call as a line; its format numbers are 100 up, 0 the default.
class RecordingEncoder final : public SheetEncoder<std::u16string> {
public:
    RecordingEncoder(std::vector<std::string>& log, std::int64_t failAtRow)
        : log_(log), failAtRow_(failAtRow) {}

    std::uint32_t addFormat(const FormatKey& key) override {
        if (key == FormatKey{}) return 0;
        log_.push_back("format " + std::to_string(next_) + " " + ascii(std::get<2>(key)) +
                       (std::get<3>(key) ? " fill" : ""));
        return next_++;
    }
    void addSheet(Sheet& sheet) override {
        log_.push_back("sheet " + std::to_string(sheet.index()));
    }
    void passHeight(Sheet&, std::uint32_t row, double height) override {
        log_.push_back("height " + std::to_string(row) + " " + std::to_string(int(height)));
    }
    // The calls of a sheet after the first say which.
    static std::string of(const Sheet& sheet) {
        return sheet.index() == 0 ? "" : std::to_string(sheet.index()) + ": ";
    }
    void passRow(Sheet& sheet, Sheet::Row& row) override {
        if (row.index == failAtRow_) throw OfficeError("No space left on device", ENOSPC);
        std::string line = of(sheet) + "row " + std::to_string(row.index);
        if (row.height) line += " height " + std::to_string(int(*row.height));
        std::vector<Sheet::Cell*> cells;
        for (Sheet::Cell& cell : row.cells) cells.push_back(&cell);
        std::sort(cells.begin(), cells.end(),
                  [](auto* a, auto* b) { return a->column < b->column; });
        for (const Sheet::Cell* cell : cells)
            line += " " + std::to_string(cell->column) + "=" +
                    (cell->isNumber ? std::to_string(int(cell->number)) : ascii(cell->text)) + "/" +
                    std::to_string(row.format(*cell));
        if (row.blankFirst < row.blankEnd)
            line += " blanks " + std::to_string(row.blankFirst) + "-" +
                    std::to_string(row.blankEnd - 1) + "/" +
                    std::to_string(row.format(row.blankFirst));
        log_.push_back(line);
    }
    void endRows(Sheet& sheet) override { log_.push_back(of(sheet) + "end"); }
    void save(const Sheets& sheets, const std::string& path) override {
        std::string line = "save " + path;
        for (const ColumnRun& run : sheets.front()->columnRuns(sheets.front()->columnsSet()))
            line += " " + std::to_string(run.first) + "-" + std::to_string(run.last) + ":" +
                    (run.width ? std::to_string(int(*run.width)) : "_") + "/" +
                    std::to_string(run.format);
        if (sheets.size() > 1)
            for (const auto& sheet : sheets) line += " [" + ascii(sheet->name()) + "]";
        log_.push_back(line);
    }

private:
    std::vector<std::string>& log_;
    std::int64_t failAtRow_;
    std::uint32_t next_ = 100;
};

class RecordingWorkbook final : public WorkbookEngine<std::u16string> {
public:
    RecordingWorkbook(const SheetModel& layout, std::vector<std::string>& log,
                      std::int64_t failAtRow = -1)
        : WorkbookEngine(layout, std::make_unique<RecordingEncoder>(log, failAtRow)) {}
};

// Each sheet's rows are passed on whole, its end too, once values go to the next sheet: only the
// sheet being filled keeps a row.
TEST(WorkbookEngine, SheetsAreFilledOneAfterAnother) {
    SheetModel first, second, third;
    std::vector<std::string> log;
    RecordingWorkbook book(first, log);
    EXPECT_EQ(book.addSheet(second), 1u);
    EXPECT_EQ(book.addSheet(third), 2u);
    book.setValue(0, 0, u"a");
    book.setValue(1, 0, u"b");
    book.fillSheet(1);
    log.push_back("--");
    EXPECT_EQ(book.filledSheet(), 1u);
    book.setValue(0, 0, u"c");
    EXPECT_EQ(book.pendingValue(0, 0), u"c");  // the sheet being filled's
    EXPECT_THROW(book.fillSheet(0), OfficeError);
    EXPECT_THROW(book.fillSheet(3), OfficeError);
    book.nameSheet(1, u"named");
    EXPECT_EQ(book.sheetName(2), u"Sheet3");
    const SheetModel otherLimits(kXlsxLimits.rows, kXlsxLimits.columns);
    EXPECT_THROW(book.addSheet(otherLimits), std::logic_error);
    book.save("/out.xls");
    EXPECT_EQ(log, (std::vector<std::string>{"sheet 0", "sheet 1", "sheet 2", "row 0 0=a/0",
                                             "row 1 0=b/0", "end", "--", "1: row 0 0=c/0", "1: end",
                                             "2: row 0", "2: end",
                                             "save /out.xls [Sheet1] [named] [Sheet3]"}));
}

TEST(WorkbookEngine, RowsArePassedOnInOrderWithTheirHeightsAndFormats) {
    SheetModel layout;
    layout.setFormat(layout.allCells(), CellFormat::NumberFormat, u"@");
    layout.setFormat(CellRect{0, 0, 0, 1}, CellFormat::InteriorColor, 15);  // the header's fill
    layout.setRowHeight(1, 1, 20);
    layout.setRowHeight(3, 3, 30);
    std::vector<std::string> log;
    RecordingWorkbook book(layout, log);
    book.setValue(0, 1, u"b");
    book.setValue(0, 0, u"a");
    book.setValue(2, 0, u"x");
    book.setValue(2, 3, u"y");
    book.setValue(2, 3, u"");  // cleared
    book.setNumber(3, 2, 7);
    ASSERT_TRUE(book.setCellNumberFormat(3, 2, u"0.00"));
    EXPECT_EQ(book.pendingNumberFormat(3, 2), u"0.00");
    book.save("/out.xls");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "sheet 0",
                       "format 100 @ fill",
                       "row 0 0=a/100 1=b/100 blanks 0-1/100",
                       "height 1 20",
                       "format 101 @",
                       "row 2 0=x/101",
                       "format 102 0.00",
                       "row 3 height 30 2=7/102",
                       "end",
                       "save /out.xls 0-3:_/101",
                   }));
}

TEST(WorkbookEngine, ColumnRunsJoinColumnsAlikeInWidthAndFormat) {
    SheetModel layout;
    layout.setColumnWidth(0, 1, 10);
    layout.setColumnWidth(5, 5, 0);
    layout.setFormat(CellRect{0, 3, layout.rows() - 1, 3}, CellFormat::NumberFormat, u"0.00");
    std::vector<std::string> log;
    RecordingWorkbook book(layout, log);
    book.setValue(0, 6, u"past the widths");
    book.save("/out.xls");
    EXPECT_EQ(log.back(), "save /out.xls 0-1:10/0 3-3:_/100 5-5:0/0");
}

TEST(WorkbookEngine, EveryValueIsCheckedAgainstTheSheetAndTheCell) {
    SheetModel layout;
    std::vector<std::string> log;
    RecordingWorkbook book(layout, log);
    book.setValue(2, 0, u"row 3");
    const std::u16string tooLong(kCellTextLimit + 1, u'x');
    struct Case {
        std::uint32_t row, column;
        const std::u16string* text;
        const char* error;
    };
    const Case cases[] = {
        {1, 0, nullptr, "row 2 has already been written"},
        {kXlsLimits.rows, 0, nullptr, "no such cell"},
        {2, kXlsLimits.columns, nullptr, "no such cell"},
        {2, 1, &tooLong, "more than 32767 characters in a cell"},
    };
    for (const Case& c : cases) {
        try {
            if (c.text)
                book.setValue(c.row, c.column, *c.text);
            else
                book.setNumber(c.row, c.column, 1);
            ADD_FAILURE() << c.error;
        } catch (const OfficeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(book.pendingValue(2, 0), u"row 3");
    EXPECT_EQ(book.pendingValue(1, 0), std::nullopt) << "passed on";
    EXPECT_EQ(book.pendingValue(9, 0), u"") << "not begun";
    book.save("/out.xls");
    EXPECT_EQ(book.pendingValue(2, 0), std::nullopt);
    EXPECT_THROW(book.setValue(3, 0, u"late"), OfficeError);
    EXPECT_THROW(book.save("/out.xls"), OfficeError);
}

TEST(WorkbookEngine, AFailurePassingARowOnIsToldBySaveAndTheRowsAfterItAreDropped) {
    SheetModel layout;
    std::vector<std::string> log;
    RecordingWorkbook book(layout, log, 1);
    for (std::uint32_t r = 0; r < 4; ++r) book.setValue(r, 0, u"v");
    try {
        book.save("/out.xls");
        FAIL() << "saved";
    } catch (const OfficeError& e) {
        EXPECT_STREQ(e.what(), "cannot store /out.xls: No space left on device");
        EXPECT_EQ(e.code(), ENOSPC);
        EXPECT_EQ(e.failure().kind, FailureKind::NoSpace);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"sheet 0", "row 0 0=v/0"}));
}

}  // namespace
}  // namespace nendaro::office
