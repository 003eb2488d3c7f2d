#include "platform/office/XlsxWorkbook.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <xlsxwriter.h>

#include "platform/files/FileCalls.h"
#include "platform/files/ReplacingFile.h"
#include "platform/office/OfficeError.h"
#include "platform/office/TemporaryFile.h"
#include "platform/office/XlsxTemporaries.h"
#include "platform/text/Text.h"
#include "platform/threads/Handoff.h"
#include "platform/threads/HelperThread.h"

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

class XlsxEncoder final : public SheetEncoder<std::string> {
public:
    using Sheet = EngineSheet<std::string>;

    XlsxEncoder();
    ~XlsxEncoder() override;

    std::uint32_t addFormat(const FormatKey& key) override;
    void addSheet(Sheet& sheet) override;
    void passHeight(Sheet& sheet, std::uint32_t row, double height) override;
    void passRow(Sheet& sheet, Sheet::Row& row) override;
    void save(const Sheets& sheets, const std::string& path) override;

private:
    // What a cell's formatting is made of, as far as this format shows it: the pattern colour
    // makes no difference, every fill being drawn solid.
    using XlsxKey = std::tuple<std::u16string, double, std::u16string, int, int>;
    // One call for the writing thread: a row's height and format, or a cell's value.
    struct Op {
        bool isRow = false;
        bool isNumber = false;
        std::uint32_t row = 0;
        std::uint32_t column = 0;
        std::uint32_t format = 0;  // 0 for none, else 1 + index into the formats made
        double height = 0;
        double number = 0;
        std::string text;  // UTF-8; its buffer is kept for reuse
    };
    // Calls handed over together. Formats are made before the calls, and the ops past size
    // are spare ones kept for their buffers.
    struct Batch {
        std::vector<XlsxKey> newFormats;
        std::vector<Op> ops;
        std::size_t size = 0;
        void clear() {
            newFormats.clear();
            size = 0;
        }
    };

    Op& nextOp();
    void handOver();
    void finishWriting();
    void writeBatches();
    void runBatch(Batch& batch);
    lxw_format* makeFormat(const XlsxKey& key);
    void setColumns(Sheet& sheet);
    void forgetTempFiles() { forgetXlsxTemporaries(tempKey_); }
    // Throws OfficeError when a temporary file of the workbook could not be written.
    void failOnTempFiles() const;

    std::shared_ptr<XlsxTemporaries> temps_;  // shared with the open temporaries
    std::string tempKey_;  // the tmpdir option, which tells our lxw_tmpfile() whose they are
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;

    std::map<XlsxKey, std::uint32_t> formatIds_;
    std::vector<XlsxKey> formatKeys_;  // by id - 1

    Handoff<Batch> handoff_;  // batches to the writing thread, and back for reuse
    // Why the writing thread gave up, set before it abandons the hand-off; read once it has.
    std::string error_;
    bool writerGone_ = false;  // the writing thread has given up; rows are dropped

    Batch filling_;                        // the batch the rows go to now
    std::vector<lxw_format*> lxwFormats_;  // by id - 1; the writing thread's until joined
    HelperThread writer_;
};

XlsxEncoder::XlsxEncoder() : temps_(std::make_shared<XlsxTemporaries>()), handoff_(kQueuedBatches) {
    temps_->folder = temporaryFolder();
    tempKey_ = registerXlsxTemporaries(temps_);
    // A temporary folder where no file can be made is told here, before libxlsxwriter meets it
    // and writes a message of its own to standard error.
    const int probe = openUnnamedTemporary(temps_->folder, ".nendaro-xlsx-");
    if (probe < 0) {
        const int error = errno;
        forgetTempFiles();
        throw temporaryFileError("make", temps_->folder, error);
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
        throw temporaryFileError("make", temps_->folder, error);
    }
    if (!writer_.start([this] { writeBatches(); }, kWriterStack)) {
        lxw_workbook_free(book_);
        book_ = nullptr;
        forgetTempFiles();
        throw OfficeError("cannot start the thread that writes the workbook", EAGAIN);
    }
}

XlsxEncoder::~XlsxEncoder() {
    finishWriting();
    if (book_) lxw_workbook_free(book_);
    forgetTempFiles();
    temps_->cancel = nullptr;  // the flag may go before a temporary libxlsxwriter left open
}

void XlsxEncoder::failOnTempFiles() const {
    if (const int error = temps_->error) throw temporaryFileError("write", temps_->folder, error);
}

void XlsxEncoder::addSheet(Sheet& sheet) {
    // libxlsxwriter writes the rows of one sheet at a time, in constant memory; the workbook's
    // sheet is made with it.
    if (sheet.index() != 0) inconsistent("an .xlsx workbook of several sheets");
}

// --- Handing rows over to the writing thread --------------------------------------------

XlsxEncoder::Op& XlsxEncoder::nextOp() {
    if (filling_.size == kBatchOps) handOver();
    Batch& batch = filling_;
    if (batch.size == batch.ops.size()) batch.ops.emplace_back();
    return batch.ops[batch.size++];
}

