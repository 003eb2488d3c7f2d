#include "platform/office/BiffCells.h"

#include <algorithm>
#include <cmath>

#include "platform/office/BiffRecords.h"
#include "platform/office/BiffStringTable.h"
#include "platform/office/BiffStyles.h"
#include "platform/office/CompoundFile.h"
#include "platform/office/OfficeError.h"
#include "platform/office/TemporaryFile.h"

namespace nendaro::office::biff {
namespace {

// The records are read back in pieces of this size.
constexpr std::size_t kReadSize = std::size_t{1} << 18;

}  // namespace

CellTable::CellTable()
    : file_(std::make_unique<TemporaryFile>(std::size_t{1} << 16, ".nendaro-xls-")) {}

CellTable::~CellTable() = default;

void CellTable::addHeight(std::uint32_t row, double height) {
    addRowRecord(row, 0, 0, height, static_cast<std::uint32_t>(blockCells_.size()));
}

void CellTable::addRow(Row& row, StringTable& strings) {
    const std::uint32_t cellsAt = static_cast<std::uint32_t>(blockCells_.size());
    if (row.cells.empty() && row.blankFirst == UINT32_MAX) {
        if (row.height) addRowRecord(row.index, 0, 0, row.height, cellsAt);
        return;
    }
    const std::span<Cell> values = row.cells;
    std::sort(values.begin(), values.end(),
              [](const Cell& a, const Cell& b) { return a.column < b.column; });

    // A change that covers part of the row and not whole columns (the header's fill) gives
    // the row's empty cells under it records of their own, so that they show it.
    const std::uint32_t index = row.index;
    std::vector<std::uint16_t>& blanks = blankFormats_;
    std::uint32_t blanksFrom = 0;
    const auto endBlanks = [&] {
        if (blanks.empty()) return;
        Records r(blockCells_);
        if (blanks.size() == 1) {
            r.begin(kBlank).u16(index).u16(blanksFrom).u16(blanks[0]).end();
        } else {
            r.begin(kMulBlank).u16(index).u16(blanksFrom);
            for (const std::uint16_t xf : blanks) r.u16(xf);
            r.u16(blanksFrom + static_cast<std::uint32_t>(blanks.size()) - 1).end();
        }
        blanks.clear();
    };
    std::uint32_t rowFirst = UINT32_MAX, rowEnd = 0;
    std::size_t next = 0;  // the next value
    for (std::uint32_t column = 0;;) {
        const std::uint32_t value = next < values.size() ? values[next].column : UINT32_MAX;
        const std::uint32_t blank = std::max(column, row.blankFirst) < row.blankEnd
                                        ? std::max(column, row.blankFirst)
                                        : UINT32_MAX;
        const std::uint32_t c = std::min(value, blank);
        if (c == UINT32_MAX) break;
        if (c != column || c == value) endBlanks();
        if (c == value) {
            const Cell& cell = values[next++];
            const auto xf = static_cast<std::uint16_t>(row.format(cell));
            if (cell.isNumber) {
                Records(blockCells_)
                    .begin(kNumber)
                    .u16(index)
                    .u16(c)
                    .u16(xf)
                    .f64(cell.number)
                    .end();
            } else {
                const std::uint32_t string = strings.add(cell.text);
                Records(blockCells_).begin(kLabelSst).u16(index).u16(c).u16(xf).u32(string).end();
            }
        } else {
            if (blanks.empty()) blanksFrom = c;
            blanks.push_back(static_cast<std::uint16_t>(row.format(c)));
        }
        rowFirst = std::min(rowFirst, c);
        rowEnd = c + 1;
        column = c + 1;
    }
    endBlanks();
    addRowRecord(index, static_cast<std::uint16_t>(rowFirst), static_cast<std::uint16_t>(rowEnd),
                 row.height, cellsAt);
}

void CellTable::addRowRecord(std::uint32_t row, std::uint16_t firstColumn, std::uint16_t endColumn,
                             std::optional<double> height, std::uint32_t cellsAt) {
    // A height of 0 hides the row, which keeps the default height for when it is shown.
    std::uint16_t twips = kDefaultRowHeight;
    std::uint16_t flags = 0x0100;  // a bit that is always set
    if (height) {
        const long h = std::lround(*height * 20);
        if (h == 0)
            flags |= 0x0020;  // fDyZero
        else
            twips = static_cast<std::uint16_t>(std::clamp(h, 2L, 8192L));
        flags |= 0x0040;  // fUnsynced: the height is the user's
    }
    blockRows_.push_back(BlockRow{row, firstColumn, endColumn, twips, flags, cellsAt});
    if (!anyRow_) firstRow_ = row;
    anyRow_ = true;
    endRow_ = row + 1;
    if (endColumn > firstColumn) {
        firstCellRow_ = std::min(firstCellRow_, row);
        endCellRow_ = row + 1;
        firstCellColumn_ = std::min(firstCellColumn_, firstColumn);
        endCellColumn_ = std::max(endCellColumn_, endColumn);
    }
    if (blockRows_.size() == kBlockRows) flushBlock();
}

void CellTable::flushBlock() {
    // A block: its ROW records, their cells, and a DBCELL record that finds them: the way
    // back to the first ROW record, then to each row's first cell, the first from the end of
    // the first ROW record and each later one from the previous row's.
    if (blockRows_.empty()) return;
    std::string& out = blockOut_;
    out.clear();
    Records r(out);
    for (const BlockRow& b : blockRows_) {
        r.begin(kRow).u16(b.row).u16(b.firstColumn).u16(b.endColumn).u16(b.height);
        r.u16(0).u16(0).u16(b.flags).u16(Styles::kDefaultCellFormat).end();
    }
    const std::size_t rowBytes = out.size();
    out += blockCells_;
    const std::size_t blockBytes = out.size();
    const std::uint64_t dbCellAt = file_->size() + blockBytes;
    r.begin(kDbCell).u32(blockBytes);
    for (std::size_t i = 0; i < blockRows_.size(); ++i)
        r.u16(static_cast<unsigned>(i == 0 ? rowBytes - 20 + blockRows_[0].cellsAt
                                           : blockRows_[i].cellsAt - blockRows_[i - 1].cellsAt));
    r.end();
    blockRows_.clear();
    blockCells_.clear();
    dbCells_.push_back(dbCellAt);
    file_->append(out);
}

void CellTable::endRows() {
    flushBlock();
    file_->flush();
}

std::uint64_t CellTable::size() const noexcept {
    return file_->size();
}

void CellTable::copyTo(CompoundFile& file) {
    std::string buffer(kReadSize, '\0');
    for (std::uint64_t at = 0; at < file_->size();) {
        throwIfCancelled();
        const std::size_t got = file_->read(at, buffer.data(), buffer.size());
        file.write(std::string_view(buffer.data(), got));
        at += got;
    }
}

}  // namespace nendaro::office::biff
