#include "ResultTable.h"

#include <cstring>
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
    rowStart_.clear();
    bytes_.clear();
    sealedRows_ = 0;
    hasOpenRow_ = false;
    openCells_ = 0;
}

void ResultTable::checkRow(std::size_t row) const {
    if (row >= rowCount()) throw std::out_of_range("ResultTable: no such row");
}

int ResultTable::subItemCount(std::size_t row) const {
    checkRow(row);
    if (row == sealedRows_) return static_cast<int>(openCells_) - 1;
    std::size_t cells = 0;
    sealedRow(row, cells);
    return static_cast<int>(cells) - 1;
}

std::string_view ResultTable::cell(std::size_t row, int column) const {
    checkRow(row);
    if (column < 0) return {};
    const auto index = static_cast<std::size_t>(column);
    if (row == sealedRows_) return index < openCells_ ? std::string_view(openRow_[index]) : "";
    std::size_t cells = 0;
    const char* p = sealedRow(row, cells);
    if (index >= cells) return {};
    for (std::size_t i = 0; i < index; ++i) p += readLength(p);
    const std::size_t length = readLength(p);
    return {p, length};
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

namespace {

std::size_t lengthSize(std::size_t value) noexcept {
    std::size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

// Writes value in 7-bit groups, low group first, the top bit marking that more follow.
char* writeLength(char* out, std::size_t value) noexcept {
    while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

}  // namespace

void ResultTable::sealOpenRow() {
    if (!hasOpenRow_) return;
    std::size_t size = lengthSize(openCells_);
    for (std::size_t i = 0; i < openCells_; ++i)
        size += lengthSize(openRow_[i].size()) + openRow_[i].size();
    std::uint64_t offset = 0;
    char* out = writeLength(bytes_.reserve(size, offset), openCells_);
    for (std::size_t i = 0; i < openCells_; ++i) {
        const std::string& value = openRow_[i];
        out = writeLength(out, value.size());
        std::memcpy(out, value.data(), value.size());
        out += value.size();
    }
    rowStart_.push_back(offset);
    ++sealedRows_;
    hasOpenRow_ = false;
}

void ResultTable::changing() {
    if (dirty_ || updateDepth_ == 0) return;
    dirty_ = true;
    if (listener_) listener_->tableAboutToChange();
}

}  // namespace nendaro