void XlsxEncoder::handOver() {
    // Once the writing thread has given up, the rows still coming are dropped: the save fails
    // with its reason, and the client keeps the table some other way.
    if (writerGone_ || !handoff_.exchange(filling_)) {
        writerGone_ = true;
        filling_.clear();
    }
}

void XlsxEncoder::finishWriting() {
    handoff_.finish();
    writer_.join();
}

void XlsxEncoder::writeBatches() {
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

void XlsxEncoder::runBatch(Batch& batch) {
    const auto check = [](lxw_error error, const char* what) {
        if (error != LXW_NO_ERROR)
            throw OfficeError(std::string(what) + ": " + lxw_strerror(error), EIO);
    };
    for (const XlsxKey& key : batch.newFormats) lxwFormats_.push_back(makeFormat(key));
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

// --- Formats and rows ----------------------------------------------------------------------

std::uint32_t XlsxEncoder::addFormat(const FormatKey& key) {
    const auto& [font, size, code, fillColor, fillPattern, patternColor] = key;
    (void)patternColor;
    XlsxKey shown{font, size, code, fillColor, fillPattern};
    if (shown == XlsxKey{}) return 0;
    const auto [at, added] =
        formatIds_.emplace(shown, static_cast<std::uint32_t>(formatKeys_.size() + 1));
    if (added) {
        // The writing thread makes it before it meets the id.
        formatKeys_.push_back(shown);
        filling_.newFormats.push_back(std::move(shown));
    }
    return at->second;
}

lxw_format* XlsxEncoder::makeFormat(const XlsxKey& key) {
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

void XlsxEncoder::passHeight(Sheet& sheet, std::uint32_t row, double height) {
    // A row's height comes with the format of the whole row.
    const std::uint32_t format = sheet.formatAt(row, sheet.layout().columns() - 1);
    Op& op = nextOp();
    op.isRow = true;
    op.row = row;
    op.height = height;
    op.format = format;
}

void XlsxEncoder::passRow(Sheet& sheet, Sheet::Row& row) {
    if (row.height) passHeight(sheet, row.index, *row.height);
    for (Sheet::Cell& cell : row.cells) {
        const std::uint32_t format = row.format(cell);
        Op& op = nextOp();
        op.isRow = false;
        op.isNumber = cell.isNumber;
        op.number = cell.number;
        op.row = row.index;
        op.column = cell.column;
        op.format = format;
        op.text.swap(cell.text);  // the cell's slot gets the op's old buffer for reuse
    }
}

void XlsxEncoder::setColumns(Sheet& sheet) {
    // One call for each run of columns. Only the columns in use get a format: one on a column
    // counts as using it, and readers that trust the sheet's stated size would give every row
    // thousands of empty cells.
    const std::vector<ColumnRun> runs = sheet.columnRuns(sheet.columnsSet());
    // The writing thread has ended: formats are made here now.
    while (lxwFormats_.size() < formatKeys_.size())
        lxwFormats_.push_back(makeFormat(formatKeys_[lxwFormats_.size()]));
    for (const ColumnRun& run : runs) {
        const lxw_error error = worksheet_set_column(
            sheet_, static_cast<lxw_col_t>(run.first), static_cast<lxw_col_t>(run.last),
            run.width.value_or(LXW_DEF_COL_WIDTH),
            run.format ? lxwFormats_[run.format - 1] : nullptr);
        if (error != LXW_NO_ERROR)
            throw OfficeError(std::string("cannot set a column's width: ") + lxw_strerror(error),
                              EIO);
    }
}

void XlsxEncoder::save(const Sheets& sheets, const std::string& path) {
    temps_->cancel = &CancelFlag::current();  // the temporaries stop when this save is cancelled
    handOver();
    finishWriting();
    if (!error_.empty()) throw OfficeError(error_, EIO);
    throwIfCancelled();
    setColumns(*sheets.front());

    // Saved as the text writer saves: a temporary beside the target renamed over it once
    // complete and synced (a link to no file written in place). libxlsxwriter zips the
    // workbook together under that temporary's name: the finished workbook is written once,
    // where it belongs, and checked on the way: every part's temporary and the zip's writes.
    ReplacingFile out;
    const auto failStoring = [&](const Failure& failure) { throw storingError(path, failure); };
    if (Status opened = out.openNamed(path); !opened) failStoring(opened.failure());
    // The zip is written with a seek back to each part's header: a pipe or a device cannot
    // hold it.
    if (!out.seekable())
        failStoring({FailureKind::Other, "a workbook cannot be written into a pipe or a device"});
    char* name = ::strdup(out.written().c_str());
    if (!name) throw OfficeError("cannot store " + shown(path) + ": out of memory", ENOMEM);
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

}  // namespace

XlsxWorkbook::XlsxWorkbook(const SheetModel& layout)
    : WorkbookEngine(layout, std::make_unique<XlsxEncoder>()) {}

}  // namespace nendaro::office
