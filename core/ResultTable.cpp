#include "ResultTable.h"

#include <stdexcept>

namespace nendaro {

ResultTable::ResultTable() = default;
ResultTable::~ResultTable() = default;

int ResultTable::addColumn(std::string_view caption) {
    changing();
    const int index = columnCount();
    columns_.push_back({std::string(caption), kNewColumnWidth});
    captionIndex_.try_emplace(std::string(caption), index);  // an earlier twin keeps its place
    return index;
}

void ResultTable::setColumnCaption(int column, std::string_view caption) {
    Column& target = columns_.at(column);
    if (target.caption == caption) return;
    changing();
    auto old = captionIndex_.find(target.caption);
    if (old != captionIndex_.end() && old->second == column) {
        // This column was the first with its old caption: hand the entry to the next twin.
        captionIndex_.erase(old);
        for (int i = column + 1; i < columnCount(); ++i) {
            if (columns_[i].caption == target.caption) {
                captionIndex_.emplace(target.caption, i);
                break;
            }
        }
    }
    target.caption = caption;
    auto [entry, inserted] = captionIndex_.try_emplace(target.caption, column);
    if (!inserted && entry->second > column) entry->second = column;
}

void ResultTable::setColumnWidth(int column, int width) {
    Column& target = columns_.at(column);
    if (target.width == width) return;
    changing();
    target.width = width;
}

int ResultTable::findColumn(std::string_view caption) const noexcept {
    auto found = captionIndex_.find(caption);
    return found == captionIndex_.end() ? -1 : found->second;
}

void ResultTable::clearColumns() {
    if (columns_.empty()) return;
    changing();
    columns_.clear();
    captionIndex_.clear();
}

std::size_t ResultTable::addRow() {
    changing();
    sealOpenRow();
    hasOpenRow_ = true;
    openCells_ = 1;
    if (openRow_.empty()) openRow_.emplace_back();
    openRow_[0].clear();
    return rowCount() - 1;
}

void ResultTable::clearRows() {
    if (rowCount() == 0) return;
    changing();
    cells_.clear();
    rowStart_.clear();
    bytes_.clear();
    longCells_.clear();
    sealedRows_ = 0;
    hasOpenRow_ = false;
    openCells_ = 0;
}

int ResultTable::subItemCount(std::size_t row) const {
    if (row >= rowCount()) throw std::out_of_range("ResultTable: no such row");
    if (row == sealedRows_) return static_cast<int>(openCells_) - 1;
    const std::uint64_t end = row + 1 < sealedRows_ ? rowStart_[row + 1] : cells_.size();
    return static_cast<int>(end - rowStart_[row]) - 1;
}

std::string_view ResultTable::cell(std::size_t row, int column) const {
    if (row >= rowCount()) throw std::out_of_range("ResultTable: no such row");
    if (column < 0) return {};
    const auto index = static_cast<std::size_t>(column);
    if (row == sealedRows_) return index < openCells_ ? std::string_view(openRow_[index]) : "";
    const std::uint64_t start = rowStart_[row];
    const std::uint64_t end = row + 1 < sealedRows_ ? rowStart_[row + 1] : cells_.size();
    return start + index < end ? sealedCell(cells_[start + index]) : std::string_view();
}

void ResultTable::setCaption(std::size_t row, std::string_view value) {
    openCell(row, 0).assign(value);
}

void ResultTable::addSubItem(std::size_t row, std::string_view value) {
    openCell(row, 0);  // checks the row
    if (openCells_ == openRow_.size()) openRow_.emplace_back();
    openRow_[openCells_++].assign(value);
}

void ResultTable::setSubItem(std::size_t row, int k, std::string_view value) {
    if (k < 0 || static_cast<std::size_t>(k) + 1 >= openCells_)
        throw std::out_of_range("ResultTable: no such sub-item");
    openCell(row, k + 1).assign(value);
}

void ResultTable::setFont(Font font) {
    changing();
    font_ = std::move(font);
}

void ResultTable::endUpdate() {
    if (updateDepth_ > 0 && --updateDepth_ == 0 && dirty_) {
        dirty_ = false;
        if (listener_) listener_->tableChanged();
    }
}

std::string& ResultTable::openCell(std::size_t row, int index) {
    if (!hasOpenRow_ || row != sealedRows_)
        throw std::logic_error("ResultTable: only the last row can change");
    changing();
    return openRow_[static_cast<std::size_t>(index)];
}

void ResultTable::sealOpenRow() {
    if (!hasOpenRow_) return;
    rowStart_.push_back(cells_.size());
    for (std::size_t i = 0; i < openCells_; ++i) {
        const std::string& value = openRow_[i];
        if (value.size() < kLongCell) {  // also below the arena's chunk size
            cells_.push_back(bytes_.append(value) << 24 | value.size());
        } else {
            cells_.push_back(std::uint64_t{longCells_.size()} << 24 | kLongCell);
            longCells_.push_back(value);
        }
    }
    ++sealedRows_;
    hasOpenRow_ = false;
}

std::string_view ResultTable::sealedCell(std::uint64_t packed) const noexcept {
    const std::uint64_t length = packed & kLongCell;
    if (length == kLongCell) return longCells_[packed >> 24];
    return bytes_.view(packed >> 24, length);
}

void ResultTable::changing() {
    if (dirty_ || updateDepth_ == 0) return;
    dirty_ = true;
    if (listener_) listener_->tableAboutToChange();
}

}  // namespace nendaro
