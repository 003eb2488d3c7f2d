// The spreadsheet server's objects through the automation layer: addressing, selection,
// sizes, colours and name lookup, on the Excel 97 workbook a new application makes; saving
// is tested with independent readers elsewhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "platform/automation/Automation.h"
#include "platform/office/ExcelServer.h"
#include "platform/office/SheetModel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::office {
namespace {

using automation::Error;
using automation::ErrorCode;
using automation::Object;
using automation::Variant;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_.empty())
            ::unsetenv(name_);
        else
            ::setenv(name_, old_.c_str(), 1);
    }

private:
    const char* name_;
    std::string old_;
};

using test::errorOf;

class ExcelServerTest : public ::testing::Test {
protected:
    Object app_{createExcelApplication()};
    Object sheet_ = [this] {
        app_.getObject("Workbooks").callFunction("Add", 1);
        return app_.getObject("ActiveWorkbook").getObject("Sheets", 1);
    }();

    Variant cellValue(int row, int column) const {
        return sheet_.getObject("Cells", row, column).get("Value");
    }
};

TEST_F(ExcelServerTest, CellsAreRowThenColumnCountedFromOne) {
    sheet_.getObject("Cells", 2, 3).set("Value", "x");
    EXPECT_EQ(cellValue(2, 3).toString(), u"x");
    EXPECT_TRUE(cellValue(2, 2).isEmpty());
    EXPECT_TRUE(cellValue(3, 2).isEmpty());
    // The last cell of an Excel 97 sheet exists; the ones past it do not.
    sheet_.getObject("Cells", 65536, 256).set("Value", "last");
    EXPECT_EQ(cellValue(65536, 256).toString(), u"last");
    const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {65537, 1}, {1, 257}, {-1, 1}};
    for (const auto& [row, column] : outside) {
        EXPECT_EQ(errorOf([&] { sheet_.getObject("Cells", row, column); }), ErrorCode::Exception)
            << row << ", " << column;
    }
}

TEST_F(ExcelServerTest, SelectionAfterCellsSelectIsEveryCell) {
    sheet_.getObject("Cells").callProcedure("Select");
    app_.getObject("Selection").getObject("Font").set("Name", "MS Sans Serif");
    app_.getObject("Selection").getObject("Font").set("Size", 9);
    app_.getObject("Selection").set("NumberFormatLocal", "@");
    for (const auto& [row, column] : {std::pair{1, 1}, {40000, 7}, {65536, 256}}) {
        const Object cell = sheet_.getObject("Cells", row, column);
        EXPECT_EQ(cell.getObject("Font").get("Name").toString(), u"MS Sans Serif");
        EXPECT_EQ(cell.getObject("Font").get("Size").toInt32(), 9);
        EXPECT_EQ(cell.get("NumberFormatLocal").toString(), u"@");
    }

    // Selecting one cell narrows the selection to it.
    sheet_.getObject("Cells", 1, 1).callProcedure("Select");
    app_.getObject("Selection").set("Value", "a1");
    EXPECT_EQ(cellValue(1, 1).toString(), u"a1");
    EXPECT_TRUE(cellValue(1, 2).isEmpty());
}

TEST_F(ExcelServerTest, NumbersAndDatesAreCellValuesWithAFormatOfTheirOwn) {
    sheet_.getObject("Cells").set("NumberFormatLocal", "@");
    const Object a = sheet_.getObject("Cells", 2, 1);
    a.set("Value", Variant::number(1.5));
    a.set("NumberFormat", "0.00");
    const Object b = sheet_.getObject("Cells", 2, 2);
    b.set("Value", Variant::date(45351.5));
    b.set("NumberFormat", "yyyy-mm-dd");
    EXPECT_EQ(cellValue(2, 1).type(), Variant::Type::Double);
    EXPECT_EQ(cellValue(2, 1).toDouble(), 1.5);
    EXPECT_EQ(cellValue(2, 2).toDouble(), 45351.5);  // kept as its serial
    EXPECT_EQ(a.get("NumberFormat").toString(), u"0.00");
    EXPECT_EQ(b.get("NumberFormatLocal").toString(), u"yyyy-mm-dd");
    // A text replaces the number and keeps the cell's format; clearing it takes both.
    a.set("Value", "x");
    EXPECT_EQ(cellValue(2, 1).toString(), u"x");
    EXPECT_EQ(a.get("NumberFormat").toString(), u"0.00");
    a.set("Value", "");
    EXPECT_EQ(a.get("NumberFormat").toString(), u"@");
    // A cell without a value is formatted on the sheet, as any range is.
    sheet_.getObject("Cells", 5, 1).set("NumberFormat", "0.0");
    EXPECT_EQ(sheet_.getObject("Cells", 5, 1).get("NumberFormat").toString(), u"0.0");
    EXPECT_EQ(sheet_.getObject("Cells", 6, 1).get("NumberFormat").toString(), u"@");
    // What no cell can hold.
    EXPECT_EQ(
        errorOf([&] { a.set("Value", Variant::number(std::numeric_limits<double>::infinity())); }),
        ErrorCode::Exception);
}

