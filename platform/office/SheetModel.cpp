#include "platform/office/SheetModel.h"

#include <algorithm>
#include <array>

namespace nendaro::office {

void SheetModel::setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    if (!cells_.empty()) {
        const Cell& last = cells_.back();
        if (row < last.row || (row == last.row && column <= last.column)) sorted_ = false;
    }
    cells_.push_back(Cell{row, column, static_cast<std::uint32_t>(text_.size()),
                          static_cast<std::uint32_t>(text.size())});
    text_.append(text);
    usedRows_ = std::max(usedRows_, row + 1);
    usedColumns_ = std::max(usedColumns_, column + 1);
}

std::u16string SheetModel::value(std::uint32_t row, std::uint32_t column) const {
    for (auto it = cells_.rbegin(); it != cells_.rend(); ++it) {
        if (it->row == row && it->column == column) return text_.substr(it->offset, it->length);
    }
    return {};
}

void SheetModel::sortCells() {
    if (sorted_) return;
    // Stable, so that the values of one cell stay in the order they were set.
    std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    sorted_ = true;
}

void SheetModel::setColumnWidth(std::uint32_t first, std::uint32_t last, double characters) {
    for (std::uint32_t c = first; c <= last && c < columns_; ++c) columnWidths_[c] = characters;
}

std::uint32_t SheetModel::laidOutColumns(std::uint32_t used) const {
    for (std::uint32_t c = columns_; c-- > used;)
        if (columnWidth(c)) return c + 1;
    return used;
}

std::optional<double> SheetModel::columnWidth(std::uint32_t column) const {
    if (column >= columns_ || columnWidths_[column] < 0) return std::nullopt;
    return columnWidths_[column];
}

void SheetModel::setRowHeight(std::uint32_t first, std::uint32_t last, double points) {
    last = std::min(last, rows_ - 1);
    if (rowHeights_.size() <= last) rowHeights_.resize(last + 1, -1.0f);
    std::fill(rowHeights_.begin() + first, rowHeights_.begin() + last + 1,
              static_cast<float>(points));
}

std::optional<double> SheetModel::rowHeight(std::uint32_t row) const {
    if (row >= rowHeights_.size() || rowHeights_[row] < 0) return std::nullopt;
    return rowHeights_[row];
}

void SheetModel::setFormat(const CellRect& range, CellFormat format, double number) {
    addFormat(FormatChange{range, format, number, {}});
}

void SheetModel::setFormat(const CellRect& range, CellFormat format, std::u16string_view text) {
    addFormat(FormatChange{range, format, 0, std::u16string(text)});
}

void SheetModel::addFormat(FormatChange change) {
    // Widening the latest change of this format is safe: no later change of the format can
    // have overridden any of its cells, so the result is the same as applying both.
    for (auto it = formats_.rbegin(); it != formats_.rend(); ++it) {
        if (it->format != change.format) continue;
        if (it->number != change.number || it->text != change.text) break;
        CellRect& r = it->range;
        const CellRect& n = change.range;
        if (n.firstRow == r.firstRow && n.lastRow == r.lastRow &&
            n.firstColumn == r.lastColumn + 1) {
            r.lastColumn = n.lastColumn;
            return;
        }
        if (n.firstColumn == r.firstColumn && n.lastColumn == r.lastColumn &&
            n.firstRow == r.lastRow + 1) {
            r.lastRow = n.lastRow;
            return;
        }
        if (n.firstRow >= r.firstRow && n.lastRow <= r.lastRow && n.firstColumn >= r.firstColumn &&
            n.lastColumn <= r.lastColumn)
            return;  // already covered with this value
        break;
    }
    formats_.push_back(std::move(change));
}

const FormatChange* SheetModel::formatAt(std::uint32_t row, std::uint32_t column,
                                         CellFormat format) const {
    for (auto it = formats_.rbegin(); it != formats_.rend(); ++it) {
        const CellRect& r = it->range;
        if (it->format == format && row >= r.firstRow && row <= r.lastRow &&
            column >= r.firstColumn && column <= r.lastColumn)
            return &*it;
    }
    return nullptr;
}

CellLook SheetModel::lookAt(std::uint32_t row, std::uint32_t column) const {
    const auto text = [&](CellFormat f) {
        const FormatChange* c = formatAt(row, column, f);
        return c ? c->text : std::u16string();
    };
    const auto number = [&](CellFormat f, double none) {
        const FormatChange* c = formatAt(row, column, f);
        return c ? c->number : none;
    };
    CellLook look{text(CellFormat::FontName), number(CellFormat::FontSize, 0),
                  text(CellFormat::NumberFormat)};
    // A fill shows when the interior has a colour of the palette and a pattern; setting a
    // colour alone makes the fill solid, as in the spreadsheet program.
    const int color = static_cast<int>(number(CellFormat::InteriorColor, kColorNone));
    const int pattern = static_cast<int>(
        number(CellFormat::InteriorPattern, paletteColor(color) ? kPatternSolid : kPatternNone));
    if (paletteColor(color) && pattern != kPatternNone) {
        look.fillColor = color;
        look.fillPattern = pattern;
        look.fillPatternColor =
            static_cast<int>(number(CellFormat::InteriorPatternColor, kColorAutomatic));
    }
    return look;
}

std::optional<std::uint32_t> paletteColor(int colorIndex) {
    static constexpr std::array<std::uint32_t, 56> kPalette = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
        0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
        0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
        0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
        0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
    };
    if (colorIndex < 1 || colorIndex > 56) return std::nullopt;
    return kPalette[colorIndex - 1];
}

}  // namespace nendaro::office
