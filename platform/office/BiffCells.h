#pragma once
// The cell table of an Excel 97 sheet: its rows in blocks of 32, as Excel lays them out, each
// block its ROW records, their cells' records, and a DBCELL record that finds them. Finished
// blocks go to an unnamed temporary file, so the table's memory is one block whatever the
// size of the sheet; the sheet's INDEX record lists the blocks' DBCELL records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {
class CompoundFile;
class TemporaryFile;
}  // namespace nendaro::office

namespace nendaro::office::biff {

class StringTable;

class CellTable {
public:
    using Row = EngineSheet<std::u16string>::Row;
    using Cell = EngineSheet<std::u16string>::Cell;
    // Rows of a block.
    static constexpr std::size_t kBlockRows = 32;
    // Default row height (Arial 10), in twips.
    static constexpr std::uint16_t kDefaultRowHeight = 255;

    // Throws OfficeError when its temporary file cannot be made.
    CellTable();
    ~CellTable();
    CellTable(const CellTable&) = delete;
    CellTable& operator=(const CellTable&) = delete;

    // A row with no values, given a height.
    void addHeight(std::uint32_t row, double height);
    // A row passed on: the records of its cells, left to right (a LABELSST for each text, its
    // string added to strings; a NUMBER for each number; a BLANK or MULBLANK for each run of
    // formatted empty cells), and its ROW record when it has cells or a height.
    void addRow(Row& row, StringTable& strings);
    // Ends the last block and writes everything to the file. Throws OfficeError when the file
    // cannot be written.
    void endRows();

    // The size of the records, every block ended.
    std::uint64_t size() const noexcept;
    // Where the blocks' DBCELL records are among the records.
    const std::vector<std::uint64_t>& dbCells() const noexcept { return dbCells_; }
    // The rows with a ROW record, first..end - 1 (0, 0 for none).
    std::uint32_t firstRow() const noexcept { return anyRow_ ? firstRow_ : 0; }
    std::uint32_t endRow() const noexcept { return anyRow_ ? endRow_ : 0; }
    // The rows and columns with cell records, first..end - 1 (all 0 for none): the sheet's
    // dimensions.
    bool anyCell() const noexcept { return endCellRow_ > 0; }
    std::uint32_t firstCellRow() const noexcept { return anyCell() ? firstCellRow_ : 0; }
    std::uint32_t endCellRow() const noexcept { return endCellRow_; }
    std::uint16_t firstCellColumn() const noexcept { return anyCell() ? firstCellColumn_ : 0; }
    std::uint16_t endCellColumn() const noexcept { return endCellColumn_; }

    // Copies the records, read back from the file, into file. Throws OfficeError when they
    // cannot be read back, or the save is cancelled.
    void copyTo(CompoundFile& file);

private:
    // A row of the block being built.
    struct BlockRow {
        std::uint32_t row;
        std::uint16_t firstColumn;
        std::uint16_t endColumn;  // one past the last cell
        std::uint16_t height;     // twips
        std::uint16_t flags;
        std::uint32_t cellsAt;  // offset of its first cell record in blockCells_
    };

    void addRowRecord(std::uint32_t row, std::uint16_t firstColumn, std::uint16_t endColumn,
                      std::optional<double> height, std::uint32_t cellsAt);
    void flushBlock();

    std::unique_ptr<TemporaryFile> file_;  // the finished blocks
    std::vector<BlockRow> blockRows_;
    std::string blockCells_;
    std::string blockOut_;                     // scratch
    std::vector<std::uint16_t> blankFormats_;  // scratch
    std::vector<std::uint64_t> dbCells_;
    std::uint32_t firstRow_ = 0, endRow_ = 0;
    std::uint32_t firstCellRow_ = UINT32_MAX, endCellRow_ = 0;
    std::uint16_t firstCellColumn_ = UINT16_MAX, endCellColumn_ = 0;
    bool anyRow_ = false;
};

}  // namespace nendaro::office::biff
