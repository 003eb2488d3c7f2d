#include "XlsxWorkbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <xlsxwriter.h>

#include "Cancel.h"
#include "FileCalls.h"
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

}  // namespace

// --- libxlsxwriter's temporary files ------------------------------------------------------
//
// libxlsxwriter writes each part of a workbook (the sheet's rows as they come, then every XML
// part when it is closed) to a temporary file made by lxw_tmpfile(), and copies it into the
// zip afterwards, without checking a single write: a temporary folder that fills up gives a
// workbook with empty parts, and no error. The library calls lxw_tmpfile() through its
// procedure linkage table, so the definition below takes its place: the temporaries are
// unnamed files made and written through the file-call seam, like every other file we write,
// and each write's failure is kept for the workbook whose tmpdir option made the file, which
// fails its save with it. They also stop a cancelled save: libxlsxwriter assembles and zips
// the workbook in one call that polls nothing, and its copies from the temporaries end at
// the first read or write refused.

struct XlsxWorkbook::TempFiles {
    std::string folder;         // where the files go: TMPDIR
    std::atomic<int> error{0};  // errno of the first failure, or 0
    // The saving thread's flag; none once the workbook is gone. libxlsxwriter leaves a
    // temporary open when a save fails part way, and the process's exit flushes it later.
    std::atomic<const CancelFlag*> cancel{&CancelFlag::current()};
    void fail(int e) {
        int none = 0;
        error.compare_exchange_strong(none, e);
    }
    // Fails the calls once the save is cancelled.
    bool refused() {
        // Acquire: the writing thread reads the flag that the saving thread made and then set
        // here.
        const CancelFlag* flag = cancel.load(std::memory_order_acquire);
        if (!flag || !flag->requested()) [[likely]]
            return false;
        fail(ECANCELED);
        errno = ECANCELED;
        return true;
    }
};

namespace {

std::mutex gTempFilesMutex;
// The workbooks' temporaries by the tmpdir option that names them.
std::map<std::string, std::shared_ptr<XlsxWorkbook::TempFiles>>& tempFilesByKey() {
    static std::map<std::string, std::shared_ptr<XlsxWorkbook::TempFiles>> map;
    return map;
}

// Writes go out a large block at a time: the sheet's part is as big as the table's text and
// more.
constexpr std::size_t kTempBuffer = std::size_t{1} << 16;

struct TempCookie {
    int fd;
    std::shared_ptr<XlsxWorkbook::TempFiles> owner;  // kept while a file is open
    char buffer[kTempBuffer];                        // the stream's, until it is closed
};

ssize_t cookieRead(void* cookie, char* buffer, size_t size) {
    const auto* c = static_cast<TempCookie*>(cookie);
    if (c->owner->refused()) return -1;
    for (;;) {
        const ssize_t got = fileCalls().read(c->fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            if (got < 0) c->owner->fail(errno);
            return got;
        }
    }
}

ssize_t cookieWrite(void* cookie, const char* buffer, size_t size) {
    const auto* c = static_cast<TempCookie*>(cookie);
    if (c->owner->refused()) return -1;
    int error = 0;
    const std::size_t written = writeFully(c->fd, std::string_view(buffer, size), error);
    if (error == 0) return static_cast<ssize_t>(written);
    c->owner->fail(error);
    errno = error;
    return -1;
}

int cookieSeek(void* cookie, off64_t* position, int whence) {
    const auto* c = static_cast<TempCookie*>(cookie);
    const off64_t at = ::lseek64(c->fd, *position, whence);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

int cookieClose(void* cookie) {
    auto* c = static_cast<TempCookie*>(cookie);
    const int closed = fileCalls().close(c->fd);
    if (closed != 0) c->owner->fail(errno);
    delete c;
    return closed;
}

}  // namespace
}  // namespace nendaro::office