TEST_F(ExcelServerTest, ColumnsAndRowsSizeWholeColumnsAndRows) {
    app_.getObject("Columns", 2).set("ColumnWidth", 20);
    app_.getObject("Rows", 3).set("RowHeight", 16);
    EXPECT_EQ(sheet_.getObject("Cells", 65536, 2).get("ColumnWidth").toInt32(), 20);
    EXPECT_EQ(sheet_.getObject("Cells", 3, 256).get("RowHeight").toInt32(), 16);
    // Neighbours keep the default sizes.
    EXPECT_NE(sheet_.getObject("Cells", 1, 1).get("ColumnWidth").type(), Variant::Type::Int32);
    EXPECT_NE(sheet_.getObject("Cells", 4, 2).get("RowHeight").type(), Variant::Type::Int32);

    EXPECT_EQ(errorOf([&] { app_.getObject("Columns", 257); }), ErrorCode::Exception);
    EXPECT_EQ(errorOf([&] { app_.getObject("Columns", 1).set("ColumnWidth", 256); }),
              ErrorCode::Exception);
}

TEST_F(ExcelServerTest, InteriorTakesColoursOfThePalette) {
    const Object interior = sheet_.getObject("Cells", 1, 2).getObject("Interior");
    for (const int colour : {15, 1, 56, kColorNone, kColorAutomatic}) {
        interior.set("ColorIndex", colour);
        EXPECT_EQ(interior.get("ColorIndex").toInt32(), colour);
    }
    for (const int colour : {0, 57, -1}) {
        EXPECT_EQ(errorOf([&] { interior.set("ColorIndex", colour); }), ErrorCode::Exception)
            << colour;
        EXPECT_EQ(errorOf([&] { interior.set("PatternColorIndex", colour); }), ErrorCode::Exception)
            << colour;
    }
    interior.set("Pattern", kPatternSolid);
    EXPECT_EQ(interior.get("Pattern").toInt32(), kPatternSolid);
    // Only the cell itself changed.
    EXPECT_EQ(sheet_.getObject("Cells", 1, 1).getObject("Interior").get("ColorIndex").toInt32(),
              kColorNone);
}

TEST_F(ExcelServerTest, NamesAreLookedUpIgnoringCase) {
    app_.set("visible", false);
    app_.set("DISPLAYALERTS", false);
    EXPECT_FALSE(app_.get("DisplayAlerts").toBool());
}

TEST_F(ExcelServerTest, UnknownMembersAndWrongCallsFail) {
    const Object workbook = app_.getObject("ActiveWorkbook");
    const Object range = sheet_.getObject("Cells", 1, 1);
    struct Case {
        const char* what;
        std::function<void()> call;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"application member", [&] { app_.get("Version"); }, ErrorCode::UnknownName},
        {"workbooks member", [&] { app_.getObject("Workbooks").callFunction("Open", "x"); },
         ErrorCode::UnknownName},
        {"workbook member", [&] { workbook.callFunction("PrintOut"); }, ErrorCode::UnknownName},
        {"worksheet member", [&] { sheet_.getObject("PageSetup"); }, ErrorCode::UnknownName},
        {"range member", [&] { range.set("Formula", "=1"); }, ErrorCode::UnknownName},
        {"font member", [&] { range.getObject("Font").set("Bold", true); }, ErrorCode::UnknownName},
        {"interior member", [&] { range.getObject("Interior").set("Color", 1); },
         ErrorCode::UnknownName},
        {"write to a read-only property", [&] { app_.set("Workbooks", 1); },
         ErrorCode::MemberNotFound},
        {"property called as a method", [&] { sheet_.callFunction("Cells", 1, 1); },
         ErrorCode::MemberNotFound},
        {"too many indexes", [&] { sheet_.getObject("Cells", 1, 1, 1); }, ErrorCode::BadParamCount},
        {"a second sheet", [&] { workbook.getObject("Sheets", 2); }, ErrorCode::Exception},
        {"a number that is not one", [&] { app_.getObject("Rows", "two"); },
         ErrorCode::TypeMismatch},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.expected) << c.what;
}

