#include "platform/office/XlsxWorkbook.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/files/ReplacingFile.h"
#include "platform/office/Deflate.h"
#include "platform/office/OfficeError.h"
#include "platform/office/TemporaryFile.h"
#include "platform/office/XlsxParts.h"
#include "platform/office/ZipWriter.h"
#include "platform/text/Text.h"
#include "platform/threads/Handoff.h"
#include "platform/threads/HelperThread.h"

namespace nendaro::office {
namespace {

// libdeflate's level for the sheets and parts. Measured on bench/xlsx_save.sh's sheet, in
// pieces of 64 KiB: level 1 keeps 20.8% of the XML in 0.25 s per 100 MB, level 4 19.8% in
// 0.5 s, level 6 18.2% in 0.86 s. Level 1 makes the workbook 1.11 times the size
// libxlsxwriter's zlib made it, and leaves the writing thread no slower than the rows coming.
constexpr int kSheetLevel = 1;
// Cells handed to the writing thread at a time, at most, and the most text with them: enough to
// make handing over rare, little enough to keep batches small.
constexpr std::size_t kBatchOps = 2048;
constexpr std::size_t kBatchText = std::size_t{1} << 18;
// Batches handed over and not yet written at most; the producer waits beyond it, which keeps
// the memory of a workbook bounded however fast rows arrive.
constexpr std::size_t kQueuedBatches = 4;
// The writing thread's calls (the XML's, libdeflate's, the temporary's writes) keep their
// tables on the heap.
constexpr std::size_t kWriterStack = std::size_t{1} << 20;
// The sheets' temporaries gather this much compressed data per write.
constexpr std::size_t kTemporaryBuffer = std::size_t{1} << 16;
// The compressed rows are copied into the workbook this much at a time, a cancel looked at
// between copies.
constexpr std::size_t kCopyBytes = std::size_t{1} << 18;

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
    // One call for the writing thread: a row's start (with its height and style), a cell's
    // value with its style, or a row's end.
    struct Op {
        enum Kind : std::uint8_t { Row, Text, Number, RowEnd };
        Kind kind = Row;
        bool hasHeight = false;
        std::uint32_t at = 0;  // the row, or the cell's column
        std::uint32_t style = 0;
        std::uint32_t length = 0;  // of the cell's text, which follows the texts before it
        double value = 0;          // the row's height, or the cell's number
    };
    struct SheetRows;
    // Calls of one sheet handed over together, with their texts end to end (UTF-8). The
    // batch names the sheet's rows itself: sheets are added while the writing thread runs.
    struct Batch {
        std::size_t sheet = 0;
        SheetRows* rows = nullptr;
        std::vector<Op> ops;
        std::string texts;
        void clear() {
            ops.clear();
            texts.clear();
        }
    };
    // A sheet's rows: their XML not yet compressed, and the compressed pieces in the sheet's
    // temporary. The writing thread's until it is joined.
    struct SheetRows {
        TemporaryFile file{kTemporaryBuffer, ".nendaro-xlsx-"};
        std::string xml;
        std::uint32_t crc = 0;   // of the XML compressed
        std::uint64_t size = 0;  // of the XML compressed
    };

    // The style index of an encoder's format number, numbered at its first use.
    std::uint32_t styleOf(std::uint32_t format);
    // The next op of sheet's batch.
    Op& nextOp(std::size_t sheet);
    void handOver();
    void finishWriting();
    void writeBatches();
    void writeBatch(const Batch& batch, PieceCompressor& compressor, std::string& compressed);
    // Compresses the sheet's XML in whole pieces, or all of it when last.
    void compressRows(SheetRows& rows, bool last, PieceCompressor& compressor,
                      std::string& compressed);
    void storeSheet(ZipWriter& zip, Sheet& sheet, PieceCompressor& compressor);

