// The workbook writer against the recording server: the calls it makes, what they leave in
// the sheet, and what happens when the server is missing or fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "core/TabTextWriter.h"
#include "platform/office/WorkbookFormats.h"
#include "tests/automation/RecordingServer.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using automation::ErrorCode;

// Its first line as users know it, then what is missing in truth and what is written.
const Message kNoServerMessage{
    "Message",
    "Maybe you don't setup Microsoft Excel software rightly.However,Nendaro can create the "
    "Excel File all the same.I suggest you setup Micerosoft Excel rightly for best effect.\n"
    "Nendaro's own spreadsheet server, which writes .xls and .xlsx workbooks with no office "
    "program, is missing from this build or did not start: install Nendaro again to get it. "
    "Until then the table is saved as tab-separated text under the same name.",
    MessageIcon::Information};
const Message kSaveAsMessage{
    "Warning",
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ",
    MessageIcon::Error};

constexpr const char* kAsText = " Nendaro saves it as tab-separated text instead.";
constexpr const char* kXlsxHint =
    " Save it as an Excel Workbook (*.xlsx), which holds 1048576 rows and 16384 columns, to get "
    "a workbook.";

const Message kUnencodableNameMessage{
    "Message",
    "The file name is not valid text in this system's encoding, so the spreadsheet program "
    "cannot be given it. Nendaro saves the file as tab-separated text instead.",
    MessageIcon::Information};

class ExcelWriterTest : public ::testing::Test {
protected:
    ExcelWriterTest()
        : progressOwned_(std::make_unique<RecordedProgress>()),
          progress(*progressOwned_),
          converter(std::move(progressOwned_)),
          path(dir.file("out.xls")) {}

    // Saves the table through SaveTable, keeping its notices in messages and its status in
    // saved; true when it reports success.
    bool save() {
        saved = messages.noticed(converter.SaveTable(table, path));
        return saved.ok();
    }

    // What every way out of the writer leaves behind.
    void expectCleanEnd() {
        EXPECT_EQ(server.liveObjects(), 0) << "server objects left unreleased";
        EXPECT_EQ(progress.open, 0) << "progress indicator left open";
    }

    std::unique_ptr<RecordedProgress> progressOwned_;
    RecordedProgress& progress;
    RecordedMessages messages;
    OSTREL converter;
    Status saved;  // of the last save()
    RecordingServer server;
    ResultTable table;
    TempDir dir;
    std::string path;
};

