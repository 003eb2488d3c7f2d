// Our .xlsx encoder's parts against libxlsxwriter's for the same tables: both encoders run
// behind the same workbook engine (libxlsxwriter's as the server drove it before it had an
// encoder of its own), and compare_xlsx_parts.py compares every XML part element by element.
// Then a workbook whose sheet spans many compressed pieces, read back by openpyxl,
// LibreOffice and Gnumeric.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/office/Deflate.h"
#include "platform/office/SheetModel.h"
#include "platform/office/WorkbookEngine.h"
#include "platform/office/WorkbookFormats.h"
#include "platform/office/XlsxParts.h"
#include "platform/office/XlsxWorkbook.h"
#include "platform/office/ZipWriter.h"
#include "platform/text/Text.h"
#include "tests/support/TestSupport.h"

#ifdef NENDARO_WITH_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace nendaro::office {
namespace {

#ifdef NENDARO_WITH_XLSXWRITER
// The engine's rows handed to libxlsxwriter (constant memory, inline strings), call for call
// as the server's .xlsx workbooks were written with it.
class LibxlsxwriterEncoder final : public SheetEncoder<std::string> {
public:
    using Sheet = EngineSheet<std::string>;

    // The path is taken here because libxlsxwriter wants the file name when the workbook is made;
    // save gets a name too but does not use it.
    explicit LibxlsxwriterEncoder(const std::string& path) {
        lxw_workbook_options options{};
        // In constant memory a row is flushed once a later one begins, so rows must come in
        // ascending order, each complete before the next.
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(path.c_str(), &options);
        sheet_ = workbook_add_worksheet(book_, nullptr);
    }
    ~LibxlsxwriterEncoder() override {
        // Set only while the workbook has not been closed, as when a test ends before save; this
        // frees the memory without writing the package.
        if (book_) lxw_workbook_free(book_);
    }

    // Gives the number by which the engine's cells, rows and columns name a format: 0 for a key
    // that asks for nothing, else the format's place in formats_ counted from 1. The first format
    // made is thus number 1 at formats_[0], which format() undoes.
    std::uint32_t addFormat(const FormatKey& key) override {
        const auto& [font, size, code, fillColor, fillPattern, patternColor] = key;
        // A fill counts by its colour alone: a key with just a pattern still gives 0.
        if (font.empty() && size <= 0 && code.empty() && !fillColor) return 0;
        lxw_format* format = workbook_add_format(book_);
        if (!font.empty()) format_set_font_name(format, text::toUtf8(font).c_str());
        if (size > 0) format_set_font_size(format, size);
        if (!code.empty()) format_set_num_format(format, text::toUtf8(code).c_str());
        // Whatever the key's pattern, a fill is written as solid, so cases with a fill set
        // kPatternSolid to get the same from both encoders. The colour must be one paletteColor
        // knows, as its result is dereferenced directly.
        if (fillColor) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, *paletteColor(fillColor));
        }
        formats_.push_back(format);
        return static_cast<std::uint32_t>(formats_.size());
    }
    // Nothing to add: the constructor has already made the one worksheet this encoder writes to.
    void addSheet(Sheet&) override {}
    // The row's own format is that of the sheet's last column, since it stands for the cells to
    // the right of those written. The converter's header fill ends with the table's columns and so
    // stays out of it; a format set up to l.columns() - 1 gets in.
    void passHeight(Sheet& sheet, std::uint32_t row, double height) override {
        worksheet_set_row(sheet_, row, height,
                          format(sheet.formatAt(row, sheet.layout().columns() - 1)));
    }
    void passRow(Sheet& sheet, Sheet::Row& row) override {
        // Height and cells of a row go together, before any later row flushes it.
        if (row.height) passHeight(sheet, row.index, *row.height);
        for (Sheet::Cell& cell : row.cells) {
            lxw_format* f = format(row.format(cell));
            const auto column = static_cast<lxw_col_t>(cell.column);
            if (cell.isNumber)
                worksheet_write_number(sheet_, row.index, column, cell.number, f);
            else
                worksheet_write_string(sheet_, row.index, column, cell.text.c_str(), f);
        }
    }
    // Columns may come after all the rows: in constant memory the rows wait in a temporary file,
    // and the sheet's XML is put together on closing. A run that has a format but no width gets
    // libxlsxwriter's default width, as worksheet_set_column always wants one.
    void save(const Sheets& sheets, const std::string&) override {
        for (const ColumnRun& run : sheets.front()->columnRuns(sheets.front()->columnsSet()))
            worksheet_set_column(sheet_, static_cast<lxw_col_t>(run.first),
                                 static_cast<lxw_col_t>(run.last),
                                 run.width.value_or(LXW_DEF_COL_WIDTH), format(run.format));
        ASSERT_EQ(workbook_close(book_), LXW_NO_ERROR);
        // workbook_close has freed the workbook, so the destructor must not free it again.
        book_ = nullptr;
    }

