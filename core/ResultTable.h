#pragma once
// The result table: the columns and rows a load produces, which the window shows and the
// writers save. There is no other copy of the data.
//
// Storage is compact because tables get large (a million rows is ordinary): every finished
// row is kept as the line it is saved as, its values joined by tabs and ended by CR LF, in a
// byte arena. A value costs one byte beyond its text and a row ten more, and the text writer
// writes the arena as it stands. Values therefore never hold tabs, carriage returns or line
// feeds (the scanner drops them all). Only the last row can change, which is all the
// converter ever needs: it fills one record at a time.
//
// The rows can be put in another order (reorderRows, a sort): only the offsets of their lines
// move, and every reader, the writers included, then sees the rows in the new order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ChunkedStore.h"
#include "platform/text/NameMap.h"

namespace nendaro {

// A growable byte buffer without the zero-filling and bookkeeping of std::string, for the
// row being filled: it is appended to for every value loaded.
class LineBuffer {
public:
    char* data() noexcept { return bytes_.get(); }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Makes the buffer n bytes long; new bytes are left unset. When it grows, returns where
    // the new bytes start.
    char* resize(std::size_t n) {
        if (n > capacity_) grow(n);
        char* end = bytes_.get() + size_;
        size_ = n;
        return end;
    }
    // Empties the buffer, keeping its memory.
    void clear() noexcept { size_ = 0; }

private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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

    int columnCount() const noexcept { return static_cast<int>(columns_.size()); }
    // Appends a column with the given caption and width 50; returns its index.
    int addColumn(std::string_view caption = {});
    // name as the readings name a column, with no tab, carriage return or line feed: each run
    // of them within it becomes one space, and those at its ends go ("first\nname" is
    // "first name", "name\n" is "name"). name itself when it holds none, else the result in
    // scratch.
    static std::string_view columnName(std::string_view name, std::string& scratch);
    // Header text of a column.
    const std::string& columnCaption(int column) const { return columns_.at(column).caption; }
    // Width as last set: 50 when new, -2 once fitted, never the width the view shows.
    int columnWidth(int column) const { return columns_.at(column).width; }
    void setColumnWidth(int column, int width);
    // Index of the first column whose caption equals caption exactly, or -1.
    int findColumn(std::string_view caption) const noexcept;
    void clearColumns();

    // --- Rows ----------------------------------------------------------------------------

    std::size_t rowCount() const noexcept { return sealedRows_ + (hasOpenRow_ ? 1 : 0); }
    // Appends an empty row (empty caption, no sub-items); returns its index. Rows before it
    // can no longer change.
    std::size_t addRow();
    // Appends a row holding cells, its caption first (values as setCaption takes them); returns
    // its index. The quick way to add a row whose values are all known.
    std::size_t addRow(std::span<const std::string_view> cells);
    // Appends a row holding first, then the values of line (another row's rowText(): values
    // joined by tabs, ends of short rows aside); returns its index. A row copied whole.
    std::size_t addRowBefore(std::string_view first, std::string_view line);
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
    // Calls visit(lines, rows) with every row but the last as tab-separated lines ended by
    // CR LF, in order, in a few large blocks; rows is the number of lines in the block. Rows
    // in their stored order are the stored blocks themselves; rows reordered are copied into
    // blocks of about a megabyte.
    template <typename Visit>
    void forEachLineBlock(Visit&& visit) const;
    // Where a value is: its row and column.
    struct CellPlace {
        std::size_t row;
        int column;
    };
    // The first value, row by row, longer than bytes for which test(value) holds; nothing when
    // there is none. A stored line no longer than bytes holds no such value, so almost every
    // row is passed over without looking at its values.
    template <typename Test>
    std::optional<CellPlace> findLongValue(std::size_t bytes, Test&& test) const;

    // The row's values joined by tabs, without a line end; a short row may leave out the empty
    // values that pad it. What a search for a text that holds no tab looks through.
    std::string_view rowText(std::size_t row) const;

    // Puts the rows in the order given: row i becomes the row that was order[i]. order must
    // hold every row exactly once (std::invalid_argument otherwise). The last row is finished
    // by it: no row can change afterwards until a new one is added.
    void reorderRows(std::span<const std::size_t> order);
    // Whether the rows are in the order they were added (no reorderRows since the last
    // clearRows).
    bool inStoredOrder() const noexcept { return inStoredOrder_; }

    // Sets the caption of the last row. Values hold no tab, carriage return or line feed.
    void setCaption(std::size_t row, std::string_view value);
    // Replaces sub-item k of the last row.
    void setSubItem(std::size_t row, int k, std::string_view value);
    // Appends empty sub-items to the last row until it holds at least count.
    void padSubItems(std::size_t row, int count);

    // --- Font and change notification ----------------------------------------------------

    const Font& font() const noexcept { return font_; }
    void setFont(Font font);

    // The iconv name of the encoding the texts are in, as the loaded file declared it; empty
    // for the system's (the locale's) encoding. The texts are the file's bytes in it.
    const std::string& encoding() const noexcept { return encoding_; }
    void setEncoding(std::string name) { encoding_ = std::move(name); }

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