TEST_F(ExcelWriterTest, ThreeColumnsTwoRowsMakeTheseCalls) {
    fillTable(table, {"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}});
    ASSERT_TRUE(save());

    std::string header;
    for (const char* column : {"1", "2", "3"}) {
        header += std::string("Application.Columns(") + column +
                  ")\n"
                  "Range.ColumnWidth = 5\n"
                  "Application.Rows(1)\n"
                  "Range.RowHeight = 20\n"
                  "Worksheet.Cells(1," +
                  column + ")\nRange.Value = \"" + "abc"[column[0] - '1'] +
                  "\"\n"
                  "Worksheet.Cells(1," +
                  column +
                  ")\n"
                  "Range.Interior\n"
                  "Interior.ColorIndex = 15\n"
                  "Interior.Pattern = 1\n"
                  "Interior.PatternColorIndex = -4105\n";
    }
    const std::string expected =
        "Application.Visible = false\n"
        "Application.Workbooks\n"
        "Workbooks.Add(1) -> result\n"
        "Application.ActiveWorkbook\n"
        "Workbook.Sheets(1)\n"
        "Worksheet.Select()\n"
        "Worksheet.Cells\n"
        "Range.Select()\n"
        "Application.Selection\n"
        "Range.Font\n"
        "Font.Size = 9\n"
        "Application.Selection\n"
        "Range.Font\n"
        "Font.Name = \"MS Sans Serif\"\n"
        "Application.Selection\n"
        "Range.NumberFormatLocal = \"@\"\n"
        "Worksheet.Cells(1,1)\n"
        "Range.Select()\n" +
        header +
        "Application.Rows(2)\n"
        "Range.RowHeight = 16\n"
        "Worksheet.Cells(2,1)\n"
        "Range.Value = \"1\"\n"
        "Worksheet.Cells(2,2)\n"
        "Range.Value = \"2\"\n"
        "Worksheet.Cells(2,3)\n"
        "Range.Value = \"3\"\n"
        "Application.Rows(3)\n"
        "Range.RowHeight = 16\n"
        "Worksheet.Cells(3,1)\n"
        "Range.Value = \"4\"\n"
        "Worksheet.Cells(3,2)\n"
        "Range.Value = \"5\"\n"
        "Worksheet.Cells(3,3)\n"
        "Range.Value = \"6\"\n"
        "Application.Application\n"
        "Application.DisplayAlerts = false\n"
        "Application.ActiveWorkbook\n"
        "Workbook.SaveAs(\"" +
        path +
        "\") -> result\n"
        "Application.Quit() -> result\n";
    EXPECT_EQ(server.transcript(), expected);

    // The same seen as the sheet it leaves.
    for (const char* column : {"1", "2", "3"}) {
        const std::string cell = std::string("Cells(1,") + column + ")";
        EXPECT_EQ(server.property(std::string("Columns(") + column + ").ColumnWidth"), "5");
        EXPECT_EQ(server.property(cell + ".Interior.ColorIndex"), "15");
        EXPECT_EQ(server.property(cell + ".Interior.Pattern"), "1");
        EXPECT_EQ(server.property(cell + ".Interior.PatternColorIndex"), "-4105");
    }
    EXPECT_EQ(server.property("Rows(1).RowHeight"), "20");
    EXPECT_EQ(server.property("Rows(2).RowHeight"), "16");
    EXPECT_EQ(server.property("Rows(3).RowHeight"), "16");
    EXPECT_EQ(server.property("Cells.NumberFormatLocal"), "\"@\"");
    EXPECT_EQ(server.property("Cells.Font.Size"), "9");
    EXPECT_EQ(server.property("Cells.Font.Name"), "\"MS Sans Serif\"");
    EXPECT_EQ(server.property("Cells(3,2).Value"), "\"5\"");
    EXPECT_EQ(server.savedPath(), path);
    EXPECT_TRUE(server.quitCalled());

    EXPECT_EQ(progress.maximum, 5);
    EXPECT_EQ(progress.position, 5);
    EXPECT_TRUE(messages.list.empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the text writer ran as well";
    expectCleanEnd();
}

TEST_F(ExcelWriterTest, ColumnWidthIsTheTableWidthOverTenOr20WhenFitted) {
    struct Case {
        int tableWidth;
        const char* sheetWidth;
    };
    const Case cases[] = {{ResultTable::kNewColumnWidth, "5"},
                          {ResultTable::kFitWidth, "20"},
                          {0, "0"},
                          {9, "0"},
                          {123, "12"}};
    for (const Case& c : cases) {
        const int column = table.addColumn("c");
        table.setColumnWidth(column, c.tableWidth);
    }
    table.addRow();
    ASSERT_TRUE(save());
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        EXPECT_EQ(server.property("Columns(" + std::to_string(i + 1) + ").ColumnWidth"),
                  cases[i].sheetWidth)
            << "table width " << cases[i].tableWidth;
    }
}

TEST_F(ExcelWriterTest, AfterAutoFitEveryColumnGets20) {
    fillTable(table, {"name", "price", "id"}, {{"x", "1", "2"}});
    converter.AutoFitColumns(table);
    ASSERT_TRUE(save());
    for (const char* column : {"1", "2", "3"})
        EXPECT_EQ(server.property(std::string("Columns(") + column + ").ColumnWidth"), "20");
    EXPECT_EQ(progress.maximum, 4);
}

TEST_F(ExcelWriterTest, ShortRowLeavesItsLastCellsUnsetAndEmptyValuesAreWritten) {
    fillTable(table, {"a", "b", "c"}, {{"1", "2"}, {"3", "", "4"}, {""}});
    ASSERT_TRUE(save());
    EXPECT_EQ(server.property("Cells(2,2).Value"), "\"2\"");
    EXPECT_EQ(server.property("Cells(2,3).Value"), "") << "short row wrote its missing cell";
    EXPECT_EQ(server.property("Cells(3,2).Value"), "\"\"");
    EXPECT_EQ(server.property("Cells(3,3).Value"), "\"4\"");
    EXPECT_EQ(server.property("Cells(4,1).Value"), "\"\"");
    EXPECT_EQ(server.property("Cells(4,2).Value"), "");
    EXPECT_EQ(server.property("Rows(4).RowHeight"), "16");
    EXPECT_EQ(progress.position, 6);
}

TEST_F(ExcelWriterTest, StoredNumbersGetTheirValueThenTheFormatThatShowsThem) {
    fillTable(table, {"1.50", "2024-02-29"},
              {{"1.50", "2024-02-29"}, {"0123", "2024-02-29T12:00:00"}, {"-7", "x"}});
    converter.StoreNumbers(true);
    ASSERT_TRUE(save());
    // The header stays text, whatever it says.
    EXPECT_EQ(server.property("Cells(1,1).Value"), "\"1.50\"");
    EXPECT_EQ(server.property("Cells(1,2).Value"), "\"2024-02-29\"");
    EXPECT_EQ(server.property("Cells(2,1).Value"), "1.5");
    EXPECT_EQ(server.property("Cells(2,1).NumberFormat"), "\"0.00\"");
    EXPECT_EQ(server.property("Cells(2,2).Value"), "date 45351");
    EXPECT_EQ(server.property("Cells(2,2).NumberFormat"), "\"yyyy-mm-dd\"");
    EXPECT_EQ(server.property("Cells(3,1).Value"), "\"0123\"");
    EXPECT_EQ(server.property("Cells(3,1).NumberFormat"), "");
    EXPECT_EQ(server.property("Cells(3,2).Value"), "date 45351.5");
    EXPECT_EQ(server.property("Cells(3,2).NumberFormat"), R"("yyyy-mm-dd"T"hh:mm:ss")");
    EXPECT_EQ(server.property("Cells(4,1).Value"), "-7");
    EXPECT_EQ(server.property("Cells(4,1).NumberFormat"), "\"0\"");
    EXPECT_EQ(server.property("Cells(4,2).Value"), "\"x\"");

    // Off again, every cell is text.
    converter.StoreNumbers(false);
    const std::size_t before = server.calls().size();
    ASSERT_TRUE(save());
    EXPECT_EQ(server.property("Cells(2,1).Value"), "\"1.50\"");
    EXPECT_TRUE(std::none_of(server.calls().begin() + static_cast<std::ptrdiff_t>(before),
                             server.calls().end(),
                             [](const RecordedCall& c) { return c.member == "NumberFormat"; }));
}

TEST_F(ExcelWriterTest, FontAndTextsComeFromTheTable) {
    fillTable(table, {"caf\xc3\xa9"}, {{"\xe2\x82\xac 5"}});
    table.setFont({"DejaVu Sans", 11});
    ASSERT_TRUE(save());
    EXPECT_EQ(server.property("Cells.Font.Name"), "\"DejaVu Sans\"");
    EXPECT_EQ(server.property("Cells.Font.Size"), "11");
    // Strings reach the server as UTF-16.
    const auto& calls = server.calls();
    const auto header = std::find_if(calls.begin(), calls.end(),
                                     [](const RecordedCall& c) { return c.member == "Value"; });
    ASSERT_NE(header, calls.end());
    EXPECT_EQ(header->args.at(0).toString(), u"caf\u00e9");
    EXPECT_EQ(server.property("Cells(2,1).Value"), "\"\xe2\x82\xac 5\"");
}

TEST_F(ExcelWriterTest, TextsAreDecodedWithTheTablesEncoding) {
    // Header and cells in windows-1250, as a file that declares it leaves them.
    fillTable(table, {"orsz\xe1g"}, {{"T\xf6r\xf6korsz\xe1g"}});
    table.setEncoding("windows-1250");
    ASSERT_TRUE(save());
    EXPECT_EQ(server.property("Cells(1,1).Value"), "\"orsz\xc3\xa1g\"");
    EXPECT_EQ(server.property("Cells(2,1).Value"), "\"T\xc3\xb6r\xc3\xb6korsz\xc3\xa1g\"");
    EXPECT_TRUE(messages.list.empty());
}

TEST_F(ExcelWriterTest, TextsThatCannotBeDecodedAreReportedBeforeTheSave) {
    struct Case {
        const char* encoding;
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
        std::string message;  // empty: none
    };
    const Case cases[] = {
        {"", {"a"}, {{"caf\xc3\xa9"}}, ""},
        {"",
         {"a", "b"},
         {{"x\xff", "\xf4\x90\x80\x80"}, {"ok", "\xed\xa0\x80"}},
         // The bytes are quoted escaped: they could be a terminal's control sequences.
         "3 texts are not valid in the system's encoding (the first: \"x\\xff\")."},
        {"windows-1253",
         {"\xAA"},
         {{"a"}},
         "1 text is not valid windows-1253 (the first: \"\\xaa\")."},
    };
    for (const Case& c : cases) {
        messages.list.clear();
        table.clearRows();
        table.clearColumns();
        fillTable(table, c.columns, c.rows);
        table.setEncoding(c.encoding);
        ASSERT_TRUE(save());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.list.empty()) << messages.list[0].text;
            continue;
        }
        ASSERT_EQ(messages.list.size(), 1u) << c.message;
        EXPECT_EQ(messages.list[0].caption, "Warning");
        EXPECT_EQ(messages.list[0].icon, MessageIcon::Warning);
        EXPECT_EQ(messages.list[0].text.substr(0, c.message.size()), c.message);
        EXPECT_NE(messages.list[0].text.find("U+FFFD"), std::string::npos);
    }
    EXPECT_EQ(server.property("Cells(1,1).Value"), "\"\xef\xbf\xbd\"");
}