private:
    // Turns a number from addFormat back into its format: 0 is nullptr, libxlsxwriter's default
    // format, and 1 is formats_[0].
    lxw_format* format(std::uint32_t n) { return n ? formats_[n - 1] : nullptr; }
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    // The workbook owns these formats; the pointers end with it.
    std::vector<lxw_format*> formats_;
};

class LibxlsxwriterWorkbook final : public WorkbookEngine<std::string> {
public:
    // The path goes to the encoder at once, so the file name must be known before the first value,
    // unlike XlsxWorkbook, which is told it on saving.
    LibxlsxwriterWorkbook(const SheetModel& layout, const std::string& path)
        : WorkbookEngine(layout, std::make_unique<LibxlsxwriterEncoder>(path)) {}
};
#endif

// A table of a case: its layout (formatting, widths, heights) set first, then its values.
struct Table {
    std::function<void(SheetModel&)> layout;
    // Run twice, once for each encoder's workbook, so it must make the same calls each time.
    std::function<void(StreamedWorkbook&)> values;
};

// The formatting the converter gives a table: text format and a font everywhere, a grey
// header 20 points high, data rows 16, columns as wide as given.
void converterLayout(SheetModel& layout, std::uint32_t rows, std::uint32_t columns) {
    // Formats cover the whole sheet, not just the table, so they also show in the column and row
    // formats. Rectangles are first row, first column, last row, last column, all inclusive and
    // counted from 0; rows and columns must be at least 1, or columns - 1 wraps around.
    layout.setFormat(layout.allCells(), CellFormat::NumberFormat, u"@");
    layout.setFormat(layout.allCells(), CellFormat::FontName, u"MS Sans Serif");
    layout.setFormat(layout.allCells(), CellFormat::FontSize, 9);
    layout.setFormat(CellRect{0, 0, 0, columns - 1}, CellFormat::InteriorColor, 15);
    layout.setFormat(CellRect{0, 0, 0, columns - 1}, CellFormat::InteriorPattern, kPatternSolid);
    layout.setRowHeight(0, 0, 20);
    // A table of a header alone has no data rows, and 1 to rows - 1 would run backwards.
    if (rows > 1) layout.setRowHeight(1, rows - 1, 16);
    layout.setColumnWidth(0, columns - 1, 20);
}

class XlsxParts : public ::testing::Test {
protected:
    test::TempDir dir_;
};

