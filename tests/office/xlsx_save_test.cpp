// Saving .xlsx workbooks through SaveTable with the real "Excel.Application" server and no
// office program at all, read back with an independent reader (check_xlsx.py, openpyxl); the
// limits of the format at their edges; and the server's .xlsx workbooks through automation.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "platform/automation/Automation.h"
#include "platform/office/ExcelServer.h"
#include "platform/servers/DefaultServers.h"
#include "platform/text/Text.h"
#include "tests/office/WorkbookSaveTest.h"
#include "tests/support/TestSupport.h"

namespace nendaro {
namespace {

namespace fs = std::filesystem;
using automation::ErrorCode;
using automation::Object;
using test::appendSubItem;
using test::errorOf;
using test::RecordedMessages;
using test::TempDir;

class XlsxSaveTest : public test::WorkbookSaveTest {
protected:
    // No office can run: the name leads nowhere, or to a program that leaves a mark.
    void SetUp() override {
        writeOffice();
        ::setenv("NENDARO_OFFICE", "/nonexistent/soffice", 1);
    }
    void TearDown() override {
        ::unsetenv("NENDARO_OFFICE");
        EXPECT_FALSE(fs::exists(dir_.file("office-ran"))) << "an office was started";
    }

    // An office that only records that it was started.
    void writeOffice() {
        const std::string office = dir_.file("soffice");
        test::writeFile(office, "#!/bin/sh\ntouch '" + dir_.file("office-ran") + "'\n");
        ::chmod(office.c_str(), 0755);
    }

    void expectWorkbookOf(ResultTable& table, const std::string& path, const std::string& widths) {
        expectWorkbook(NENDARO_CHECK_XLSX, table, path, widths);
    }