TEST_F(ExcelWriterTest, WithoutAServerItSaysSoAndWritesText) {
    for (ErrorCode code : {ErrorCode::InvalidClassString, ErrorCode::ServerExecFailure}) {
        SCOPED_TRACE(static_cast<unsigned>(code));
        messages.list.clear();
        server.failCreation(code);
        fillTable(table, {"a", "b"}, {{"1", "2"}});
        EXPECT_TRUE(save());
        EXPECT_EQ(messages.list, std::vector<Message>{kNoServerMessage});
        EXPECT_EQ(readFile(path), "a\tb\r\n1\t2\r\n");
        EXPECT_EQ(converter.lastSavedForm(), SavedForm::Text);
        EXPECT_EQ(server.callCount(), 0u);
        expectCleanEnd();
        table.clearRows();
        table.clearColumns();
    }
}

TEST_F(ExcelWriterTest, AKeptServerServesEverySaveUntilReleased) {
    converter.KeepServer();
    fillTable(table, {"a"}, {{"1"}});
    for (const char* name : {"one.xls", "two.xls", "three.xls"}) {
        ASSERT_TRUE(succeeded(converter.SaveTable(table, dir.file(name))));
        EXPECT_EQ(server.savedPath(), dir.file(name));
        // Each workbook is closed once saved; the server goes on.
        EXPECT_EQ(describe(server.calls().back()), "Workbook.Close(false) -> result");
        EXPECT_FALSE(server.quitCalled());
    }
    EXPECT_EQ(server.starts(), 1);
    ASSERT_TRUE(succeeded(converter.ReleaseServer()));
    EXPECT_TRUE(server.quitCalled());
    EXPECT_EQ(server.liveObjects(), 0);
    EXPECT_TRUE(messages.list.empty());

    // After a release each save starts its own server again.
    ASSERT_TRUE(save());
    EXPECT_EQ(server.starts(), 2);
    EXPECT_EQ(describe(server.calls().back()), "Application.Quit() -> result");
}