    std::vector<xlsx::CellStyle> formats_{xlsx::CellStyle{}};  // by format number
    struct StyleOrder {
        bool operator()(const xlsx::CellStyle& a, const xlsx::CellStyle& b) const {
            return std::tie(a.fontName, a.fontSize, a.code, a.fill) <
                   std::tie(b.fontName, b.fontSize, b.code, b.fill);
        }
    };
    std::map<xlsx::CellStyle, std::uint32_t, StyleOrder> formatNumbers_;
    std::vector<std::uint32_t> styles_;  // by format number: style index + 1, 0 for none yet
    xlsx::Styles styleTable_;

    std::vector<xlsx::SheetExtent> extents_;  // by sheet
    std::vector<std::unique_ptr<SheetRows>> rows_;
    std::vector<Sheet::Cell*> cells_;  // a row's cells in column order

    Handoff<Batch> handoff_;
    // Why the writing thread gave up, set before it abandons the hand-off; read once it has
    // been joined.
    std::optional<OfficeError> failure_;
    bool writerGone_ = false;  // rows are dropped
    Batch filling_;
    HelperThread writer_;
};

XlsxEncoder::XlsxEncoder() : handoff_(kQueuedBatches) {
    styles_.push_back(1);  // the default format is style 0 from the start
    if (!writer_.start([this] { writeBatches(); }, kWriterStack))
        throw OfficeError("cannot start the thread that writes the workbook", EAGAIN);
}

XlsxEncoder::~XlsxEncoder() {
    finishWriting();
}

void XlsxEncoder::addSheet(Sheet& sheet) {
    if (sheet.index() != rows_.size()) inconsistent("sheets added out of order");
    // Its temporary is made before the writing thread can meet a batch of it.
    rows_.push_back(std::make_unique<SheetRows>());
    extents_.emplace_back();
}

// --- Formats ---------------------------------------------------------------------------------

std::uint32_t XlsxEncoder::addFormat(const FormatKey& key) {
    const auto& [font, size, code, fillColor, fillPattern, patternColor] = key;
    // Every fill is drawn solid: the other patterns of the automation model, and their
    // colour, have no counterpart here.
    (void)fillPattern;
    (void)patternColor;
    xlsx::CellStyle style{text::toUtf8(font), size > 0 ? size : 0, text::toUtf8(code),
                          std::nullopt};
    if (fillColor) style.fill = paletteColor(fillColor);
    if (style == xlsx::CellStyle{}) return 0;
    const auto [at, added] =
        formatNumbers_.emplace(style, static_cast<std::uint32_t>(formats_.size()));
    if (added) {
        formats_.push_back(std::move(style));
        styles_.push_back(0);
    }
    return at->second;
}

std::uint32_t XlsxEncoder::styleOf(std::uint32_t format) {
    if (styles_[format] == 0) styles_[format] = styleTable_.indexOf(formats_[format]) + 1;
    return styles_[format] - 1;
}

// --- Rows ----------------------------------------------------------------------------------

XlsxEncoder::Op& XlsxEncoder::nextOp(std::size_t sheet) {
    if (filling_.sheet != sheet && !filling_.ops.empty()) handOver();
    filling_.sheet = sheet;
    filling_.rows = rows_[sheet].get();
    return filling_.ops.emplace_back();
}

void XlsxEncoder::passHeight(Sheet& sheet, std::uint32_t row, double height) {
    // A row's height comes with the format of the whole row, as its last column has it.
    const std::uint32_t style = styleOf(sheet.formatAt(row, sheet.layout().columns() - 1));
    extents_[sheet.index()].addRow(row);
    Op& op = nextOp(sheet.index());
    op.kind = Op::Row;
    op.at = row;
    op.hasHeight = true;
    op.value = height;
    op.style = style;
    nextOp(sheet.index()).kind = Op::RowEnd;
    if (filling_.ops.size() >= kBatchOps) handOver();
}

void XlsxEncoder::passRow(Sheet& sheet, Sheet::Row& row) {
    const std::size_t index = sheet.index();
    xlsx::SheetExtent& extent = extents_[index];
    // A cell of the default format shows the row's, when the row has one.
    std::uint32_t rowStyle = 0;
    if (row.height) {
        rowStyle = styleOf(sheet.formatAt(row.index, sheet.layout().columns() - 1));
        extent.addRow(row.index);
    } else if (row.cells.empty()) {
        return;
    }
    cells_.clear();
    for (Sheet::Cell& cell : row.cells) cells_.push_back(&cell);
    // Their values mostly arrive left to right.
    const auto left = [](const Sheet::Cell* a, const Sheet::Cell* b) {
        return a->column < b->column;
    };
    if (!std::is_sorted(cells_.begin(), cells_.end(), left))
        std::sort(cells_.begin(), cells_.end(), left);
    Op& start = nextOp(index);
    start.kind = Op::Row;
    start.at = row.index;
    start.hasHeight = row.height.has_value();
    start.value = row.height.value_or(0);
    start.style = rowStyle;
    for (Sheet::Cell* cell : cells_) {
        const std::uint32_t format = row.format(*cell);
        extent.addCell(row.index, cell->column);
        Op& op = nextOp(index);
        op.kind = cell->isNumber ? Op::Number : Op::Text;
        op.at = cell->column;
        op.style = format ? styleOf(format) : rowStyle;
        op.value = cell->number;
        op.length = static_cast<std::uint32_t>(cell->text.size());
        filling_.texts += cell->text;
    }
    nextOp(index).kind = Op::RowEnd;
    if (filling_.ops.size() >= kBatchOps || filling_.texts.size() >= kBatchText) handOver();
}

// --- The writing thread ------------------------------------------------------------------------

void XlsxEncoder::handOver() {
    if (filling_.ops.empty()) return;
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
    std::string compressed;
    try {
        PieceCompressor compressor(kSheetLevel);
        while (handoff_.next(batch)) writeBatch(batch, compressor, compressed);
        // Every sheet has been added once the hand-off is finished.
        for (const auto& rows : rows_) compressRows(*rows, true, compressor, compressed);
    } catch (const OfficeError& e) {
        failure_.emplace(e);
    } catch (const std::bad_alloc&) {
        failure_.emplace("cannot write the workbook: out of memory", ENOMEM);
    }
    if (failure_) handoff_.abandon();  // rows still coming are not wanted, nor waited for
}

void XlsxEncoder::writeBatch(const Batch& batch, PieceCompressor& compressor,
                             std::string& compressed) {
    SheetRows& rows = *batch.rows;
    xlsx::RowWriter writer(rows.xml);
    std::size_t text = 0;
    for (const Op& op : batch.ops) {
        switch (op.kind) {
            case Op::Row:
                writer.begin(op.at, op.hasHeight ? std::optional<double>(op.value) : std::nullopt,
                             op.style);
                break;
            case Op::Text:
                writer.text(op.at, op.style, std::string_view(batch.texts).substr(text, op.length));
                text += op.length;
                break;
            case Op::Number:
                writer.number(op.at, op.style, op.value);
                break;
            case Op::RowEnd:
                writer.end();
                break;
        }
    }
    compressRows(rows, false, compressor, compressed);
}

void XlsxEncoder::compressRows(SheetRows& rows, bool last, PieceCompressor& compressor,
                               std::string& compressed) {
    const std::size_t whole =
        last ? rows.xml.size()
             : rows.xml.size() / PieceCompressor::kMaxPiece * PieceCompressor::kMaxPiece;
    if (whole == 0) return;
    const std::string_view xml = std::string_view(rows.xml).substr(0, whole);
    compressed.clear();
    compressor.compress(xml, compressed);
    rows.crc = crc32Of(rows.crc, xml);
    rows.size += xml.size();
    rows.file.append(compressed);
    rows.xml.erase(0, whole);
}

// --- The package -----------------------------------------------------------------------------

void XlsxEncoder::storeSheet(ZipWriter& zip, Sheet& sheet, PieceCompressor& compressor) {
    const std::size_t i = sheet.index();
    SheetRows& rows = *rows_[i];
    // One run for each run of columns. Only the columns in use get a format: one on a column
    // counts as using it, and readers that trust the sheet's stated size would give every row
    // thousands of empty cells.
    std::vector<xlsx::ColumnSpan> columns;
    for (const ColumnRun& run : sheet.columnRuns(sheet.columnsSet()))
        columns.push_back({run.first, run.last, run.width, run.format ? styleOf(run.format) : 0});
    const bool withRows = rows.size > 0;
    const std::string head = xlsx::sheetHead(extents_[i], columns, i == 0, withRows);
    const std::string tail = xlsx::sheetTail(withRows);
    std::string headData, tailData;
    compressor.compress(head, headData);
    compressor.compress(tail, tailData);
    tailData.append(kFinalBlock);

    ZipMember member;
    member.name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    member.size = head.size() + rows.size + tail.size();
    member.crc = crc32Combined(crc32Combined(crc32Of(0, head), rows.crc, rows.size),
                               crc32Of(0, tail), tail.size());
    rows.file.flush();
    const std::uint64_t body = rows.file.size();
    member.compressed = headData.size() + body + tailData.size();
    zip.begin(member);
    zip.data(headData);
    std::string chunk;
    for (std::uint64_t at = 0; at < body;) {
        throwIfCancelled();
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, body - at)));
        const std::size_t got = rows.file.read(at, chunk.data(), chunk.size());
        zip.data(std::string_view(chunk).substr(0, got));
        at += got;
    }
    zip.data(tailData);
}