TEST_F(ExcelServerTest, ACloseWorkbookLeavesTheApplicationForTheNext) {
    sheet_.getObject("Cells", 1, 1).set("Value", "old");
    EXPECT_TRUE(app_.getObject("ActiveWorkbook").callFunction("Close", false).toBool());
    EXPECT_TRUE(app_.get("ActiveWorkbook").isEmpty());
    EXPECT_EQ(errorOf([&] { app_.getObject("Rows", 1); }), ErrorCode::Exception);  // no sheet
    // The next workbook starts empty.
    app_.getObject("Workbooks").callFunction("Add", 1);
    const Object sheet = app_.getObject("ActiveWorkbook").getObject("Sheets", 1);
    EXPECT_TRUE(sheet.getObject("Cells", 1, 1).get("Value").isEmpty());
}

TEST_F(ExcelServerTest, ValueKeepsTextAsItIs) {
    for (const char16_t* text : {u"0123", u"=1+1", u"1e5", u" lead", u"Äpfel"}) {
        sheet_.getObject("Cells", 5, 5).set("Value", std::u16string(text));
        EXPECT_EQ(cellValue(5, 5).toString(), text);
    }
    sheet_.getObject("Cells", 5, 5).set("Value", Variant());
    EXPECT_TRUE(cellValue(5, 5).isEmpty());
}

TEST_F(ExcelServerTest, RangeTakesAnA1AddressOfACellOrTwoCorners) {
    // Values in the order of their rows, as the sheet takes them.
    sheet_.getObject("Range", "$c$2").set("Value", "c2");
    EXPECT_EQ(cellValue(2, 3).toString(), u"c2");
    sheet_.getObject("Range", "B3").set("Value", "b3");
    EXPECT_EQ(cellValue(3, 2).toString(), u"b3");
    sheet_.getObject("Range", "IV65536").set("Value", "last");
    EXPECT_EQ(cellValue(65536, 256).toString(), u"last");
    sheet_.getObject("Range", "D5:E4").getObject("Font").set("Size", 14);
    for (const auto& [row, column, size] : {std::tuple{4, 4, 14}, {5, 5, 14}, {5, 6, 10}})
        EXPECT_EQ(sheet_.getObject("Cells", row, column).getObject("Font").get("Size").toInt32(),
                  size)
            << row << ", " << column;
    for (const char* address : {"", "A", "1", "A0", "IW1", "A65537", "A1:", "A1B", "1A", "A-1"})
        EXPECT_EQ(errorOf([&] { sheet_.getObject("Range", address); }), ErrorCode::Exception)
            << address;
}

TEST_F(ExcelServerTest, SheetsAreAddedAfterTheLastCountedNumberedAndNamed) {
    const Object workbook = app_.getObject("ActiveWorkbook");
    const Object sheets = workbook.getObject("Worksheets");
    EXPECT_EQ(sheets.get("Count").toInt32(), 1);
    EXPECT_EQ(sheet_.get("Name").toString(), u"Sheet1");
    sheet_.set("Name", u"first");
    // Added after the last, named by the first number no sheet has, and made active.
    const Object added = sheets.callFunction("Add").toObject();
    EXPECT_EQ(added.get("Name").toString(), u"Sheet2");
    EXPECT_EQ(workbook.getObject("ActiveSheet").get("Name").toString(), u"Sheet2");
    added.set("Name", u"Sheet3");
    EXPECT_EQ(workbook.getObject("Sheets").callFunction("Add").toObject().get("Name").toString(),
              u"Sheet4");
    EXPECT_EQ(workbook.getObject("Sheets").get("Count").toInt32(), 3);
    // Sheets(n), Worksheets(n) and Item(n) are the n-th from 1.
    const std::u16string order[] = {u"first", u"Sheet3", u"Sheet4"};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(workbook.getObject("Sheets", n).get("Name").toString(), order[n - 1]);
        EXPECT_EQ(workbook.getObject("Worksheets", n).get("Index").toInt32(), n);
        EXPECT_EQ(sheets.getObject("Item", n).get("Name").toString(), order[n - 1]);
    }
    for (const int n : {0, 4})
        EXPECT_EQ(errorOf([&] { workbook.getObject("Sheets", n); }), ErrorCode::Exception) << n;
    // The application's rows and columns are the active sheet's.
    sheet_.getObject("Rows", 3).set("RowHeight", 20);
    workbook.getObject("Sheets", 2).callProcedure("Select");
    app_.getObject("Rows", 3).set("RowHeight", 30);
    EXPECT_EQ(workbook.getObject("Sheets", 2).getObject("Rows", 3).get("RowHeight").toInt32(), 30);
    EXPECT_EQ(sheet_.getObject("Rows", 3).get("RowHeight").toInt32(), 20);
}

