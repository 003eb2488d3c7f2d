#include "XlsxWorkbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <xlsxwriter.h>

#include "OfficeError.h"
#include "ReplacingFile.h"

namespace nendaro::office {
namespace {

std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

[[noreturn]] void failWithErrno(const std::string& what) {
    const int error = errno;
    throw OfficeError(what + ": " + std::strerror(error), error);
}

std::string utf8(std::u16string_view text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

}  // namespace

void appendUtf8(std::string& out, std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Runs of ASCII, the bulk of most tables, are copied in one go.
        std::size_t run = i;
        while (run < n && text[run] < 0x80) ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            for (char* p = out.data() + at; i < run; ++i) *p++ = static_cast<char>(text[i]);
        }
        if (i == n) break;
        char32_t c = text[i++];
        if (c >= 0xD800 && c < 0xDC00 && i < n && text[i] >= 0xDC00 && text[i] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

XlsxWorkbook::XlsxWorkbook(const SheetModel& layout) : layout_(layout) {
    tempDir_ = tempRoot() + "/nendaro-xlsx-XXXXXX";
    if (!::mkdtemp(tempDir_.data())) {
        tempDir_.clear();
        failWithErrno("cannot create a temporary folder in " + tempRoot());
    }
    // The sheet's rows go to a temporary file in our folder as they are passed on; ZIP64 lets
    // a sheet grow past 4 GB of XML.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tempDir_.data();
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt((tempDir_ + "/book.xlsx").c_str(), &options);
    if (book_) sheet_ = workbook_add_worksheet(book_, nullptr);
    if (!sheet_) {
        if (book_) lxw_workbook_free(book_);
        book_ = nullptr;
        ::rmdir(tempDir_.c_str());
        throw OfficeError("cannot start a workbook in " + tempDir_, ENOMEM);
    }
    filling_ = std::make_unique<Batch>();
    writer_ = std::thread([this] { writeBatches(); });
}

XlsxWorkbook::~XlsxWorkbook() {
    finishWriting();
    if (book_) lxw_workbook_free(book_);
    if (!tempDir_.empty()) {
        ::unlink((tempDir_ + "/book.xlsx").c_str());
        ::rmdir(tempDir_.c_str());
    }
}

// --- Handing rows over to the writing thread --------------------------------------------

namespace {
// Calls per batch: enough to make handing over rare, few enough to keep batches small.
constexpr std::size_t kBatchOps = 4096;
// Batches handed over and not yet written at most; the producer waits beyond it, which keeps
// the memory of a workbook bounded however fast rows arrive.
constexpr std::size_t kQueuedBatches = 4;
}  // namespace

XlsxWorkbook::Op& XlsxWorkbook::nextOp() {
    if (filling_->size == kBatchOps) handOver();
    Batch& batch = *filling_;
    if (batch.size == batch.ops.size()) batch.ops.emplace_back();
    return batch.ops[batch.size++];
}

void XlsxWorkbook::handOver() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_.size() < kQueuedBatches || !error_.empty(); });
    if (!error_.empty()) throw OfficeError(error_, EIO);
    full_.push_back(std::move(filling_));
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        filling_ = std::make_unique<Batch>();
    }
    lock.unlock();
    changed_.notify_all();
}

void XlsxWorkbook::finishWriting() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        lastBatch_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void XlsxWorkbook::writeBatches() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !full_.empty() || lastBatch_; });
            if (full_.empty()) return;
            batch = std::move(full_.front());
            full_.pop_front();
        }
        std::string failure;
        if (error_.empty()) {  // only this thread sets it
            try {
                runBatch(*batch);
            } catch (const OfficeError& e) {
                failure = e.what();
            }
        }
        batch->newFormats.clear();
        batch->size = 0;
        {
            std::lock_guard lock(mutex_);
            if (error_.empty()) error_ = failure;
            spare_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
}

void XlsxWorkbook::runBatch(Batch& batch) {
    const auto check = [](lxw_error error, const char* what) {
        if (error != LXW_NO_ERROR)
            throw OfficeError(std::string(what) + ": " + lxw_strerror(error), EIO);
    };
    for (const FormatKey& key : batch.newFormats) lxwFormats_.push_back(makeFormat(key));
    for (std::size_t i = 0; i < batch.size; ++i) {
        const Op& op = batch.ops[i];
        lxw_format* format = op.format ? lxwFormats_[op.format - 1] : nullptr;
        if (op.isRow)
            check(worksheet_set_row(sheet_, op.row, op.height, format),
                  "cannot set a row's height");
        else
            check(worksheet_write_string(sheet_, op.row, static_cast<lxw_col_t>(op.column),
                                         op.text.c_str(), format),
                  "cannot write a cell");
    }
}

