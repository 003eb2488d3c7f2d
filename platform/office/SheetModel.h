#pragma once
// A worksheet recorded in memory: cell values, column widths, row heights and formatting of
// cell ranges, in the units a spreadsheet program's automation model uses. The server's
// workbooks keep their layout and formats here and pass their values on to their writers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/office/WorkbookFormats.h"

namespace nendaro::office {

// A rectangle of cells, 0-based, bounds included.
struct CellRect {
    std::uint32_t firstRow = 0;
    std::uint32_t firstColumn = 0;
    std::uint32_t lastRow = 0;
    std::uint32_t lastColumn = 0;

    // Number of rows covered.
    std::uint32_t rows() const noexcept { return lastRow - firstRow + 1; }
    // Number of columns covered.
    std::uint32_t columns() const noexcept { return lastColumn - firstColumn + 1; }
    friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Formatting that can be set on a range of cells.
enum class CellFormat {
    FontName,              // text: face name
    FontSize,              // number: points
    NumberFormat,          // text: format code, "@" for text
    InteriorColor,         // number: palette index 1-56, or kColorNone / kColorAutomatic
    InteriorPattern,       // number: kPatternSolid, kPatternNone, ...
    InteriorPatternColor,  // number: palette index, or kColorAutomatic
};

// One formatting change, applied to its range in the order recorded.
struct FormatChange {
    CellRect range;
    CellFormat format;
    double number = 0;
    std::u16string text;
};

// A cell value as the office will receive it.
struct CellValue {
    std::uint32_t row;
    std::uint32_t column;
    std::u16string_view text;
};

// How a cell looks, as its formatting changes leave it: the values of the automation model,
// empty or 0 where nothing was set.
struct CellLook {
    std::u16string fontName;
    double fontSize = 0;  // points
    std::u16string numberFormat;
    // The interior's fill, all three 0 when the cell shows none.
    int fillColor = 0;  // palette index 1-56
    int fillPattern = 0;
    int fillPatternColor = 0;  // palette index, or kColorAutomatic
};

class SheetModel {
public:
    // A sheet of rows x columns cells (by default an Excel 97 one); a cell beyond them does
    // not exist.
    explicit SheetModel(std::uint32_t rows = kXlsLimits.rows,
                        std::uint32_t columns = kXlsLimits.columns)
        : rows_(rows), columns_(columns), columnWidths_(columns, -1) {}

    std::uint32_t rows() const noexcept { return rows_; }
    std::uint32_t columns() const noexcept { return columns_; }
    // The whole sheet.
    CellRect allCells() const noexcept { return CellRect{0, 0, rows_ - 1, columns_ - 1}; }

    // Sets the text of one cell; empty text clears it. Later values replace earlier ones.
    void setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text);
    // The text of one cell, empty when unset. Meant for occasional reads: it searches.
    std::u16string value(std::uint32_t row, std::uint32_t column) const;
    // The first row and column past every cell with a value (0, 0 when there is none).
    std::uint32_t usedRows() const noexcept { return usedRows_; }
    std::uint32_t usedColumns() const noexcept { return usedColumns_; }

    // Calls visit(CellValue) for the final value of every cell, row by row and left to
    // right within a row. Sorts the recording first unless it already is in that order.
    template <typename Visit>
    void forEachValue(Visit&& visit);

    // Sets the width of columns first..last, in characters of the default font.
    void setColumnWidth(std::uint32_t first, std::uint32_t last, double characters);
    // Width of a column in characters, if it was set.
    std::optional<double> columnWidth(std::uint32_t column) const;
    // The first column past those below used (the columns with values) and those given a
    // width: the columns a writer lays out.
    std::uint32_t laidOutColumns(std::uint32_t used) const;
    // Sets the height of rows first..last, in points.
    void setRowHeight(std::uint32_t first, std::uint32_t last, double points);
    // Height of a row in points, if it was set.
    std::optional<double> rowHeight(std::uint32_t row) const;
    // Number of rows that may carry a height (all rows past it have none).
    std::uint32_t rowHeightExtent() const noexcept {
        return static_cast<std::uint32_t>(rowHeights_.size());
    }

    // Records a formatting change of range. A change that continues the latest change of the
    // same format and value (the next cells of a row or a column) widens it instead, so a
    // header formatted cell by cell becomes one change.
    void setFormat(const CellRect& range, CellFormat format, double number);
    void setFormat(const CellRect& range, CellFormat format, std::u16string_view text);
    // The formatting changes in the order they apply.
    const std::vector<FormatChange>& formatChanges() const noexcept { return formats_; }
    // The latest value set for format on a range covering cell (row, column), if any.
    const FormatChange* formatAt(std::uint32_t row, std::uint32_t column, CellFormat format) const;
    // The look of cell (row, column) once every formatting change covering it applies.
    CellLook lookAt(std::uint32_t row, std::uint32_t column) const;

private:
    struct Cell {
        std::uint32_t row;
        std::uint32_t column;
        std::uint32_t offset;  // into text_
        std::uint32_t length;
    };

    void addFormat(FormatChange change);
    void sortCells();

    std::uint32_t rows_;
    std::uint32_t columns_;
    std::vector<Cell> cells_;  // in the order recorded until sorted
    std::u16string text_;      // every value recorded, end to end
    bool sorted_ = true;
    std::uint32_t usedRows_ = 0;
    std::uint32_t usedColumns_ = 0;

    std::vector<double> columnWidths_;  // -1: not set
    std::vector<float> rowHeights_;     // -1: not set
    std::vector<FormatChange> formats_;
};

template <typename Visit>
void SheetModel::forEachValue(Visit&& visit) {
    sortCells();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell& c = cells_[i];
        // Only the last value of a cell counts; sorting kept values of a cell in order.
        if (i + 1 < cells_.size() && cells_[i + 1].row == c.row && cells_[i + 1].column == c.column)
            continue;
        if (c.length == 0) continue;
        visit(CellValue{c.row, c.column, std::u16string_view(text_).substr(c.offset, c.length)});
    }
}

// Excel's default 56-colour palette: RGB (0xRRGGBB) of colour index 1-56, or nullopt.
std::optional<std::uint32_t> paletteColor(int colorIndex);

// Special colour and pattern values of the automation model.
constexpr int kColorNone = -4142;       // no interior colour
constexpr int kColorAutomatic = -4105;  // the automatic colour
constexpr int kPatternSolid = 1;
constexpr int kPatternNone = -4142;

}  // namespace nendaro::office
