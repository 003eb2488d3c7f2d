#pragma once
// The result table: the columns and rows a load produces, which the window shows and the
// writers save. There is no other copy of the data.
//
// Storage is compact because tables get large (a million rows is ordinary): every finished
// row is one record in a byte arena, its cell count and then each cell as a length and its
// bytes, lengths written in a variable number of bytes. A short cell costs one byte beyond
// its text and a row eight more for its offset. Only the last row can change, which is all
// the converter ever needs: it fills one record at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ChunkedStore.h"

namespace nendaro {

class ResultTable {
public:
    // Width of a column when it is created, in pixels.
    static constexpr int kNewColumnWidth = 50;
    // Width that asks the view to fit the column to its header and contents.
    static constexpr int kFitWidth = -2;

    // Face and point size of the font the table is shown in.
    struct Font {
        std::string name = "MS Sans Serif";
        int size = 9;
    };

    // Told around every batch of changes (beginUpdate .. endUpdate), so that a view can
    // refresh itself once. Changes made outside a batch are not announced.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The table is about to change (called before the first change of a batch).
        virtual void tableAboutToChange() = 0;
        // The batch of changes is complete.
        virtual void tableChanged() = 0;
    };

    ResultTable();
    ~ResultTable();
    ResultTable(const ResultTable&) = delete;
    ResultTable& operator=(const ResultTable&) = delete;

    // --- Columns -------------------------------------------------------------------------

    // Number of columns.
    int columnCount() const noexcept { return static_cast<int>(columns_.size()); }
    // Appends a column with the given caption and width 50; returns its index.
    int addColumn(std::string_view caption = {});
    // Header text of a column.
    const std::string& columnCaption(int column) const { return columns_.at(column).caption; }
    // Replaces the header text of a column.
    void setColumnCaption(int column, std::string_view caption);
    // Width as last set: 50 when new, -2 once fitted, never the width the view shows.
    int columnWidth(int column) const { return columns_.at(column).width; }
    // Sets the width of a column.
    void setColumnWidth(int column, int width);
    // Index of the first column whose caption equals caption exactly, or -1.
    int findColumn(std::string_view caption) const noexcept;
    // Removes every column.
    void clearColumns();

    // --- Rows ----------------------------------------------------------------------------

    // Number of rows.
    std::size_t rowCount() const noexcept { return sealedRows_ + (hasOpenRow_ ? 1 : 0); }
    // Appends an empty row (empty caption, no sub-items); returns its index. Rows before it
    // can no longer change.
    std::size_t addRow();
    // Removes every row.
    void clearRows();

    // The row's value in column 0.
    std::string_view caption(std::size_t row) const { return cell(row, 0); }
    // Number of values the row holds beyond column 0; may be fewer than columnCount() - 1.
    int subItemCount(std::size_t row) const;
    // Sub-item k of the row: its value in column k + 1; k must be below subItemCount(row).
    std::string_view subItem(std::size_t row, int k) const { return cell(row, k + 1); }
    // The row's value in a column; empty where the row is short.
    std::string_view cell(std::size_t row, int column) const;
    // Calls visit(value) for each value the row holds: its caption, then its sub-items.
    template <typename Visit>
    void forEachCell(std::size_t row, Visit&& visit) const;

    // Sets the caption of the last row.
    void setCaption(std::size_t row, std::string_view value);
    // Appends a sub-item to the last row.
    void addSubItem(std::size_t row, std::string_view value);
    // Replaces sub-item k of the last row.
    void setSubItem(std::size_t row, int k, std::string_view value);

    // --- Font and change notification ----------------------------------------------------

    // The font the table is shown in.
    const Font& font() const noexcept { return font_; }
    // Sets the font the table is shown in.
    void setFont(Font font);

    // Opens a batch of changes; batches nest.
    void beginUpdate() noexcept { ++updateDepth_; }
    // Closes a batch; the outermost close tells the listener if anything changed.
    void endUpdate();
    // The one listener told about changes, or nullptr.
    void setListener(Listener* listener) noexcept { listener_ = listener; }

private:
    struct Column {
        std::string caption;
        int width = kNewColumnWidth;
    };

    struct CaptionHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using CaptionIndex = std::unordered_map<std::string, int, CaptionHash, std::equal_to<>>;

    // Reads a length written by writeLength and moves p past it.
    static std::size_t readLength(const char*& p) noexcept {
        std::size_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*p++);
            value |= std::size_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) return value;
        }
    }
    // The first byte of a finished row's record, and the number of cells in it.
    const char* sealedRow(std::size_t row, std::size_t& cells) const noexcept {
        const char* p = bytes_.at(rowStart_[row]);
        cells = readLength(p);
        return p;
    }
    void checkRow(std::size_t row) const;
    std::string& openCell(std::size_t row, int index);
    void sealOpenRow();
    void changing();

    std::vector<Column> columns_;
    CaptionIndex captionIndex_;

    ByteArena bytes_;                       // finished rows, one record each
    ChunkedArray<std::uint64_t> rowStart_;  // offset in bytes_ of each finished row
    std::size_t sealedRows_ = 0;

    // The last row, still open to changes: caption then sub-items. Strings keep their
    // capacity between rows, so filling a row allocates nothing in the steady state.
    std::vector<std::string> openRow_;
    std::size_t openCells_ = 0;
    bool hasOpenRow_ = false;

    Font font_;
    Listener* listener_ = nullptr;
    int updateDepth_ = 0;
    bool dirty_ = false;
};

template <typename Visit>
void ResultTable::forEachCell(std::size_t row, Visit&& visit) const {
    checkRow(row);
    if (row == sealedRows_) {
        for (std::size_t i = 0; i < openCells_; ++i) visit(std::string_view(openRow_[i]));
        return;
    }
    std::size_t cells = 0;
    const char* p = sealedRow(row, cells);
    for (; cells > 0; --cells) {
        const std::size_t length = readLength(p);
        visit(std::string_view(p, length));
        p += length;
    }
}

}  // namespace nendaro