extern "C" FILE* lxw_tmpfile(char* tmpdir) {
    using namespace nendaro;
    using namespace nendaro::office;
    std::shared_ptr<XlsxWorkbook::TempFiles> owner;
    {
        const std::lock_guard lock(gTempFilesMutex);
        const auto found = tmpdir ? tempFilesByKey().find(tmpdir) : tempFilesByKey().end();
        if (found != tempFilesByKey().end()) owner = found->second;
    }
    if (!owner) {  // not a workbook of ours
        errno = EINVAL;
        return nullptr;
    }
    const int fd = openUnnamedTemporary(owner->folder, ".nendaro-xlsx-");
    if (fd < 0) {
        owner->fail(errno);
        return nullptr;
    }
    auto* cookie = new (std::nothrow) TempCookie{fd, owner, {}};
    FILE* file =
        cookie ? fopencookie(cookie, "w+b", {cookieRead, cookieWrite, cookieSeek, cookieClose})
               : nullptr;
    if (!file) {
        owner->fail(ENOMEM);
        delete cookie;
        fileCalls().close(fd);
        return nullptr;
    }
    setvbuf(file, cookie->buffer, _IOFBF, kTempBuffer);
    return file;
}

namespace nendaro::office {

XlsxWorkbook::XlsxWorkbook(const SheetModel& layout)
    : layout_(layout), temps_(std::make_shared<TempFiles>()), handoff_(kQueuedBatches) {
    temps_->folder = tempRoot();
    {
        static std::atomic<unsigned long> made{0};
        const std::lock_guard lock(gTempFilesMutex);
        tempKey_ = temps_->folder + "/nendaro-xlsx-" + std::to_string(getpid()) + "-" +
                   std::to_string(++made);
        tempFilesByKey()[tempKey_] = temps_;
    }
    // A temporary folder where no file can be made is told here, before libxlsxwriter meets it
    // and writes a message of its own to standard error.
    const int probe = openUnnamedTemporary(temps_->folder, ".nendaro-xlsx-");
    if (probe < 0) {
        const int error = errno;
        forgetTempFiles();
        throw OfficeError(
            "cannot make a temporary file in " + temps_->folder + ": " + std::strerror(error),
            error);
    }
    fileCalls().close(probe);
    // The sheet's rows go to a temporary file as they are passed on; ZIP64 lets a sheet grow
    // past 4 GB of XML. The workbook is given the name it is stored under when it is saved.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tempKey_.data();
    options.use_zip64 = LXW_TRUE;
    errno = 0;
    book_ = workbook_new_opt("book.xlsx", &options);
    if (book_) sheet_ = workbook_add_worksheet(book_, nullptr);
    if (!sheet_) {
        const int error = temps_->error ? temps_->error.load() : errno ? errno : ENOMEM;
        if (book_) lxw_workbook_free(book_);
        book_ = nullptr;
        forgetTempFiles();
        throw OfficeError(
            "cannot make a temporary file in " + temps_->folder + ": " + std::strerror(error),
            error);
    }
    if (!writer_.start([this] { writeBatches(); }, kWriterStack)) {
        lxw_workbook_free(book_);
        book_ = nullptr;
        forgetTempFiles();
        throw OfficeError("cannot start the thread that writes the workbook", EAGAIN);
    }
}

XlsxWorkbook::~XlsxWorkbook() {
    finishWriting();
    if (book_) lxw_workbook_free(book_);
    forgetTempFiles();
    temps_->cancel = nullptr;  // the flag may go before a temporary libxlsxwriter left open
}

void XlsxWorkbook::forgetTempFiles() {
    const std::lock_guard lock(gTempFilesMutex);
    tempFilesByKey().erase(tempKey_);
}

void XlsxWorkbook::failOnTempFiles() const {
    if (const int error = temps_->error)
        throw OfficeError(
            "cannot write a temporary file in " + temps_->folder + ": " + std::strerror(error),
            error);
}

// --- Handing rows over to the writing thread --------------------------------------------

XlsxWorkbook::Op& XlsxWorkbook::nextOp() {
    if (filling_.size == kBatchOps) handOver();
    Batch& batch = filling_;
    if (batch.size == batch.ops.size()) batch.ops.emplace_back();
    return batch.ops[batch.size++];
}

void XlsxWorkbook::handOver() {
    // Once the writing thread has given up, the rows still coming are dropped: the save fails
    // with its reason, and the client keeps the table some other way.
    if (writerGone_ || !handoff_.exchange(filling_)) {
        writerGone_ = true;
        filling_.clear();
    }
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
    failOnTempFiles();  // the rows that did not reach the sheet's file need not be followed
}

void XlsxWorkbook::checkCell(std::uint32_t row, std::uint32_t column) const {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (row < row_)
        throw OfficeError("row " + std::to_string(row + 1) + " has already been written", EINVAL);
    if (row >= layout_.rows() || column >= layout_.columns())
        throw OfficeError("no such cell", EINVAL);
}

namespace {
// An XML file cannot hold U+0000, and libxlsxwriter takes texts that end at the first: each
// becomes U+FFFD, so that the text after it is kept. The client warns of it.
void replaceNuls(std::string& text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, text::kReplacementUtf8);
}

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
    return cells_.set(column, clear);
}