void XlsxWorkbook::setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (row < row_)
        throw OfficeError("row " + std::to_string(row + 1) + " has already been written", EINVAL);
    if (row >= layout_.rows() || column >= layout_.columns())
        throw OfficeError("no such cell", EINVAL);
    if (text.size() > kMaxCellText)
        throw OfficeError("more than " + std::to_string(kMaxCellText) + " characters in a cell",
                          E2BIG);
    if (row > row_) {
        passRow();
        row_ = row;
    }
    usedColumns_ = std::max(usedColumns_, column + 1);
    // Values mostly arrive left to right, so the slot of a cell set before is searched from
    // the end.
    std::size_t slot = used_;
    for (std::size_t i = used_; i-- > 0;) {
        if (cells_[i].column == column) {
            slot = i;
            break;
        }
    }
    if (text.empty()) {  // clears the cell
        if (slot < used_) {
            std::swap(cells_[slot], cells_[used_ - 1]);
            --used_;
        }
        return;
    }
    if (slot == used_) {
        if (used_ == cells_.size()) cells_.emplace_back();
        ++used_;
    }
    Pending& cell = cells_[slot];
    cell.column = column;
    cell.text.clear();
    appendUtf8(cell.text, text);
}

std::optional<std::u16string> XlsxWorkbook::pendingValue(std::uint32_t row,
                                                         std::uint32_t column) const {
    if (row < row_ || saved_) return std::nullopt;
    if (row > row_) return std::u16string();
    for (std::size_t i = 0; i < used_; ++i) {
        if (cells_[i].column != column) continue;
        // Read back rarely; the stored UTF-8 is converted the slow way.
        std::u16string out;
        const std::string& s = cells_[i].text;
        for (std::size_t k = 0; k < s.size();) {
            const auto b = static_cast<unsigned char>(s[k]);
            const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
            for (int j = 1; j < length; ++j)
                c = (c << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
            k += length;
            if (c >= 0x10000) {
                out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(c));
            }
        }
        return out;
    }
    return std::u16string();
}

std::uint32_t XlsxWorkbook::formatAt(std::uint32_t row, std::uint32_t column) {
    const auto text = [&](CellFormat f) {
        const FormatChange* c = layout_.formatAt(row, column, f);
        return c ? c->text : std::u16string();
    };
    const auto number = [&](CellFormat f, double none) {
        const FormatChange* c = layout_.formatAt(row, column, f);
        return c ? c->number : none;
    };
    // A fill shows when the interior has a colour of the palette and a pattern; setting a
    // colour alone makes the fill solid, as in the spreadsheet program.
    const int color = static_cast<int>(number(CellFormat::InteriorColor, kColorNone));
    const int pattern = static_cast<int>(
        number(CellFormat::InteriorPattern, paletteColor(color) ? kPatternSolid : kPatternNone));
    const int fill = paletteColor(color) && pattern != kPatternNone ? color : 0;
    FormatKey key{text(CellFormat::FontName), number(CellFormat::FontSize, 0),
                  text(CellFormat::NumberFormat), fill, fill ? pattern : 0};
    if (key == FormatKey{}) return 0;
    const auto [at, added] =
        formatIds_.emplace(key, static_cast<std::uint32_t>(formatKeys_.size() + 1));
    if (added) {
        // The writing thread makes it before it meets the id.
        formatKeys_.push_back(key);
        filling_->newFormats.push_back(std::move(key));
    }
    return at->second;
}

lxw_format* XlsxWorkbook::makeFormat(const FormatKey& key) {
    lxw_format* format = workbook_add_format(book_);
    if (!format) throw OfficeError("cannot add a format", ENOMEM);
    const auto& [font, size, code, fillColor, fillPattern] = key;
    if (!font.empty()) format_set_font_name(format, utf8(font).c_str());
    if (size > 0) format_set_font_size(format, size);
    if (!code.empty()) format_set_num_format(format, utf8(code).c_str());
    if (fillColor) {
        // Other patterns of the automation model have no counterpart here; they show solid.
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, *paletteColor(fillColor));
    }
    (void)fillPattern;
    return format;
}

void XlsxWorkbook::passRowsBefore(std::uint32_t row) {
    // Rows without values still get their height (and with it the format of the whole row).
    const std::uint32_t end = std::min(row, layout_.rowHeightExtent());
    for (; nextLayoutRow_ < end; ++nextLayoutRow_) {
        if (const std::optional<double> height = layout_.rowHeight(nextLayoutRow_)) {
            const std::uint32_t format = formatAt(nextLayoutRow_, layout_.columns() - 1);
            Op& op = nextOp();
            op.isRow = true;
            op.row = nextLayoutRow_;
            op.height = *height;
            op.format = format;
        }
    }
    nextLayoutRow_ = std::max(nextLayoutRow_, row);
}