TEST_F(ExcelWriterTest, AKeptServerThatFailsToSaveIsQuitAndTheNextSaveStartsAnother) {
    converter.KeepServer();
    fillTable(table, {"a"}, {{"1"}});
    server.failSaveAs();
    EXPECT_TRUE(save());  // as text
    EXPECT_TRUE(server.quitCalled());
    EXPECT_EQ(server.liveObjects(), 0);
    EXPECT_TRUE(save());
    EXPECT_EQ(server.starts(), 2);
}

TEST_F(ExcelWriterTest, AKeptServerThatCannotStartIsToldOnceAndNotTriedAgain) {
    converter.KeepServer();
    server.failCreation(ErrorCode::ServerExecFailure);
    fillTable(table, {"a"}, {{"1"}});
    EXPECT_TRUE(save());
    EXPECT_TRUE(save());
    EXPECT_EQ(messages.list, std::vector<Message>{kNoServerMessage});
    EXPECT_EQ(readFile(path), "a\r\n1\r\n");
    expectCleanEnd();
}

TEST_F(ExcelWriterTest, NoServerRegisteredAtAllCountsAsMissing) {
    automation::unregisterServer("Excel.Application");
    fillTable(table, {"a"}, {{"1"}});
    EXPECT_TRUE(save());
    EXPECT_EQ(messages.list, std::vector<Message>{kNoServerMessage});
    EXPECT_EQ(readFile(path), "a\r\n1\r\n");
}