void XlsxWorkbook::setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    checkCell(row, column);
    if (text.size() > kCellTextLimit) failTooLong();
    if (Pending* cell = cellToSet(row, column, text.empty())) {
        text::appendUtf8(cell->text, text);
        replaceNuls(cell->text);
    }
}

void XlsxWorkbook::setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) {
    checkCell(row, column);
    // No character takes fewer bytes than UTF-16 units: only a long text needs counting.
    if (text.size() > kCellTextLimit && text::utf16Length(text, "UTF-8") > kCellTextLimit)
        failTooLong();
    if (Pending* cell = cellToSet(row, column, text.empty())) {
        cell->text.append(text);
        replaceNuls(cell->text);
    }
}

void XlsxWorkbook::setNumber(std::uint32_t row, std::uint32_t column, double value) {
    checkCell(row, column);
    cellToSet(row, column, false)->setNumber(value);
}

const XlsxWorkbook::Pending* XlsxWorkbook::pendingCell(std::uint32_t row,
                                                       std::uint32_t column) const {
    return row != row_ || saved_ ? nullptr : cells_.find(column);
}

bool XlsxWorkbook::setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                                       std::u16string_view code) {
    Pending* cell = const_cast<Pending*>(pendingCell(row, column));
    if (cell) codes_.give(*cell, code);
    return cell != nullptr;
}

std::optional<double> XlsxWorkbook::pendingNumber(std::uint32_t row, std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    return cell ? cell->numberIfAny() : std::nullopt;
}

std::optional<std::u16string> XlsxWorkbook::pendingNumberFormat(std::uint32_t row,
                                                                std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    return cell ? codes_.codeOf(cell->code) : std::nullopt;
}

std::optional<std::u16string> XlsxWorkbook::pendingValue(std::uint32_t row,
                                                         std::uint32_t column) const {
    if (row < row_ || saved_) return std::nullopt;
    if (row > row_) return std::u16string();
    const Pending* cell = cells_.find(column);
    return cell ? text::toUtf16(cell->text) : std::u16string();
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
    if (cells_.empty()) return;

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
    for (Pending& cell : cells_.cells()) {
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
    cells_.clear();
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
    saved_ = true;                            // whatever happens next, it takes no more values
    temps_->cancel = &CancelFlag::current();  // the temporaries stop when this save is cancelled
    throwIfCancelled();
    passRow();
    passRowsBefore(layout_.rowHeightExtent());
    handOver();
    finishWriting();
    if (!error_.empty()) throw OfficeError(error_, EIO);
    throwIfCancelled();
    setColumns();

    // Saved as the text writer saves: a temporary beside the target renamed over it once
    // complete and synced (a link to no file written in place). libxlsxwriter zips the
    // workbook together under that temporary's name: the finished workbook is written once,
    // where it belongs, and checked on the way: every part's temporary and the zip's writes.
    ReplacingFile out;
    const auto failStoring = [&](const Failure& failure) {
        throw OfficeError({failure.kind, "cannot store " + path + ": " + failure.text});
    };
    if (Status opened = out.openNamed(path); !opened) failStoring(opened.failure());
    // The zip is written with a seek back to each part's header: a pipe or a device cannot
    // hold it.
    if (!out.seekable())
        failStoring({FailureKind::Other, "a workbook cannot be written into a pipe or a device"});
    char* name = ::strdup(out.written().c_str());
    if (!name) throw OfficeError("cannot store " + path + ": out of memory", ENOMEM);
    std::free(book_->filename);
    book_->filename = name;
    errno = 0;
    const lxw_error closed = workbook_close(book_);
    const int closeError = errno;  // the zip's writes say why they failed only through errno
    book_ = nullptr;
    throwIfCancelled();  // what was written goes with out
    if (temps_->error) failStoring(Failure::ofErrno(temps_->error));
    if (closed != LXW_NO_ERROR)
        failStoring({kindOfErrno(closeError),
                     std::string(lxw_strerror(closed)) +
                         (closeError ? std::string(" (") + std::strerror(closeError) + ")" : "")});
    if (Status stored = out.commit(); !stored) failStoring(stored.failure());
}

}  // namespace nendaro::office