void XlsxWorkbook::passRow() {
    passRowsBefore(row_ + 1);  // this row's height and those of the rows before it
    if (used_ == 0) return;

    // The formatting changes that reach this row. When each spans the whole row, every cell
    // of it looks alike and one format serves them all, as it does for every data row.
    const auto& changes = layout_.formatChanges();
    rowChanges_.clear();
    bool uniform = true;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CellRect& r = changes[i].range;
        if (row_ < r.firstRow || row_ > r.lastRow) continue;
        rowChanges_.push_back(i);
        if (r.firstColumn != 0 || r.lastColumn + 1 < layout_.columns()) uniform = false;
    }
    std::uint32_t rowFormat = 0;
    if (uniform) {
        if (!lastRowUniform_ || rowChanges_ != lastRowChanges_) {
            lastRowFormat_ = formatAt(row_, 0);
            lastRowChanges_ = rowChanges_;
            lastRowUniform_ = true;
        }
        rowFormat = lastRowFormat_;
    } else {
        lastRowUniform_ = false;
    }
    for (std::size_t i = 0; i < used_; ++i) {
        Pending& cell = cells_[i];
        const std::uint32_t format = uniform ? rowFormat : formatAt(row_, cell.column);
        Op& op = nextOp();
        op.isRow = false;
        op.row = row_;
        op.column = cell.column;
        op.format = format;
        op.text.swap(cell.text);  // the cell's slot gets the op's old buffer for reuse
    }
    used_ = 0;
}

void XlsxWorkbook::setColumns() {
    // Runs of columns alike in width and in the format of their cells that no row-wise change
    // reaches (taken at the last row), one call each. Only the columns in use get a format:
    // one on a column counts as using it, and readers that trust the sheet's stated size
    // would give every row thousands of empty cells.
    std::uint32_t columns = usedColumns_;
    for (std::uint32_t c = layout_.columns(); c-- > columns;) {
        if (layout_.columnWidth(c)) {
            columns = c + 1;
            break;
        }
    }
    const std::uint32_t lastRow = layout_.rows() - 1;
    std::uint32_t c = 0;
    while (c < columns) {
        const std::optional<double> width = layout_.columnWidth(c);
        const std::uint32_t format = formatAt(lastRow, c);
        std::uint32_t end = c + 1;
        while (end < columns && layout_.columnWidth(end) == width &&
               formatAt(lastRow, end) == format)
            ++end;
        // The writing thread has ended: formats are made here now.
        while (lxwFormats_.size() < formatKeys_.size())
            lxwFormats_.push_back(makeFormat(formatKeys_[lxwFormats_.size()]));
        if (width || format) {
            const lxw_error error = worksheet_set_column(
                sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(end - 1),
                width.value_or(LXW_DEF_COL_WIDTH), format ? lxwFormats_[format - 1] : nullptr);
            if (error != LXW_NO_ERROR)
                throw OfficeError(
                    std::string("cannot set a column's width: ") + lxw_strerror(error), EIO);
        }
        c = end;
    }
}

void XlsxWorkbook::save(const std::string& path) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    saved_ = true;  // whatever happens next, it takes no more values
    passRow();
    passRowsBefore(layout_.rowHeightExtent());
    handOver();
    finishWriting();
    if (!error_.empty()) throw OfficeError(error_, EIO);
    setColumns();

    // Saved as the text writer saves: a temporary beside the target renamed over it once
    // complete (a device, a pipe or a link to no file written in place). The workbook is
    // zipped together under the name it was created with, a link to that file: the finished
    // workbook is written once, where it belongs.
    ReplacingFile out;
    std::string reason;
    if (!out.openNamed(path, reason))
        throw OfficeError("cannot store " + path + ": " + reason, EIO);
    const std::string name = tempDir_ + "/book.xlsx";
    if (::symlink(out.written().c_str(), name.c_str()) != 0) {
        const int error = errno;
        throw OfficeError("cannot link " + name + ": " + std::strerror(error), error);
    }
    const lxw_error closed = workbook_close(book_);
    book_ = nullptr;
    ::unlink(name.c_str());
    if (closed != LXW_NO_ERROR)
        throw OfficeError("cannot store " + path + ": " + lxw_strerror(closed), EIO);
    if (!out.commit(reason)) throw OfficeError("cannot store " + path + ": " + reason, EIO);
}

}  // namespace nendaro::office