TEST_F(ExcelWriterTest, SaveAsFailureWarnsQuitsAndWritesText) {
    server.failSaveAs();
    fillTable(table, {"a", "b"}, {{"1", "2"}});
    EXPECT_TRUE(save());
    EXPECT_EQ(messages.list, std::vector<Message>{kSaveAsMessage});
    ASSERT_GE(server.calls().size(), 2u);
    const auto& calls = server.calls();
    EXPECT_EQ(describe(calls[calls.size() - 2]), "Workbook.SaveAs(\"" + path + "\") -> result");
    EXPECT_EQ(describe(calls.back()), "Application.Quit() -> result");
    EXPECT_EQ(readFile(path), "a\tb\r\n1\t2\r\n");
    EXPECT_EQ(converter.lastSavedForm(), SavedForm::Text);
    expectCleanEnd();
}

// Several tables: a sheet each, added after the first, named, then filled, a sheet after
// another; progress over them all.
TEST_F(ExcelWriterTest, SeveralTablesAreSheetsAddedNamedAndFilledInTurn) {
    fillTable(table, {"a", "b"}, {{"1", "2"}});
    ResultTable second;
    fillTable(second, {"c"}, {{"3"}, {"4"}});
    const SheetTable sheets[] = {{"first", &table}, {"Zweite Übersicht", &second}};
    saved = messages.noticed(converter.SaveSheets(sheets, path));
    ASSERT_TRUE(saved.ok());
    const std::string transcript = server.transcript();
    std::size_t at = 0;
    for (const std::string step :
         {"Workbook.Sheets(1)\n", "Worksheet.Name = \"first\"\n", "Worksheet.Select()\n",
          "Range.Value = \"1\"\n", "Worksheets.Add() -> result\n", "Workbook.Sheets(2)\n",
          "Worksheet.Name = \"Zweite \xC3\x9C"
          "bersicht\"\n",
          "Worksheet.Select()\n", "Worksheet.Cells(3,1)\nRange.Value = \"4\"\n",
          "Workbook.SaveAs("}) {
        const std::size_t found = transcript.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " after " << at << " in\n" << transcript;
        at = found + step.size();
    }
    EXPECT_EQ(progress.maximum, 2 + 1 + 1 + 2);
    EXPECT_EQ(progress.position, progress.maximum);
    EXPECT_TRUE(messages.list.empty());
    expectCleanEnd();
}

// What would give one table text instead fails a save of several with the reason, which is
// not a notice besides: no text says it takes over, and none is written.
TEST_F(ExcelWriterTest, SeveralTablesNeverFallBackToText) {
    fillTable(table, {"a"}, {{"1"}});
    const SheetTable sheets[] = {{"one", &table}, {"two", &table}};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        FailureKind kind;
    };
    // In this order: a server that cannot be created is asked for nothing more.
    const Case cases[] = {
        {"SaveAs refused", [&] { server.failSaveAs(); }, FailureKind::SaveRefused},
        {"no server", [&] { server.failCreation(ErrorCode::InvalidClassString); },
         FailureKind::OfficeUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        messages.list.clear();
        saved = messages.noticed(converter.SaveSheets(sheets, path));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.failure().kind, c.kind);
        EXPECT_EQ(saved.failure().text.find("tab-separated"), std::string::npos);
        EXPECT_TRUE(messages.list.empty());
        EXPECT_FALSE(converter.SavedAsText());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    expectCleanEnd();
}

