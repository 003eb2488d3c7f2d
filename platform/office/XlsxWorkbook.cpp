#include "XlsxWorkbook.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <xlsxwriter.h>

#include "OfficeError.h"
#include "ReplacingFile.h"
#include "Text.h"

namespace nendaro::office {
namespace {

// Calls per batch: enough to make handing over rare, few enough to keep batches small.
constexpr std::size_t kBatchOps = 4096;
// Batches handed over and not yet written at most; the producer waits beyond it, which keeps
// the memory of a workbook bounded however fast rows arrive.
constexpr std::size_t kQueuedBatches = 4;
// The writing thread runs libxlsxwriter's calls for cells, rows and formats, none of which
// recurses or keeps large buffers on the stack.
constexpr std::size_t kWriterStack = std::size_t{1} << 20;

std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

[[noreturn]] void failWithErrno(const std::string& what) {
    const int error = errno;
    throw OfficeError(what + ": " + std::strerror(error), error);
}

// libxlsxwriter assembles the sheet from its temporary files and zips the workbook together
// in one call, which takes seconds for a large sheet and polls nothing. While it runs, this
// watches the cancel flag of the thread that made it. At a cancel it puts /dev/full under
// every descriptor open on the file being written, so that the next write fails, and
// /dev/null under those of the library's temporary files (in temporaries), so that every
// copy from them ends at once; the call then returns. (The library leaves its zip handle
// unclosed then: a small leak, for a save the user abandoned.)
class CloseWatch {
public:
    CloseWatch(const std::string& written, const std::string& temporaries)
        : flag_(CancelFlag::current()), temporaries_(temporaries + "/") {
        struct stat info {};
        if (written.empty() || ::stat(written.c_str(), &info) != 0) return;
        device_ = info.st_dev;
        inode_ = info.st_ino;
        watcher_.start([this] { watch(); }, kWatchStack);
    }
    ~CloseWatch() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
        // The temporaries go in the background: a cancelled save does not wait for them.
        if (!kept_.empty()) {
            std::thread([kept = std::move(kept_)] {
                for (const int fd : kept) ::close(fd);
            }).detach();
        }
    }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

private:
    static constexpr std::size_t kWatchStack = std::size_t{256} << 10;
    static constexpr auto kPollInterval = std::chrono::milliseconds(10);

    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, kPollInterval);
            // Again at each interval once cancelled: the library may not have opened the
            // file yet.
            if (!done_ && flag_.requested()) stopWrites();
        }
    }
    void stopWrites() {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        DIR* fds = ::opendir("/proc/self/fd");
        if (full >= 0 && null >= 0 && fds) {
            const std::string folder = "/proc/self/fd/";
            char target[4096];
            while (const dirent* entry = ::readdir(fds)) {
                char* end = nullptr;
                const long number = std::strtol(entry->d_name, &end, 10);
                const int fd = static_cast<int>(number);
                if (end == entry->d_name || *end != 0 || fd == full || fd == null ||
                    fd == ::dirfd(fds))
                    continue;
                struct stat info {};
                if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
                if (info.st_dev == device_ && info.st_ino == inode_) {
                    ::dup3(full, fd, O_CLOEXEC);
                    continue;
                }
                const ssize_t length =
                    ::readlink((folder + entry->d_name).c_str(), target, sizeof target);
                if (length > 0 &&
                    std::string_view(target, static_cast<std::size_t>(length))
                        .starts_with(temporaries_) &&
                    std::find(kept_.begin(), kept_.end(), fd) == kept_.end()) {
                    // Kept open here, so that the kernel does not give the file's space back
                    // now, which takes it a good part of a second for a large sheet.
                    if (const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); kept >= 0)
                        kept_.push_back(kept);
                    ::dup3(null, fd, O_CLOEXEC);
                }
            }
        }
        // Without them the call runs to its end; the save is dropped after it.
        if (fds) ::closedir(fds);
        if (full >= 0) ::close(full);
        if (null >= 0) ::close(null);
    }

    const CancelFlag& flag_;
    const std::string temporaries_;
    std::vector<int> kept_;  // the temporaries after a cancel, open until the watch ends
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    HelperThread watcher_;
};

}  // namespace

