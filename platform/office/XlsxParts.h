#pragma once
// The XML parts of an .xlsx workbook as this server writes them: the package's content types
// and relationships, the workbook with its sheets' names, the document properties, the
// styles, and each worksheet's head, rows and tail. They follow the schema's sequences
// element by element, and take the form libxlsxwriter gives the same workbook (attribute
// order, numbers, widths), so that every reader that took its workbooks takes these.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace nendaro::office::xlsx {

// A cell format as the file shows it (UTF-8): font name and size (empty, 0: the default
// font's), number format code (empty: General), and a solid fill's RGB colour.
struct CellStyle {
    std::string fontName;
    double fontSize = 0;
    std::string code;
    std::optional<std::uint32_t> fill;
    friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

// The workbook's cell formats (cellXfs) with the fonts, number formats and fills they use,
// each numbered in the order of first use, as a reader counts them.
class Styles {
public:
    // The index (s="...") of style, numbered when first used; the default style is 0.
    std::uint32_t indexOf(const CellStyle& style);
    // The styles part.
    std::string xml() const;

private:
    struct Xf {
        std::uint32_t numFmt, font, fill;
    };
    std::vector<CellStyle> styles_{CellStyle{"", 11, "", std::nullopt}};  // by index
    std::vector<Xf> xfs_{Xf{0, 0, 0}};
    // Past the default one: the name given (none: the default font's) and size.
    std::vector<std::pair<std::string, double>> fonts_;
    std::vector<std::string> codes_;    // numFmtId 164 up
    std::vector<std::uint32_t> fills_;  // fillId 2 up
};

// A run of columns: first..last (from 0), width in characters (nullopt: the default) and
// style index (0: none).
struct ColumnSpan {
    std::uint32_t first, last;
    std::optional<double> width;
    std::uint32_t style;
};

// The cells a sheet's rows reach, for its dimension: rows that were given a height count,
// columns only with a cell.
struct SheetExtent {
    std::uint32_t firstRow = UINT32_MAX, lastRow = 0;
    std::uint32_t firstColumn = UINT32_MAX, lastColumn = 0;
    void addRow(std::uint32_t row) {
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
    }
    void addCell(std::uint32_t row, std::uint32_t column) {
        addRow(row);
        firstColumn = std::min(firstColumn, column);
        lastColumn = std::max(lastColumn, column);
    }
};

// A worksheet's XML up to its first row, and after its last (withRows: whether it has any).
std::string sheetHead(const SheetExtent& extent, std::span<const ColumnSpan> columns, bool selected,
                      bool withRows);
std::string sheetTail(bool withRows);

// Appends a worksheet's rows and cells to out.
class RowWriter {
public:
    explicit RowWriter(std::string& out) : out_(out) {}
    // Starts row (from 0) with its height (nullopt: none set; 0: hidden) and style index.
    void begin(std::uint32_t row, std::optional<double> height, std::uint32_t style);
    void text(std::uint32_t column, std::uint32_t style, std::string_view utf8);
    void number(std::uint32_t column, std::uint32_t style, double value);
    // Ends the row begun.
    void end();

private:
    void cellStart(std::uint32_t column, std::uint32_t style);
    std::string& out_;
    std::uint32_t row_ = 0;
    bool empty_ = true;
    std::string rowDigits_;
};

// The package's other parts, for sheets named so.
std::string contentTypes(std::size_t sheets);
std::string rootRelationships();
std::string workbookRelationships(std::size_t sheets);
std::string workbook(std::span<const std::string> sheetNames);
std::string appProperties(std::span<const std::string> sheetNames);
std::string coreProperties(std::time_t created);

// Helpers shared with the tests: the A1 name of a cell, a number as the file writes it, and a
// width in characters as the file keeps it.
std::string cellName(std::uint32_t row, std::uint32_t column);
std::string numberText(double value);
double storedWidth(double characters);

}  // namespace nendaro::office::xlsx