TEST_F(ExcelServerTest, ASheetTakesOnlyANameExcelWould) {
    app_.getObject("ActiveWorkbook").getObject("Sheets").callFunction("Add");
    const Object second = app_.getObject("ActiveWorkbook").getObject("Sheets", 2);
    const std::u16string refused[] = {
        u"",       std::u16string(32, u'x'),
        u"a:b",    u"a\\b",
        u"a/b",    u"a?b",
        u"a*b",    u"a[b",
        u"a]b",    u"'quoted",
        u"SHEET1",  // another sheet's, in another case
    };
    for (const std::u16string& name : refused)
        EXPECT_EQ(errorOf([&] { second.set("Name", name); }), ErrorCode::Exception)
            << automation::narrow(name);
    const std::u16string taken[] = {std::u16string(31, u'x'), u"Straße ✓ (2)", u"sheet2"};
    for (const std::u16string& name : taken) {
        second.set("Name", name);
        EXPECT_EQ(second.get("Name").toString(), name);
    }
}

TEST_F(ExcelServerTest, SheetsAreFilledOneAfterAnother) {
    const Object workbook = app_.getObject("ActiveWorkbook");
    sheet_.getObject("Cells", 1, 1).set("Value", "one");
    const Object second = workbook.getObject("Sheets").callFunction("Add").toObject();
    const Object third = workbook.getObject("Sheets").callFunction("Add").toObject();
    EXPECT_TRUE(third.getObject("Cells", 1, 1).get("Value").isEmpty());  // not filled yet
    second.getObject("Cells", 1, 1).set("Value", "two");
    EXPECT_EQ(second.getObject("Cells", 1, 1).get("Value").toString(), u"two");
    // Values going to the second sheet passed the first one's rows on: it takes no more.
    EXPECT_EQ(errorOf([&] { sheet_.getObject("Cells", 9, 1).set("Value", "late"); }),
              ErrorCode::Exception);
    EXPECT_EQ(errorOf([&] { sheet_.getObject("Cells", 1, 1).get("Value"); }), ErrorCode::Exception);
    third.getObject("Cells", 2, 2).set("Value", "three");
    EXPECT_EQ(errorOf([&] { second.getObject("Cells", 2, 1).set("Value", "late"); }),
              ErrorCode::Exception);
}

// Workbooks of either format are written by the server itself; one that cannot have its
// temporary files cannot be made, which says so as a server that cannot run does, with the
// reason.
TEST(ExcelServerCreation, AWorkbookWithoutItsTemporaryFilesFailsToSaveWithTheReason) {
    // Add still gives the workbook; its SaveAs says why it cannot be written, so that the client
    // tells the user the real reason and keeps the table some other way.
    registerExcelServer();
    for (const int format : {56, 51}) {
        const Object app = automation::createObject(kExcelProgId);
        app.set("DefaultSaveFormat", format);
        {
            ScopedEnv tmp("TMPDIR", "/nonexistent");
            app.getObject("Workbooks").callFunction("Add");
        }
        app.getObject("ActiveWorkbook")
            .getObject("Sheets", 1)
            .getObject("Cells", 1, 1)
            .set("Value", "x");
        const std::string target =
            (std::filesystem::temp_directory_path() /
             ("nendaro-no-temporaries" + std::string(format == 51 ? ".xlsx" : ".xls")))
                .string();
        try {
            app.getObject("ActiveWorkbook").callFunction("SaveAs", target);
            ADD_FAILURE() << "SaveAs did not fail, format " << format;
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::Exception) << format;
            EXPECT_NE(error.description().find("/nonexistent"), std::string::npos)
                << error.description();
        }
        EXPECT_FALSE(std::filesystem::exists(target));
        app.callFunction("Quit");
    }
}

}  // namespace
}  // namespace nendaro::office