XlsxWorkbook::XlsxWorkbook(const SheetModel& layout) : layout_(layout), handoff_(kQueuedBatches) {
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
    // libxlsxwriter fails here for want of memory or of the sheet's temporary file, and says
    // which through errno only.
    errno = 0;
    book_ = workbook_new_opt((tempDir_ + "/book.xlsx").c_str(), &options);
    if (book_) sheet_ = workbook_add_worksheet(book_, nullptr);
    if (!sheet_) {
        const int error = errno ? errno : ENOMEM;
        if (book_) lxw_workbook_free(book_);
        book_ = nullptr;
        ::rmdir(tempDir_.c_str());
        throw OfficeError("cannot start a workbook in " + tempDir_ + ": " + std::strerror(error),
                          error);
    }
    if (!writer_.start([this] { writeBatches(); }, kWriterStack)) {
        lxw_workbook_free(book_);
        book_ = nullptr;
        ::rmdir(tempDir_.c_str());
        throw OfficeError("cannot start the thread that writes the workbook", EAGAIN);
    }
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

XlsxWorkbook::Op& XlsxWorkbook::nextOp() {
    if (filling_.size == kBatchOps) handOver();
    Batch& batch = filling_;
    if (batch.size == batch.ops.size()) batch.ops.emplace_back();
    return batch.ops[batch.size++];
}

void XlsxWorkbook::handOver() {
    if (!handoff_.exchange(filling_)) throw OfficeError(error_, EIO);
}

void XlsxWorkbook::finishWriting() {
    handoff_.finish();
    writer_.join();
}

void XlsxWorkbook::writeBatches() {
    Batch batch;
    while (handoff_.next(batch)) {
        try {
            runBatch(batch);
        } catch (const OfficeError& e) {
            error_ = e.what();
            handoff_.abandon();  // rows still coming are not wanted, nor waited for
            return;
        }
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
        else if (op.isNumber)
            check(worksheet_write_number(sheet_, op.row, static_cast<lxw_col_t>(op.column),
                                         op.number, format),
                  "cannot write a cell");
        else
            check(worksheet_write_string(sheet_, op.row, static_cast<lxw_col_t>(op.column),
                                         op.text.c_str(), format),
                  "cannot write a cell");
    }
}

void XlsxWorkbook::checkCell(std::uint32_t row, std::uint32_t column) const {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (row < row_)
        throw OfficeError("row " + std::to_string(row + 1) + " has already been written", EINVAL);
    if (row >= layout_.rows() || column >= layout_.columns())
        throw OfficeError("no such cell", EINVAL);
}

namespace {
[[noreturn]] void failTooLong() {
    throw OfficeError("more than " + std::to_string(kCellTextLimit) + " characters in a cell",
                      E2BIG);
}
}  // namespace

XlsxWorkbook::Pending* XlsxWorkbook::cellToSet(std::uint32_t row, std::uint32_t column,
                                               bool clear) {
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
    if (clear) {
        if (slot < used_) {
            std::swap(cells_[slot], cells_[used_ - 1]);
            --used_;
        }
        return nullptr;
    }
    if (slot == used_) {
        if (used_ == cells_.size()) cells_.emplace_back();
        ++used_;
        cells_[slot].code = 0;
    }
    Pending& cell = cells_[slot];
    cell.column = column;
    cell.text.clear();
    cell.isNumber = false;
    return &cell;
}

void XlsxWorkbook::setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    checkCell(row, column);
    if (text.size() > kCellTextLimit) failTooLong();
    if (Pending* cell = cellToSet(row, column, text.empty())) text::appendUtf8(cell->text, text);
}

void XlsxWorkbook::setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) {
    checkCell(row, column);
    // No character takes fewer bytes than UTF-16 units: only a long text needs counting.
    if (text.size() > kCellTextLimit && text::utf16Length(text, "UTF-8") > kCellTextLimit)
        failTooLong();
    if (Pending* cell = cellToSet(row, column, text.empty())) cell->text.append(text);
}

void XlsxWorkbook::setNumber(std::uint32_t row, std::uint32_t column, double value) {
    checkCell(row, column);
    Pending* cell = cellToSet(row, column, false);
    cell->isNumber = true;
    cell->number = value;
}

const XlsxWorkbook::Pending* XlsxWorkbook::pendingCell(std::uint32_t row,
                                                       std::uint32_t column) const {
    if (row != row_ || saved_) return nullptr;
    for (std::size_t i = used_; i-- > 0;)
        if (cells_[i].column == column) return &cells_[i];
    return nullptr;
}

bool XlsxWorkbook::setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                                       std::u16string_view code) {
    Pending* cell = const_cast<Pending*>(pendingCell(row, column));
    if (!cell) return false;
    cell->code = codes_.idOf(code);
    if (cell->code == 0) throw OfficeError("more number formats than a workbook holds", E2BIG);
    return true;
}

std::optional<double> XlsxWorkbook::pendingNumber(std::uint32_t row, std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    if (!cell || !cell->isNumber) return std::nullopt;
    return cell->number;
}