// The name's suffix decides: a text name gets text without the server being asked, any other
// name a workbook of its format.
TEST_F(ExcelWriterTest, TextNamesSaveTextAndOtherNamesAWorkbook) {
    const struct {
        const char* name;
        bool text;
    } cases[] = {
        {"a.txt", true},  {"a.TSV", true},   {"a.Tab", true},
        {"a.xls", false}, {"a.xlsx", false}, {"a.txt.xls", false},
        {"atxt", false},  {"a.text", false}, {".txt", true},
    };
    fillTable(table, {"a", "b"}, {{"1", "2"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        path = dir.file(c.name);
        const int startsBefore = server.starts();
        EXPECT_TRUE(save());
        EXPECT_EQ(converter.lastSavedForm(), c.text ? SavedForm::Text : SavedForm::Workbook);
        EXPECT_EQ(server.starts(), startsBefore + (c.text ? 0 : 1));
        if (c.text) {
            EXPECT_EQ(readFile(path), "a\tb\r\n1\t2\r\n");
        }
        EXPECT_EQ(isTextName(path), c.text);
        EXPECT_TRUE(messages.list.empty());
        expectCleanEnd();
    }
}

// The format follows from the suffix alone, wherever a name is decided: a name that is the
// suffix alone (a hidden file), relative or in a folder, as any other with that suffix.
TEST(WorkbookNames, TheSuffixAloneDecidesTheFormat) {
    const struct {
        const char* name;
        bool xlsx, text;
    } cases[] = {
        {".xlsx", true, false},     {"d/.xlsx", true, false}, {"/d/.XLSX", true, false},
        {"a.xlsx", true, false},    {"xlsx", false, false},   {"a.xlsx.xls", false, false},
        {".txt", false, true},      {"d/.tsv", false, true},  {"txt", false, false},
        {".xlsx.txt", false, true}, {"a.xls", false, false},  {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(office::isXlsxName(c.name), c.xlsx);
        EXPECT_EQ(office::formatOfName(c.name), c.xlsx ? office::kFormatXlsx : office::kFormatXls);
        EXPECT_EQ(isTextName(c.name), c.text);
    }
}

// How a failed SaveAs is told: the server's reason on a line of its own, and an office that
// could not start as the set-up message. Either way the text is written.
TEST_F(ExcelWriterTest, SaveAsFailureSaysWhy) {
    struct Case {
        ErrorCode code;
        std::string description;
        Message told;
    };
    const Case cases[] = {
        {ErrorCode::Exception, "", kSaveAsMessage},
        {ErrorCode::Exception,
         "it is open in LibreOffice, locked by ann on desk",
         {kSaveAsMessage.caption,
          kSaveAsMessage.text + "\nit is open in LibreOffice, locked by ann on desk",
          kSaveAsMessage.icon}},
        {ErrorCode::ServerExecFailure, "LibreOffice ended while starting", kNoServerMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        server.failSaveAs(c.code, c.description);
        ResultTable one;
        fillTable(one, {"a"}, {{"1"}});
        RecordedMessages told;
        OSTREL converter(nullptr);
        EXPECT_TRUE(succeeded(told.noticed(converter.SaveTable(one, path))));
        EXPECT_EQ(told.list, std::vector<Message>{c.told});
        EXPECT_EQ(readFile(path), "a\r\n1\r\n");
    }
}

// Number (1-based) of the first call whose line starts with prefix in a successful save of
// the same table.
std::size_t callNumber(const std::string& transcript, const std::string& prefix) {
    std::size_t number = 1;
    for (std::size_t at = 0; at < transcript.size(); at = transcript.find('\n', at) + 1, ++number)
        if (transcript.compare(at, prefix.size(), prefix) == 0) return number;
    return 0;
}

TEST_F(ExcelWriterTest, ErrorMidwayQuitsReleasesClosesProgressAndFails) {
    fillTable(table, {"a", "b"}, {{"1", "2"}, {"3", "4"}});
    std::string transcript;
    {
        RecordingServer reference;
        ASSERT_TRUE(save());
        transcript = reference.transcript();
    }
    for (const char* failing :
         {"Application.Visible", "Workbook.Sheets", "Font.Name", "Interior.Pattern",
          "Range.RowHeight = 16", "Worksheet.Cells(3,2)", "Application.DisplayAlerts"}) {
        SCOPED_TRACE(failing);
        RecordingServer faulty;  // a fresh log for each case
        const std::size_t n = callNumber(transcript, failing);
        ASSERT_NE(n, 0u);
        faulty.failAtCall(n);
        std::filesystem::remove(path);

        // The error comes out of SaveTable as its failure, with the system's text.
        EXPECT_FALSE(save());
        EXPECT_EQ(saved.failure().kind, FailureKind::ServerFault);
        EXPECT_EQ(saved.failure().text, "Exception occurred.");
        EXPECT_EQ(saved.failure().path, path);
        EXPECT_EQ(faulty.callCount(), n + 1);
        EXPECT_EQ(describe(faulty.calls().back()), "Application.Quit() -> result");
        EXPECT_EQ(faulty.liveObjects(), 0);
        EXPECT_EQ(progress.open, 0);
        EXPECT_TRUE(messages.list.empty());
        EXPECT_FALSE(std::filesystem::exists(path)) << "the text writer ran after the error";
    }
}

TEST_F(ExcelWriterTest, ServerOutOfMemoryFailsTheSaveAsAnyShortageAndWritesNoText) {
    fillTable(table, {"a"}, {{"1"}});
    server.failAtCall(server.callCount() + 8, ErrorCode::OutOfMemory);  // in the formatting
    EXPECT_FALSE(save());
    EXPECT_EQ(saved.failure().kind, FailureKind::OutOfMemory);
    EXPECT_EQ(saved.failure().text, saveFailedMessage(path, Failure::ofErrno(ENOMEM)));
    EXPECT_TRUE(messages.list.empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the text writer ran after the shortage";
    expectCleanEnd();
}

TEST_F(ExcelWriterTest, FailingQuitAfterSavingStillReleasesAndClosesProgress) {
    fillTable(table, {"a"}, {{"1"}});
    {
        RecordingServer reference;
        ASSERT_TRUE(save());
        server.failAtCall(reference.callCount());  // Quit is the last call
    }
    server.install();
    EXPECT_FALSE(save());
    EXPECT_EQ(saved.failure().kind, FailureKind::ServerFault);
    EXPECT_EQ(server.savedPath(), path);
    expectCleanEnd();
}

TEST_F(ExcelWriterTest, NameThatIsNotTextIsSavedAsTextUnderItsOwnBytes) {
    path = dir.file("caf\xE9.xls");  // Latin-1 bytes, not UTF-8
    if (automation::narrow(automation::widen(path)) == path)
        GTEST_SKIP() << "the locale's encoding takes any byte";
    server.install();
    fillTable(table, {"a"}, {{"1"}});
    EXPECT_TRUE(save());
    EXPECT_EQ(server.starts(), 0) << "the server was started";
    EXPECT_EQ(messages.list, std::vector<Message>{kUnencodableNameMessage});
    EXPECT_EQ(std::filesystem::file_size(path), 6u);  // "a\r\n1\r\n" under the very name
    expectCleanEnd();
}

TEST_F(ExcelWriterTest, XlsxNameAsksTheServerForAnXlsxWorkbookFirst) {
    fillTable(table, {"a"}, {{"1"}});
    for (const char* name : {"out.xlsx", "OUT.XLSX"}) {
        SCOPED_TRACE(name);
        const std::size_t first = server.calls().size();
        path = dir.file(name);
        ASSERT_TRUE(save());
        ASSERT_GE(server.calls().size(), first + 2);
        EXPECT_EQ(describe(server.calls()[first]), "Application.DefaultSaveFormat = 51");
        EXPECT_EQ(describe(server.calls()[first + 1]), "Application.Visible = false");
        EXPECT_EQ(server.savedPath(), path);
        expectCleanEnd();
    }
    // Any other name keeps the calls as they were: no format is asked for.
    const std::size_t first = server.calls().size();
    path = dir.file("out.xlsx.xls");
    ASSERT_TRUE(save());
    EXPECT_EQ(describe(server.calls().at(first)), "Application.Visible = false");
}

TEST_F(ExcelWriterTest, ServerThatCannotStartItsOfficeAtAddSaysSoAndWritesText) {
    // The calls of a save start: Visible = false, Workbooks, Add.
    for (ErrorCode code : {ErrorCode::InvalidClassString, ErrorCode::ServerExecFailure}) {
        SCOPED_TRACE(static_cast<unsigned>(code));
        messages.list.clear();
        server.failAtCall(server.callCount() + 3, code);
        fillTable(table, {"a", "b"}, {{"1", "2"}});
        EXPECT_TRUE(save());
        EXPECT_EQ(messages.list, std::vector<Message>{kNoServerMessage});
        EXPECT_EQ(readFile(path), "a\tb\r\n1\t2\r\n");
        expectCleanEnd();
        table.clearRows();
        table.clearColumns();
    }
    // Any other failure there is an error of the server, as before.
    server.failAtCall(server.callCount() + 3, ErrorCode::Exception);
    fillTable(table, {"a"}, {{"1"}});
    EXPECT_FALSE(save());
    EXPECT_EQ(saved.failure().kind, FailureKind::ServerFault);
}

TEST_F(ExcelWriterTest, TableTooLargeForASheetIsSavedAsText) {
    struct Case {
        const char* name;
        std::size_t rows;
        int columns;
        std::string message;  // empty when it fits
    };
    const std::string xlsRows =
        "The table has too many rows for an Excel 97 sheet, which holds "
        "at most 65536 rows, the header row included." +
        std::string(kAsText) + kXlsxHint;
    const std::string xlsColumns =
        "The table has too many columns for an Excel 97 sheet, which "
        "holds at most 256 columns." +
        std::string(kAsText) + kXlsxHint;
    const std::string xlsxRows =
        "The table has too many rows for an Excel Workbook sheet, which "
        "holds at most 1048576 rows, the header row included." +
        std::string(kAsText);
    const std::string xlsxColumns =
        "The table has too many columns for an Excel Workbook sheet, "
        "which holds at most 16384 columns." +
        std::string(kAsText);
    // A sheet's rows include the header.
    const Case cases[] = {
        {"out.xls", 65535, 1, ""},
        {"out.xls", 65536, 1, xlsRows},
        {"out.xls", 1, 256, ""},
        {"out.xls", 1, 257, xlsColumns},
        {"out.xlsx", 65536, 1, ""},
        {"out.xlsx", 1048575, 1, ""},
        {"out.xlsx", 1048576, 1, xlsxRows},
        {"out.xlsx", 1, 16384, ""},
        {"out.xlsx", 1, 16385, xlsxColumns},
    };
    server.setRecording(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + std::to_string(c.rows) + " rows, " +
                     std::to_string(c.columns) + " columns");
        table.clearRows();
        table.clearColumns();
        messages.list.clear();
        path = dir.file(c.name);
        std::filesystem::remove(path);
        const int startsBefore = server.starts();
        for (int i = 0; i < c.columns; ++i) table.addColumn("c");
        for (std::size_t r = 0; r < c.rows; ++r) table.setCaption(table.addRow(), "v");

        EXPECT_TRUE(save());
        if (c.message.empty()) {
            EXPECT_EQ(server.starts(), startsBefore + 1);
            EXPECT_TRUE(messages.list.empty());
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(converter.lastSavedForm(), SavedForm::Workbook);
        } else {
            EXPECT_EQ(converter.lastSavedForm(), SavedForm::Text);
            EXPECT_EQ(server.starts(), startsBefore) << "the server was started";
            const Message expected{"Message", c.message, MessageIcon::Information};
            EXPECT_EQ(messages.list, std::vector<Message>{expected});
            EXPECT_EQ(std::filesystem::file_size(path),
                      (c.columns * 2 - 1) + 2 + c.rows * 3);  // "c\tc..\r\n" + "v\r\n" per row
        }
        expectCleanEnd();
    }
}

TEST_F(ExcelWriterTest, ValueLongerThanACellHoldsIsSavedAsText) {
    // A cell holds 32767 characters as spreadsheets count them: UTF-16 units, so a character
    // beyond the basic plane counts twice whatever its bytes.
    auto repeat = [](std::string_view unit, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        std::string caption;
        std::string value;
        std::string where;  // empty when it fits
    };
    const Case cases[] = {
        {"32767 ASCII", "a", repeat("x", 32767), ""},
        {"32768 ASCII", "a", repeat("x", 32768), "row 2 of column \"b\""},
        {"32767 two-byte", "a", repeat("\xc3\xa9", 32767), ""},
        {"16383 four-byte and one", "a", repeat("\xf0\x9d\x84\x9e", 16383) + "x", ""},
        {"16384 four-byte", "a", repeat("\xf0\x9d\x84\x9e", 16384), "row 2 of column \"b\""},
        {"long caption", repeat("c", 32768), "v", "the caption of column 1"},
    };
    if (automation::widen("\xc3\xa9").size() != 1) GTEST_SKIP() << "the locale is not UTF-8";
    server.setRecording(false);
    for (const char* name : {"out.xls", "out.xlsx"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            table.clearRows();
            table.clearColumns();
            messages.list.clear();
            path = dir.file(name);
            std::filesystem::remove(path);
            // The long value sits in the middle of a row of a table of three rows, so that
            // both the finished rows and the last one are searched.
            fillTable(table, {c.caption, "b", "c"},
                      {{"1", "2", "3"}, {"4", c.value, "6"}, {"7", c.value, "9"}});
            EXPECT_TRUE(save());
            if (c.where.empty()) {
                EXPECT_TRUE(messages.list.empty());
                EXPECT_FALSE(std::filesystem::exists(path));
            } else {
                const std::string text =
                    "A value is too long for a cell of a workbook, which "
                    "holds at most 32767 characters (" +
                    c.where + ")." + kAsText;
                const Message expected{"Message", text, MessageIcon::Information};
                EXPECT_EQ(messages.list, std::vector<Message>{expected});
                EXPECT_NE(readFile(path).find(c.value), std::string::npos);  // kept whole
            }
            expectCleanEnd();
        }
    }
}

}  // namespace
}  // namespace nendaro::test
