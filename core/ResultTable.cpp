#include "core/ResultTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace nendaro {

ResultTable::ResultTable() = default;
ResultTable::~ResultTable() = default;

std::string_view ResultTable::columnName(std::string_view name, std::string& scratch) {
    if (name.find_first_of("\t\r\n") == std::string_view::npos) return name;
    scratch.clear();
    bool pending = false;  // a run of them since the last byte kept
    for (const char c : name) {
        if (c == '\t' || c == '\r' || c == '\n') {
            pending = !scratch.empty();
            continue;
        }
        if (pending) scratch.push_back(' ');
        pending = false;
        scratch.push_back(c);
    }
    return scratch;
}

int ResultTable::addColumn(std::string_view caption) {
    changing();
    const int index = columnCount();
    columns_.push_back({std::string(caption), kNewColumnWidth});
    captionIndex_.try_emplace(std::string(caption), index);  // an earlier twin keeps its place
    return index;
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
    openLine_.clear();
    openStarts_.assign(1, 0);
    openCells_ = 1;
    return rowCount() - 1;
}

std::size_t ResultTable::addRow(std::span<const std::string_view> cells) {
    const std::size_t row = addRow();
    if (cells.empty()) return row;
    std::size_t bytes = cells.size() - 1;
    for (const std::string_view cell : cells) bytes += cell.size();
    char* out = openLine_.resize(bytes);
    openStarts_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) *out++ = '\t';
        openStarts_.push_back(static_cast<std::size_t>(out - openLine_.data()));
        if (!cells[i].empty()) std::memcpy(out, cells[i].data(), cells[i].size());
        out += cells[i].size();
    }
    openCells_ = cells.size();
    return row;
}

std::size_t ResultTable::addRowBefore(std::string_view first, std::string_view line) {
    const std::size_t row = addRow();
    char* out = openLine_.resize(first.size() + 1 + line.size());
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    out[first.size()] = '\t';
    if (!line.empty()) std::memcpy(out + first.size() + 1, line.data(), line.size());
    // Where each value of the open row starts: after each tab.
    openStarts_.assign(1, 0);
    const char* begin = openLine_.data();
    const char* end = begin + openLine_.size();
    for (const char* p = begin + first.size(); p != end;) {
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
        if (!tab) break;
        p = static_cast<const char*>(tab) + 1;
        openStarts_.push_back(static_cast<std::size_t>(p - begin));
    }
    openCells_ = openStarts_.size();
    return row;
}

void ResultTable::clearRows() {
    if (rowCount() == 0) return;
    changing();
    rowStart_.clear();
    bytes_.clear();
    sealedRows_ = 0;
    hasOpenRow_ = false;
    inStoredOrder_ = true;
}

std::string_view ResultTable::rowText(std::size_t row) const {
    checkRow(row);
    if (row == sealedRows_) return {openLine_.data(), openLine_.size()};
    const std::string_view line = storedLine(row);
    return line.substr(0, line.size() - 2);  // less the CR LF
}

void ResultTable::reorderRows(std::span<const std::size_t> order) {
    const std::size_t rows = rowCount();
    if (order.size() != rows)
        throw std::invalid_argument("ResultTable: an order must name every row once");
    std::vector<bool> named(rows, false);
    for (const std::size_t row : order) {
        if (row >= rows || named[row])
            throw std::invalid_argument("ResultTable: an order must name every row once");
        named[row] = true;
    }
    changing();
    sealOpenRow();
    ChunkedArray<std::uint64_t> starts;
    for (const std::size_t row : order) starts.push_back(rowStart_[row]);
    rowStart_ = std::move(starts);
    inStoredOrder_ = false;
}

void ResultTable::checkRow(std::size_t row) const {
    if (row >= rowCount()) throw std::out_of_range("ResultTable: no such row");
}

int ResultTable::subItemCount(std::size_t row) const {
    checkRow(row);
    if (row == sealedRows_) return static_cast<int>(openCells_) - 1;
    int tabs = 0;
    for (const char* p = bytes_.at(rowStart_[row]); *p != '\r'; ++p) tabs += *p == '\t';
    return tabs;
}

std::string_view ResultTable::cell(std::size_t row, int column) const {
    checkRow(row);
    if (column < 0) return {};
    const auto index = static_cast<std::size_t>(column);
    if (row == sealedRows_) return index < openStarts_.size() ? openCell(index) : "";  // or padding
    const char* p = bytes_.at(rowStart_[row]);
    for (std::size_t i = 0; i < index; ++i) {
        p = valueEnd(p);
        if (*p == '\r') return {};  // a short row
        ++p;
    }
    return {p, static_cast<std::size_t>(valueEnd(p) - p)};
}

void ResultTable::writePadding(std::size_t cells) {
    if (openStarts_.size() >= cells) return;
    char* out = openLine_.resize(openLine_.size() + cells - openStarts_.size());
    while (openStarts_.size() < cells) {
        *out++ = '\t';
        openStarts_.push_back(static_cast<std::size_t>(out - openLine_.data()));
    }
}

void ResultTable::setOpenCell(std::size_t index, std::string_view value) {
    changing();
    if (index + 1 >= openStarts_.size()) {
        // The usual case: the value is the last one written, or lies beyond.
        writePadding(index + 1);
        const std::size_t start = openStarts_[index];
        openLine_.resize(start);
        char* out = openLine_.resize(start + value.size());
        if (!value.empty()) std::memcpy(out, value.data(), value.size());
        return;
    }
    // A value ahead of others: move the rest of the line to make it fit.
    const std::size_t start = openStarts_[index];
    const std::size_t end = openStarts_[index + 1] - 1;
    const std::size_t tail = openLine_.size() - end;
    const std::size_t newEnd = start + value.size();
    if (newEnd > end) openLine_.resize(openLine_.size() + (newEnd - end));
    std::memmove(openLine_.data() + newEnd, openLine_.data() + end, tail);
    if (newEnd < end) openLine_.resize(newEnd + tail);
    if (!value.empty()) std::memcpy(openLine_.data() + start, value.data(), value.size());
    for (std::size_t i = index + 1; i < openStarts_.size(); ++i)
        openStarts_[i] = openStarts_[i] + newEnd - end;
}

void LineBuffer::grow(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_ + 64);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = capacity;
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

void ResultTable::notOpenRow() {
    throw std::logic_error("ResultTable: only the last row can change");
}

void ResultTable::noSuchSubItem() {
    throw std::out_of_range("ResultTable: no such sub-item");
}

void ResultTable::sealOpenRow() {
    if (!hasOpenRow_) return;
    writePadding(openCells_);
    assert(std::string_view(openLine_.data(), openLine_.size()).find_first_of("\r\n") ==
           std::string_view::npos);
    std::uint64_t offset = 0;
    char* out = bytes_.reserve(openLine_.size() + 2, offset);
    if (openLine_.size() > 0) std::memcpy(out, openLine_.data(), openLine_.size());
    out[openLine_.size()] = '\r';
    out[openLine_.size() + 1] = '\n';
    rowStart_.push_back(offset);
    ++sealedRows_;
    hasOpenRow_ = false;
}

void ResultTable::announceChange() {
    dirty_ = true;
    if (listener_) listener_->tableAboutToChange();
}

}  // namespace nendaro