    // The end of the value that starts at p in a finished row's line.
    static const char* valueEnd(const char* p) noexcept {
        while (*p != '\t' && *p != '\r') ++p;
        return p;
    }
    // A finished row's line, its CR LF included.
    std::string_view storedLine(std::size_t row) const noexcept {
        const std::string_view rest = bytes_.from(rowStart_[row]);
        return rest.substr(0, rest.find('\n') + 1);
    }
    void checkRow(std::size_t row) const;
    void checkOpenRow(std::size_t row) const {
        if (!hasOpenRow_ || row != sealedRows_) notOpenRow();
    }
    [[noreturn]] static void notOpenRow();
    [[noreturn]] static void noSuchSubItem();
    std::string_view openCell(std::size_t index) const noexcept {
        const std::size_t start = openStarts_[index];
        const std::size_t end =
            index + 1 < openStarts_.size() ? openStarts_[index + 1] - 1 : openLine_.size();
        return {openLine_.data() + start, end - start};
    }
    void setOpenCell(std::size_t index, std::string_view value);
    void writePadding(std::size_t cells);
    void sealOpenRow();
    // Called before every change: the first in a batch is announced.
    void changing() {
        if (!dirty_ && updateDepth_ > 0) announceChange();
    }
    void announceChange();

    std::vector<Column> columns_;
    NameMap<int> captionIndex_;  // the first column with each caption

    ByteArena bytes_;                       // finished rows, one line each
    ChunkedArray<std::uint64_t> rowStart_;  // offset in bytes_ of each finished row's line
    std::size_t sealedRows_ = 0;
    bool inStoredOrder_ = true;  // rowStart_ ascends: the lines lie in row order

    // The last row, still open to changes: its values joined by tabs, and where each starts.
    // Values mostly arrive in column order, so changing the row is mostly appending to it.
    // Padding is recorded as a count and written out only when a value lands beyond it or
    // the row is finished, so that padding a row and then filling it stays an append.
    LineBuffer openLine_;
    std::vector<std::size_t> openStarts_;
    std::size_t openCells_ = 0;  // values the row holds, padding included
    bool hasOpenRow_ = false;

    Font font_;
    std::string encoding_;
    Listener* listener_ = nullptr;
    int updateDepth_ = 0;
    bool dirty_ = false;
};

inline void ResultTable::setCaption(std::size_t row, std::string_view value) {
    checkOpenRow(row);
    setOpenCell(0, value);
}

inline void ResultTable::setSubItem(std::size_t row, int k, std::string_view value) {
    checkOpenRow(row);
    if (k < 0 || static_cast<std::size_t>(k) + 1 >= openCells_) noSuchSubItem();
    setOpenCell(static_cast<std::size_t>(k) + 1, value);
}

inline void ResultTable::padSubItems(std::size_t row, int count) {
    checkOpenRow(row);
    if (count < 0 || static_cast<std::size_t>(count) + 1 <= openCells_) return;
    changing();
    openCells_ = static_cast<std::size_t>(count) + 1;
}

template <typename Visit>
void ResultTable::forEachCell(std::size_t row, Visit&& visit) const {
    checkRow(row);
    if (row == sealedRows_) {
        for (std::size_t i = 0; i < openCells_; ++i)
            visit(i < openStarts_.size() ? openCell(i) : std::string_view());
        return;
    }
    for (const char* p = bytes_.at(rowStart_[row]);; ++p) {
        const char* end = valueEnd(p);
        visit(std::string_view(p, static_cast<std::size_t>(end - p)));
        p = end;
        if (*p == '\r') return;
    }
}

template <typename Visit>
void ResultTable::forEachLineBlock(Visit&& visit) const {
    if (!inStoredOrder_) {
        // Every row is stored (reorderRows finished the last); all but the last are visited.
        constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
        std::string block;
        block.reserve(kBlockBytes + 4096);
        std::size_t rows = 0;
        const std::size_t lines = rowCount() > 0 ? rowCount() - 1 : 0;
        for (std::size_t r = 0; r < lines; ++r) {
            block.append(storedLine(r));
            ++rows;
            if (block.size() >= kBlockBytes) {
                visit(std::string_view(block), rows);
                block.clear();
                rows = 0;
            }
        }
        if (rows > 0) visit(std::string_view(block), rows);
        return;
    }
    std::size_t row = 0;
    for (std::size_t c = 0; c < bytes_.chunkCount() && row < sealedRows_; ++c) {
        // Rows are stored in order, so the rows of chunk c are those before the first row
        // whose line starts in a later chunk.
        const std::uint64_t next = ByteArena::chunkOffset(c + 1);
        std::size_t low = row, high = sealedRows_;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (rowStart_[mid] < next)
                low = mid + 1;
            else
                high = mid;
        }
        if (low > row) visit(bytes_.chunk(c), low - row);
        row = low;
    }
}

template <typename Test>
std::optional<ResultTable::CellPlace> ResultTable::findLongValue(std::size_t bytes,
                                                                 Test&& test) const {
    std::optional<CellPlace> found;
    std::size_t row = 0;
    forEachLineBlock([&](std::string_view lines, std::size_t) {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p < end && !found) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (!eol) eol = end;
            if (static_cast<std::size_t>(eol - p) > bytes) {
                const std::string_view line(p, eol - p - 1);  // less the CR
                std::size_t start = 0;
                for (int column = 0;; ++column) {
                    const std::size_t tab = line.find('\t', start);
                    const std::string_view value = line.substr(start, tab - start);
                    if (value.size() > bytes && test(value)) {
                        found = CellPlace{row, column};
                        break;
                    }
                    if (tab == std::string_view::npos) break;
                    start = tab + 1;
                }
            }
            p = eol + 1;
            ++row;
        }
    });
    if (found || rowCount() == 0) return found;
    // The last row is not a stored line yet.
    int column = 0;
    forEachCell(rowCount() - 1, [&](std::string_view value) {
        if (!found && value.size() > bytes && test(value))
            found = CellPlace{rowCount() - 1, column};
        ++column;
    });
    return found;
}

}  // namespace nendaro