    // Runs a short Python program on the workbook at path; true when it exits with 0.
    static bool python(const std::string& path, const std::string& program) {
        const std::string command = "/usr/bin/python3 -c '" + program + "' '" + path + "'";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(XlsxSaveTest, FormattedWorkbookWithoutAnOffice) {
    // Values that must stay text, an empty value, a short row, non-ASCII text and a character
    // beyond the basic plane; widths as set, as fitted, and new.
    ResultTable table;
    table.setFont({"Liberation Sans", 11});
    for (const char* caption : {"code", "formula", "name", "note"}) table.addColumn(caption);
    const std::vector<std::vector<std::string>> rows = {
        {"0123", "=1+1", "\xc3\x84pfel & \xc3\x96l <b>", "1e5"},
        {"007", "", "G-clef \xf0\x9d\x84\x9e", "-0"},
        {"short row"},
    };
    for (const auto& cells : rows) {
        const std::size_t r = table.addRow();
        table.setCaption(r, cells[0]);
        for (std::size_t k = 1; k < cells.size(); ++k) appendSubItem(table, r, cells[k]);
    }
    table.setColumnWidth(1, ResultTable::kFitWidth);
    table.setColumnWidth(2, 123);

    struct Case {
        const char* office;
        const char* name;
    };
    const std::string markingOffice = dir_.file("soffice");
    const Case cases[] = {
        {"/nonexistent/soffice", "plain.xlsx"},
        {markingOffice.c_str(), "marked.XLSX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("NENDARO_OFFICE", c.office, 1);
        const std::string path = dir_.file(c.name);
        // An existing file is replaced and keeps its permissions.
        test::writeFile(path, "an older file");
        ::chmod(path.c_str(), 0640);
        ASSERT_TRUE(save(table, path));
        EXPECT_TRUE(messages_.list.empty());
        expectWorkbookOf(table, path, "5,20,12,5");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // Nothing of the workbook is left beside it.
    EXPECT_EQ(dir_.entries(),
              (std::vector<std::string>{"expected.txt", "marked.XLSX", "plain.xlsx", "soffice"}));
}

TEST_F(XlsxSaveTest, RowsPutInANewOrderAreSavedInIt) {
    ResultTable table;
    test::fillTable(table, {"name", "n"}, {{"c", "3"}, {"a", "1"}, {"b"}});
    const std::vector<std::size_t> order = {1, 2, 0};
    table.reorderRows(order);
    const std::string path = dir_.file("sorted.xlsx");

    ASSERT_TRUE(save(table, path));
    expectWorkbookOf(table, path, "5,5");
    // What the workbook was checked against: the rows in their new order.
    EXPECT_EQ(test::readFile(dir_.file("expected.txt")), "name\tn\r\na\t1\r\nb\r\nc\t3\r\n");
}

// An XML file cannot hold U+0000: each shows as U+FFFD, the text after it is kept, and one warning
// says so; the text keeps the bytes.
TEST_F(XlsxSaveTest, NulInATextShowsAsAReplacementCharacterAndTheRestIsKept) {
    ResultTable table;
    test::fillTable(table, {"a", std::string("b\0c", 3)},
                    {{std::string("x\0y", 3), "1"}, {"z", std::string("\0", 1)}});
    const std::string path = dir_.file("nul.xlsx");
    ASSERT_TRUE(save(table, path));
    ASSERT_EQ(messages_.list.size(), 1u);
    EXPECT_EQ(messages_.list[0].text,
              "3 texts hold a NUL byte (the first: \"b\\x00c\"), which an Excel Workbook cannot "
              "hold. The workbook shows each NUL as U+FFFD and keeps the text after it; the "
              "tab-separated text keeps the bytes.");
    EXPECT_TRUE(python(path,
                       "import sys, openpyxl\n"
                       "rows = [[c.value for c in r] for r in "
                       "openpyxl.load_workbook(sys.argv[1]).active.iter_rows()]\n"
                       "sys.exit(rows != [[\"a\", \"b\\ufffdc\"], [\"x\\ufffdy\", \"1\"], "
                       "[\"z\", \"\\ufffd\"]])"));
}

// Every other character XML cannot hold (the C0 controls but tab, LF and CR; U+FFFE, U+FFFF)
// goes as NUL does, in column names and values alike: U+FFFD, the rest of the text kept, one
// warning; openpyxl, LibreOffice and Gnumeric read every cell. Tab, LF and CR are kept (CR as
// Excel writes it, _x000D_, which LibreOffice reads as CR, openpyxl and Gnumeric as it
// stands).
TEST_F(XlsxSaveTest, CharactersXmlCannotHoldShowAsReplacementCharacters) {
    std::vector<std::string> lost;
    for (char c = 1; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r') lost.push_back(std::string(1, c));
    lost.push_back("\xEF\xBF\xBE");  // U+FFFE
    lost.push_back("\xEF\xBF\xBF");  // U+FFFF
    lost.push_back(std::string("\0", 1));
    const std::string fffd(text::kReplacementUtf8);

    std::vector<std::vector<std::string>> rows, expected = {{"c" + fffd + "d", "e" + fffd + "f"}};
    for (const std::string& c : lost) {
        rows.push_back({"v" + c + "w", c});
        expected.push_back({"v" + fffd + "w", fffd});
    }
    rows.push_back({"tab\there", "lines\none\ntwo"});
    expected.push_back(rows.back());
    ResultTable table;
    test::fillTable(table,
                    {"c\x01"
                     "d",
                     "e\xEF\xBF\xBF"
                     "f"},
                    rows);
    const std::string path = dir_.file("lost.xlsx");
    ASSERT_TRUE(save(table, path));
    ASSERT_EQ(messages_.list.size(), 1u);
    EXPECT_EQ(messages_.list[0].text,
              std::to_string(2 * lost.size() + 2) +
                  " texts hold a control character, U+FFFE or U+FFFF (the first: \"c\\x01d\"), "
                  "which an Excel Workbook cannot hold. The workbook shows each such character "
                  "as U+FFFD and keeps the text after it; the tab-separated text keeps the bytes.");

    // The rows the readers must see, as JSON.
    std::string json = "[";
    for (const auto& row : expected) {
        json += json.size() > 1 ? ",[" : "[";
        for (std::size_t k = 0; k < row.size(); ++k) {
            json += k ? ",\"" : "\"";
            for (const char c : row[k]) {
                if (c == '"' || c == '\\')
                    json += std::string("\\") + c;
                else if (static_cast<unsigned char>(c) < 0x20)
                    json += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) +
                            "0123456789abcdef"[c & 15];
                else
                    json += c;
            }
            json += "\"";
        }
        json += "]";
    }
    json += "]";
    const std::string expectedPath = dir_.file("lost.json");
    test::writeFile(expectedPath, json);
    const std::string command = std::string("/usr/bin/python3 ") + NENDARO_XLSX_TEXTS + " '" +
                                path + "' '" + expectedPath + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);

    ResultTable withCr;
    test::fillTable(withCr, {"a"}, {{"x\ry"}});
    ASSERT_TRUE(save(withCr, path));
    EXPECT_EQ(messages_.list.size(), 1u) << "no more warnings";
    EXPECT_TRUE(python(path,
                       "import sys, zipfile\n"
                       "sheet = zipfile.ZipFile(sys.argv[1]).read(\"xl/worksheets/sheet1.xml\")\n"
                       "sys.exit(b\"x_x000D_y\" not in sheet)"));
}

// In a table of another encoding alike: a control character keeps its byte in any of them;
// U+FFFF is four bytes in GB18030.
TEST_F(XlsxSaveTest, CharactersXmlCannotHoldAreFoundInEveryEncoding) {
    struct Case {
        const char* encoding;
        std::string value;
        const char* seen;  // by openpyxl, as a Python literal
    };
    const Case cases[] = {
        {"windows-1252", "caf\xE9\x01x", "\"caf\\u00e9\\ufffdx\""},
        {"gb18030",
         "a\x84\x31\xA4\x39"
         "b",
         "\"a\\ufffdb\""},
        {"gb18030", "\xD6\xD0", "\"\\u4e2d\""},  // nothing lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ResultTable table;
        test::fillTable(table, {"a"}, {{c.value}});
        table.setEncoding(c.encoding);
        messages_.list.clear();
        const std::string path = dir_.file("encoded.xlsx");
        ASSERT_TRUE(save(table, path));
        EXPECT_EQ(messages_.list.size(), std::string(c.seen).find("fffd") != std::string::npos);
        EXPECT_TRUE(python(path, std::string("import sys, openpyxl\n"
                                             "sheet = openpyxl.load_workbook(sys.argv[1]).active\n"
                                             "sys.exit(sheet.cell(2, 1).value != ") +
                                     c.seen + ")"));
    }
}

TEST_F(XlsxSaveTest, LimitsAreMetExactlyAndAnyMoreGivesText) {
    struct Case {
        const char* what;
        std::size_t rows;
        std::size_t valueLength;
        bool fits;
    };
    // The header takes a sheet row; a cell holds 32767 characters.
    const Case cases[] = {
        {"1048576 sheet rows", 1048575, 1, true},
        {"1048577 sheet rows", 1048576, 1, false},
        {"32767 characters", 2, 32767, true},
        {"32768 characters", 2, 32768, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.list.clear();
        ResultTable table;
        table.addColumn("v");
        const std::string value(c.valueLength, 'x');
        for (std::size_t r = 0; r < c.rows; ++r) table.setCaption(table.addRow(), value);
        const std::string path = dir_.file("limit.xlsx");
        fs::remove(path);
        ASSERT_TRUE(save(table, path));
        if (!c.fits) {
            ASSERT_EQ(messages_.list.size(), 1u);
            EXPECT_EQ(messages_.list[0].caption, "Message");
            EXPECT_NE(messages_.list[0].text.find(c.rows > 2 ? "1048576 rows" : "32767 characters"),
                      std::string::npos)
                << messages_.list[0].text;
            EXPECT_EQ(test::readFile(path).substr(0, 3 + c.valueLength), "v\r\n" + value);
            continue;
        }
        EXPECT_TRUE(messages_.list.empty());
        // The last row is where it belongs, holding the whole value.
        EXPECT_TRUE(python(path,
                           "import sys, openpyxl\n"
                           "s = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n"
                           "rows = " +
                               std::to_string(c.rows + 1) +
                               "\n"
                               "last = s.cell(rows, 1).value\n"
                               "sys.exit(0 if s.max_row == rows and last == \"x\" * " +
                               std::to_string(c.valueLength) + " else 1)\n"))
            << c.what;
    }
}

// The server's own .xlsx workbooks, through automation calls.
class XlsxServerTest : public XlsxSaveTest {
protected:
    Object app_{office::createExcelApplication()};

    Object addWorkbook(int format) {
        app_.set("DefaultSaveFormat", format);
        app_.getObject("Workbooks").callFunction("Add");
        return app_.getObject("ActiveWorkbook").getObject("Sheets", 1);
    }
};

TEST_F(XlsxServerTest, DefaultSaveFormatIsExcel97UnlessSetToXlsx) {
    EXPECT_EQ(app_.get("DefaultSaveFormat").toInt32(), 56);
    for (int format : {51, 56}) {
        app_.set("DefaultSaveFormat", format);
        EXPECT_EQ(app_.get("DefaultSaveFormat").toInt32(), format);
    }
    for (int format : {0, 52, -4143})  // formats the server cannot write
        EXPECT_EQ(errorOf([&] { app_.set("DefaultSaveFormat", format); }), ErrorCode::Exception)
            << format;
}

TEST_F(XlsxServerTest, XlsxSheetHasTheLargerSizeAndTakesValuesRowByRow) {
    const Object sheet = addWorkbook(51);
    // The corners of the larger sheet exist, and nothing past them.
    sheet.getObject("Cells", 1048576, 16384);
    EXPECT_EQ(errorOf([&] { sheet.getObject("Cells", 1048577, 1); }), ErrorCode::Exception);
    EXPECT_EQ(errorOf([&] { sheet.getObject("Cells", 1, 16385); }), ErrorCode::Exception);
    EXPECT_EQ(errorOf([&] { app_.getObject("Rows", 1048577); }), ErrorCode::Exception);

    // Values of the row being filled can be changed and read back; once a later row has
    // begun, the earlier rows are in the file and can be neither read nor changed.
    sheet.getObject("Cells", 2, 2).set("Value", "first");
    sheet.getObject("Cells", 2, 1).set("Value", "a");
    sheet.getObject("Cells", 2, 2).set("Value", "b");
    EXPECT_EQ(sheet.getObject("Cells", 2, 2).get("Value").toString(), u"b");
    sheet.getObject("Cells", 3, 1).set("Value", "c");
    EXPECT_EQ(errorOf([&] { sheet.getObject("Cells", 2, 1).set("Value", "late"); }),
              ErrorCode::Exception);
    EXPECT_EQ(errorOf([&] { sheet.getObject("Cells", 2, 1).get("Value"); }), ErrorCode::Exception);
    EXPECT_TRUE(sheet.getObject("Cells", 9, 1).get("Value").isEmpty());  // a row not begun

    // A streamed workbook is saved as .xlsx only; after saving it takes no more values.
    const std::string xls = dir_.file("streamed.xls");
    EXPECT_EQ(errorOf([&] { app_.getObject("ActiveWorkbook").callFunction("SaveAs", xls); }),
              ErrorCode::Exception);
    EXPECT_FALSE(fs::exists(xls));
    const std::string path = dir_.file("streamed.xlsx");
    app_.getObject("ActiveWorkbook").callFunction("SaveAs", path);
    EXPECT_EQ(errorOf([&] { sheet.getObject("Cells", 4, 1).set("Value", "d"); }),
              ErrorCode::Exception);
    EXPECT_TRUE(
        python(path,
               "import sys, openpyxl\n"
               "s = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
               "got = [[c.value for c in r] for r in s.iter_rows()]\n"
               "sys.exit(0 if got == [[None, None], [\"a\", \"b\"], [\"c\", None]] else 1)\n"));
    app_.callFunction("Quit");
}

TEST_F(XlsxServerTest, ACellTakesTextInUtf8OrUtf16UpTo32767Units) {
    const Object sheet = addWorkbook(51);
    const auto repeat = [](std::string_view unit, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        automation::Variant value;
        std::u16string readBack;  // empty: refused
    };
    const std::string emoji = "\xf0\x9f\x98\x80";  // two units
    const Case cases[] = {
        {"UTF-8", automation::Variant::fromText("T\xc3\xb6r", "UTF-8"), u"Tör"},
        {"UTF-8, a bad byte", automation::Variant::fromText("a\xff", "UTF-8"), u"a\uFFFD"},
        {"UTF-16", automation::Variant(u"T\u00f6r"), u"Tör"},
        {"a NUL", automation::Variant::fromText(std::string("x\0y", 3), "UTF-8"), u"x\uFFFDy"},
        {"32767 units of UTF-8", automation::Variant::fromText(repeat(emoji, 16383) + "x", "UTF-8"),
         automation::widen(repeat(emoji, 16383) + "x", "UTF-8")},
        {"32768 units of UTF-8", automation::Variant::fromText(repeat(emoji, 16384), "UTF-8"), u""},
        {"32768 units of UTF-16", automation::Variant(std::u16string(32768, u'x')), u""},
    };
    for (const Case& c : cases) {
        const Object cell = sheet.getObject("Cells", 2, 1);
        if (c.readBack.empty()) {
            EXPECT_EQ(errorOf([&] { cell.set("Value", c.value); }), ErrorCode::Exception) << c.what;
        } else {
            cell.set("Value", c.value);
            EXPECT_EQ(cell.get("Value").toString(), c.readBack) << c.what;
        }
    }
    app_.callFunction("Quit");
}

TEST_F(XlsxServerTest, SaveAsToAFolderThatIsNotThereFailsAndLeavesNothing) {
    const Object sheet = addWorkbook(51);
    sheet.getObject("Cells", 1, 1).set("Value", "a");
    const std::string path = dir_.file("missing/out.xlsx");
    EXPECT_EQ(errorOf([&] { app_.getObject("ActiveWorkbook").callFunction("SaveAs", path); }),
              ErrorCode::Exception);
    EXPECT_FALSE(fs::exists(dir_.file("missing")));
}

// A workbook is written as its values arrive, in the form of the format it was made for, and
// is stored in that format only; neither kind starts an office.
TEST_F(XlsxServerTest, WorkbookIsStoredOnlyInTheFormatItWasMadeFor) {
    struct Case {
        int format;
        const char* wrongName;
        const char* rightName;
    };
    for (const Case& c : {Case{56, "made-for-xls.xlsx", "made-for-xls.xls"},
                          Case{51, "made-for-xlsx.xls", "made-for-xlsx.xlsx"}}) {
        const Object sheet = addWorkbook(c.format);
        sheet.getObject("Cells", 1, 1).set("Value", "a");
        const Object book = app_.getObject("ActiveWorkbook");
        EXPECT_EQ(errorOf([&] { book.callFunction("SaveAs", dir_.file(c.wrongName)); }),
                  ErrorCode::Exception)
            << c.format;
        EXPECT_FALSE(fs::exists(dir_.file(c.wrongName)));
        book.callFunction("SaveAs", dir_.file(c.rightName));
        EXPECT_TRUE(fs::is_regular_file(dir_.file(c.rightName)));
    }
    app_.callFunction("Quit");
}

}  // namespace
}  // namespace nendaro
