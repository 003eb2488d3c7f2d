#include "platform/office/XlsWorkbook.h"

#include <memory>
#include <vector>

#include "platform/office/BiffCells.h"
#include "platform/office/BiffStringTable.h"
#include "platform/office/BiffStyles.h"
#include "platform/office/BiffWorkbook.h"
#include "platform/office/OfficeError.h"

namespace nendaro::office {
namespace {

// The BIFF8 encoder: the workbook's styles and string table, and each sheet's cell table.
class BiffEncoder final : public SheetEncoder<std::u16string> {
public:
    using Sheet = EngineSheet<std::u16string>;

    std::uint32_t addFormat(const FormatKey& key) override { return styles_.add(key); }

    void addSheet(Sheet& sheet) override {
        if (sheet.index() != cells_.size()) inconsistent("sheets added out of order");
        cells_.push_back(std::make_unique<biff::CellTable>());
    }

    void passHeight(Sheet& sheet, std::uint32_t row, double height) override {
        cells_[sheet.index()]->addHeight(row, height);
    }

    void passRow(Sheet& sheet, Sheet::Row& row) override {
        cells_[sheet.index()]->addRow(row, strings_);
    }

    void endRows(Sheet& sheet) override { cells_[sheet.index()]->endRows(); }

    void save(const Sheets& sheets, const std::string& path) override {
        try {
            strings_.endAdding();
        } catch (const OfficeError& e) {
            throw storingError(path, e);
        }
        // Column widths and formats: those in use and those given a width. Made before the
        // globals, which must hold the cell formats they name.
        std::vector<biff::SheetPart> parts;
        for (const auto& sheet : sheets) {
            biff::CellTable& cells = *cells_[sheet->index()];
            parts.push_back(
                biff::SheetPart{sheet->name(), &cells, sheet->columnRuns(cells.endCellColumn())});
        }
        biff::storeWorkbook(path, styles_, strings_, parts);
    }

private:
    biff::Styles styles_;
    biff::StringTable strings_;
    std::vector<std::unique_ptr<biff::CellTable>> cells_;
};

}  // namespace

XlsWorkbook::XlsWorkbook(const SheetModel& layout)
    : WorkbookEngine(layout, std::make_unique<BiffEncoder>()) {}

}  // namespace nendaro::office