std::optional<std::u16string> XlsxWorkbook::pendingNumberFormat(std::uint32_t row,
                                                                std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    if (!cell || cell->code == 0) return std::nullopt;
    return codes_.code(cell->code);
}

std::optional<std::u16string> XlsxWorkbook::pendingValue(std::uint32_t row,
                                                         std::uint32_t column) const {
    if (row < row_ || saved_) return std::nullopt;
    if (row > row_) return std::u16string();
    for (std::size_t i = 0; i < used_; ++i) {
        if (cells_[i].column != column) continue;
        return text::toUtf16(cells_[i].text);
    }
    return std::u16string();
}

std::uint32_t XlsxWorkbook::formatAt(std::uint32_t row, std::uint32_t column) {
    // makeFormat() draws every fill solid, so the pattern colour makes no difference here.
    CellLook look = layout_.lookAt(row, column);
    return formatOf(FormatKey{std::move(look.fontName), look.fontSize, std::move(look.numberFormat),
                              look.fillColor, look.fillPattern});
}

std::uint32_t XlsxWorkbook::withCode(std::uint32_t format, std::uint16_t code) {
    // A handful of pairs serve a whole sheet; the pair met last is tried first.
    if (lastCoded_ < coded_.size() && coded_[lastCoded_].format == format &&
        coded_[lastCoded_].code == code)
        return coded_[lastCoded_].id;
    for (std::size_t i = 0; i < coded_.size(); ++i) {
        if (coded_[i].format == format && coded_[i].code == code) {
            lastCoded_ = i;
            return coded_[i].id;
        }
    }
    FormatKey key = format ? formatKeys_[format - 1] : FormatKey{};
    std::get<2>(key) = codes_.code(code);
    const std::uint32_t id = formatOf(std::move(key));
    lastCoded_ = coded_.size();
    coded_.push_back(CodedFormat{format, code, id});
    return id;
}

std::uint32_t XlsxWorkbook::formatOf(FormatKey key) {
    if (key == FormatKey{}) return 0;
    const auto [at, added] =
        formatIds_.emplace(key, static_cast<std::uint32_t>(formatKeys_.size() + 1));
    if (added) {
        // The writing thread makes it before it meets the id.
        formatKeys_.push_back(key);
        filling_.newFormats.push_back(std::move(key));
    }
    return at->second;
}

lxw_format* XlsxWorkbook::makeFormat(const FormatKey& key) {
    lxw_format* format = workbook_add_format(book_);
    if (!format) throw OfficeError("cannot add a format", ENOMEM);
    const auto& [font, size, code, fillColor, fillPattern] = key;
    if (!font.empty()) format_set_font_name(format, text::toUtf8(font).c_str());
    if (size > 0) format_set_font_size(format, size);
    if (!code.empty()) format_set_num_format(format, text::toUtf8(code).c_str());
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
        std::uint32_t format = uniform ? rowFormat : formatAt(row_, cell.column);
        if (cell.code) format = withCode(format, cell.code);
        Op& op = nextOp();
        op.isRow = false;
        op.isNumber = cell.isNumber;
        op.number = cell.number;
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
    const std::uint32_t columns = layout_.laidOutColumns(usedColumns_);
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
    throwIfCancelled();
    passRow();
    passRowsBefore(layout_.rowHeightExtent());
    handOver();
    finishWriting();
    if (!error_.empty()) throw OfficeError(error_, EIO);
    throwIfCancelled();
    setColumns();

    // Saved as the text writer saves: a temporary beside the target renamed over it once
    // complete (a device, a pipe or a link to no file written in place). The workbook is
    // zipped together under the name it was created with, a link to that file: the finished
    // workbook is written once, where it belongs.
    ReplacingFile out;
    if (Status opened = out.openNamed(path); !opened)
        throw OfficeError(
            {opened.failure().kind, "cannot store " + path + ": " + opened.failure().text});
    const std::string name = tempDir_ + "/book.xlsx";
    if (::symlink(out.written().c_str(), name.c_str()) != 0) {
        const int error = errno;
        throw OfficeError("cannot link " + name + ": " + std::strerror(error), error);
    }
    lxw_error closed;
    {
        const CloseWatch watch(out.written(), tempDir_);
        closed = workbook_close(book_);
    }
    book_ = nullptr;
    ::unlink(name.c_str());
    throwIfCancelled();  // what was written goes with out
    if (closed != LXW_NO_ERROR)
        throw OfficeError("cannot store " + path + ": " + lxw_strerror(closed), EIO);
    if (Status stored = out.commit(); !stored)
        throw OfficeError(
            {stored.failure().kind, "cannot store " + path + ": " + stored.failure().text});
}

}  // namespace nendaro::office