// Each case fills one SheetModel, then plays the same values into both workbooks over it, so a
// difference in the parts comes from the encoders and not from the input.
TEST_F(XlsxParts, EveryPartAsLibxlsxwriterWritesIt) {
#ifndef NENDARO_WITH_XLSXWRITER
    GTEST_SKIP() << "libxlsxwriter is not installed";
#else
    struct Case {
        const char* name;
        Table table;
    };
    // Makes a values function that puts each text at its place in the lists. Rows may be of
    // unequal length: a cell left out is never set, while "" sets an empty text. The rows are
    // captured by value because the function outlives the argument.
    const auto texts = [](std::vector<std::vector<std::string> > rows) {
        return [rows](StreamedWorkbook& book) {
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t c = 0; c < rows[r].size(); ++c)
                    book.setUtf8Value(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c),
                                      rows[r][c]);
        };
    };
    const Case cases[] = {
        {"the converter's table",
         {[](SheetModel& l) { converterLayout(l, 3, 3); },
          texts({{"id", "name", "note"}, {"0123", "=1+1", "x"}, {"007"}})}},
        {"texts to escape and keep",
         {[](SheetModel& l) { converterLayout(l, 2, 8); },
          texts({{"a & b", "<tag>", "\"quoted\" 'too'", " lead", "trail ", "tab\there", "x\ry",
                  "lines\none\n"},
                 {"\xc3\x84pfel \xf0\x9d\x84\x9e", "\t", "_x0041_", "\x01", "]]>", "a\r", "\rb",
                  "\xEF\xBF\xBF"}})}},
        {"numbers and their formats",
         {[](SheetModel& l) {
              // The whole of column 1, so its format reaches the cells through the layout, while
              // column 2 gets its formats cell by cell.
              l.setFormat(CellRect{0, 1, l.rows() - 1, 1}, CellFormat::NumberFormat, u"0.00");
          },
          [](StreamedWorkbook& book) {
              // Values whose printed form depends on the digits and exponent chosen: negative
              // zero, very large and very small ones, and 0.1 + 0.2, which is 0.30000000000000004
              // in full.
              const double numbers[] = {0,         -0.0,      1.5,     1e20,
                                        1e-7,      0.1 + 0.2, 1.0 / 3, 123456789012345678.0,
                                        -2.5e-300, 44927};
              std::uint32_t r = 0;
              for (const double n : numbers) {
                  book.setNumber(r, 0, n);
                  book.setNumber(r, 1, n);
                  book.setNumber(r, 2, n);
                  // Set after the value, while the row is still being filled. Odd rows get the
                  // date format, so 44927 in row 9 has it.
                  book.setCellNumberFormat(r, 2, r % 2 ? u"yyyy-mm-dd" : u"#,##0.000");
                  ++r;
              }
              // r is now 10, the row below the numbers: a text must stay a text under a number
              // format.
              book.setUtf8Value(r, 1, "text in a number column");
          }}},
        {"heights, hidden rows and rows of heights alone",
         {[](SheetModel& l) {
              // The default height in libxlsxwriter, set explicitly.
              l.setRowHeight(0, 0, 15);
              // Height 0 hides a row; row 2 has a text and row 3 has no cells.
              l.setRowHeight(2, 3, 0);
              l.setRowHeight(5, 5, 12.75);
              // Past the last row with cells, so the height has to be passed on without any.
              l.setRowHeight(9, 9, 409);
              // Up to the last column, so that passHeight finds it as the format of the row.
              l.setFormat(CellRect{5, 0, 5, l.columns() - 1}, CellFormat::NumberFormat, u"@");
          },
          texts({{"a"}, {}, {"hidden"}, {}, {}, {"", "b"}})}},
        {"widths and column runs",
         {[](SheetModel& l) {
              l.setColumnWidth(0, 0, 0.5);
              l.setColumnWidth(1, 1, 0);
              l.setColumnWidth(2, 4, 255);
              l.setColumnWidth(5, 5, 8.43);
              l.setColumnWidth(7, 7, 1);
              // Formats and widths overlap so that column runs must split: 2 has width 255 alone,
              // 3 and 4 have it with the format, 5 has 8.43 with the format, and 6 has the format
              // but no width.
              l.setFormat(CellRect{0, 3, l.rows() - 1, 6}, CellFormat::NumberFormat, u"@");
          },
          texts({{"a", "b", "c", "d", "e", "f", "g", "h", "i"}})}},
        {"fonts, fills and formats in parts of the sheet",
         {[](SheetModel& l) {
              l.setFormat(CellRect{0, 0, 0, 0}, CellFormat::FontSize, 14);
              l.setFormat(CellRect{0, 1, 0, 1}, CellFormat::FontName, u"Liberation Sans");
              l.setFormat(CellRect{1, 0, 1, 2}, CellFormat::InteriorColor, 6);
              l.setFormat(CellRect{1, 0, 1, 2}, CellFormat::InteriorPattern, kPatternSolid);
              // This name and the number format below hold quotes and markup characters, which
              // must be escaped in the attributes of styles.xml.
              l.setFormat(CellRect{2, 0, 2, 0}, CellFormat::FontName, u"A&B \"c\"");
              l.setFormat(CellRect{2, 1, 2, 1}, CellFormat::NumberFormat, u"\"x\"<0>");
          },
          texts({{"big", "face", "plain"}, {"yellow", "", "yellow"}, {"odd", "coded"}})}},
        {"the default font named",
         {[](SheetModel& l) {
              // Calibri and 11 points are what a cell has anyway, but the key is not empty, so
              // addFormat makes a format for each instead of returning 0.
              l.setFormat(CellRect{0, 0, 0, 0}, CellFormat::FontName, u"Calibri");
              l.setFormat(CellRect{0, 1, 0, 1}, CellFormat::FontSize, 11);
          },
          texts({{"named", "sized"}})}},
        {"one cell far out",
         {[](SheetModel&) {},
          [](StreamedWorkbook& book) { book.setUtf8Value(1048575, 16383, "corner"); }}},
        {"no cells at all", {[](SheetModel&) {}, [](StreamedWorkbook&) {}}},
        {"rows of heights without cells",
         {[](SheetModel& l) { l.setRowHeight(3, 4, 30); }, [](StreamedWorkbook&) {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = dir_.file("ours.xlsx"), theirs = dir_.file("theirs.xlsx");
        // As large as the format allows, so l.rows() - 1 and l.columns() - 1 in the cases are the
        // sheet's last row and column, and the corner cell fits.
        SheetModel layout(kXlsxLimits.rows, kXlsxLimits.columns);
        c.table.layout(layout);
        {
            XlsxWorkbook book(layout);
            c.table.values(book);
            book.save(ours);
        }
        {
            LibxlsxwriterWorkbook book(layout, theirs);
            c.table.values(book);
            book.save(theirs);
        }
        const std::string command =
            "/usr/bin/python3 '" NENDARO_COMPARE_XLSX_PARTS "' '" + ours + "' '" + theirs + "'";
        // 0 only if the shell found Python and the script succeeded, so a missing interpreter
        // fails the test too. A failed case does not stop the others.
        EXPECT_EQ(std::system(command.c_str()), 0) << c.name;
    }
#endif
}

// A workbook of several sheets: each its own part, the first one selected, all of them named in
// the workbook, its relationships, content types and properties. Put together from the parts
// as the encoder puts them, against libxlsxwriter's workbook of three empty sheets.
TEST_F(XlsxParts, SeveralSheetsAsLibxlsxwriterWritesThem) {
#ifndef NENDARO_WITH_XLSXWRITER
    GTEST_SKIP() << "libxlsxwriter is not installed";
#else
    const std::string theirs = dir_.file("theirs.xlsx"), ours = dir_.file("ours.xlsx");
    lxw_workbook* book = workbook_new(theirs.c_str());
    // Without a name, libxlsxwriter numbers the sheets Sheet1, Sheet2 and Sheet3, the names given
    // to our parts below.
    for (int i = 0; i < 3; ++i) workbook_add_worksheet(book, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    const std::vector<std::string> names = {"Sheet1", "Sheet2", "Sheet3"};
    std::vector<std::pair<std::string, std::string> > parts = {
        {"[Content_Types].xml", xlsx::contentTypes(3)},
        {"_rels/.rels", xlsx::rootRelationships()},
        {"docProps/app.xml", xlsx::appProperties(names)},
        {"docProps/core.xml", xlsx::coreProperties(0)},
        {"xl/workbook.xml", xlsx::workbook(names)},
        {"xl/_rels/workbook.xml.rels", xlsx::workbookRelationships(3)},
        {"xl/styles.xml", xlsx::Styles().xml()},
    };
    // Part names count from 1, and only the first sheet is passed as selected.
    for (std::size_t i = 0; i < 3; ++i)
        parts.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                         xlsx::sheetHead({}, {}, i == 0, false) + xlsx::sheetTail(false)});
    std::string zipped;
    ZipWriter zip([&zipped](std::string_view bytes) { zipped.append(bytes); });
    PieceCompressor compressor(1);
    for (const auto& [name, xml] : parts) {
        const std::string data = compressor.compressWhole(xml);
        // The checksum and first size are those of the XML, the second size that of the compressed
        // data. All are given before the data, so each part is compressed whole first.
        zip.begin(ZipMember{name, crc32Of(0, xml), xml.size(), data.size()});
        zip.data(data);
    }
    // Writes the directory at the end of the zip, without which readers find no member.
    zip.finish();
    test::writeFile(ours, zipped);
    const std::string command =
        "/usr/bin/python3 '" NENDARO_COMPARE_XLSX_PARTS "' '" + ours + "' '" + theirs + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
#endif
}

// A sheet whose XML spans many compressed pieces, its rows cut between pieces anywhere, and
// the package put together: every reader opens it and sees every text.
TEST_F(XlsxParts, ASheetOfManyPiecesReadsBackInEveryReader) {
    SheetModel layout(kXlsxLimits.rows, kXlsxLimits.columns);
    converterLayout(layout, 4000, 5);
    // The same texts as JSON for the readers' script, built along with the workbook. They go in
    // unescaped, so no value may hold a quote, a backslash or a control character.
    std::string json = "[";
    {
        XlsxWorkbook book(layout);
        for (std::uint32_t r = 0; r < 4000; ++r) {
            json += r ? ",[" : "[";
            for (std::uint32_t c = 0; c < 5; ++c) {
                std::string value = "r" + std::to_string(r) + "c" + std::to_string(c);
                // Lengths vary with the row, so piece ends fall at changing places: row 10, column
                // 4 gives "r10c4 & <more> " and ten x. In row 0 no x follows, and the space at the
                // end must survive.
                if ((r + c) % 7 == 0) value += " & <more> " + std::string(r % 50, 'x');
                // Characters of two and three bytes in front, as in row 3, column 1, where 3 * 1
                // leaves 3; a cut between pieces may fall inside one.
                if ((r * c) % 11 == 3) value = "\xc3\xa4\xe4\xb8\xad " + value;
                book.setUtf8Value(r, c, value);
                json += (c ? ",\"" : "\"") + value + "\"";
            }
            json += "]";
        }
        json += "]";
        book.save(dir_.file("many.xlsx"));
    }
    test::writeFile(dir_.file("many.json"), json);
    const std::string command = "/usr/bin/python3 '" NENDARO_XLSX_TEXTS "' '" +
                                dir_.file("many.xlsx") + "' '" + dir_.file("many.json") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace nendaro::office