void XlsxEncoder::save(const Sheets& sheets, const std::string& path) {
    handOver();
    finishWriting();
    if (failure_) throw storingError(path, *failure_);
    throwIfCancelled();

    // Saved as the other writers save: a temporary beside the target, unnamed until it is
    // complete, put in its place. Every part is written once, where it belongs.
    ReplacingFile out;
    if (Status opened = out.open(path); !opened) throw storingError(path, opened.failure());
    try {
        PieceCompressor compressor(kSheetLevel);
        ZipWriter zip([&out](std::string_view bytes) { out.write(bytes); });
        const auto addPart = [&](std::string name, const std::string& xml) {
            const std::string data = compressor.compressWhole(xml);
            zip.begin(ZipMember{std::move(name), crc32Of(0, xml), xml.size(), data.size()});
            zip.data(data);
        };
        std::vector<std::string> names;
        for (const auto& sheet : sheets) names.push_back(text::toUtf8(sheet->name()));
        addPart("[Content_Types].xml", xlsx::contentTypes(sheets.size()));
        addPart("_rels/.rels", xlsx::rootRelationships());
        addPart("docProps/app.xml", xlsx::appProperties(names));
        addPart("docProps/core.xml", xlsx::coreProperties(std::time(nullptr)));
        addPart("xl/workbook.xml", xlsx::workbook(names));
        addPart("xl/_rels/workbook.xml.rels", xlsx::workbookRelationships(sheets.size()));
        // The sheets' columns number the last styles; the styles part follows them.
        for (const auto& sheet : sheets) storeSheet(zip, *sheet, compressor);
        addPart("xl/styles.xml", styleTable_.xml());
        zip.finish();
    } catch (const OfficeError& e) {
        if (e.failure().kind == FailureKind::Cancelled) throw;
        throw storingError(path, e);
    }
    throwIfCancelled();  // what was written goes with out
    if (Status stored = out.commit(); !stored) throw storingError(path, stored.failure());
}

}  // namespace

XlsxWorkbook::XlsxWorkbook(const SheetModel& layout)
    : WorkbookEngine(layout, std::make_unique<XlsxEncoder>()) {}

}  // namespace nendaro::office
