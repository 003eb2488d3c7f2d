#include "platform/office/XlsxWorkbook.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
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

// libdeflate's level for the sheets: the fastest whose file stays close to the size zlib's
// default level gives (measured on bench/xlsx_save.sh's table).
constexpr int kSheetLevel = 1;
// The small parts are a few kilobytes: the best level costs nothing.
constexpr int kPartLevel = 9;
// XML handed to the compressing thread at a time, past the end of a row: a piece libdeflate
// mostly keeps as one block (PieceCompressor::kMaxPiece).
constexpr std::size_t kBlockBytes = PieceCompressor::kMaxPiece - 4096;
// Blocks handed over and not yet compressed at most; the producer waits beyond it, which keeps
// the memory of a workbook bounded however fast rows arrive.
constexpr std::size_t kQueuedBlocks = 8;
// The compressing thread's calls (libdeflate's, the temporary's writes) keep their tables on
// the heap.
constexpr std::size_t kCompressorStack = std::size_t{1} << 20;
// The sheets' temporaries gather this much compressed data per write.
constexpr std::size_t kTemporaryBuffer = std::size_t{1} << 16;
// The compressed rows are copied into the workbook this much at a time, a cancel looked at
// between copies.
constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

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
    // XML of one sheet's rows for the compressing thread.
    struct Block {
        std::size_t sheet = 0;
        std::string xml;
        void clear() { xml.clear(); }
    };
    // A sheet's rows, deflated: the compressing thread's until it is joined.
    struct CompressedRows {
        TemporaryFile file{kTemporaryBuffer, ".nendaro-xlsx-"};
        std::uint32_t crc = 0;   // of the XML
        std::uint64_t size = 0;  // of the XML
    };

    // The style index of an encoder's format number, numbered at its first use.
    std::uint32_t styleOf(std::uint32_t format);
    // The XML of sheet's rows goes to the block being filled.
    std::string& xmlFor(std::size_t sheet);
    void blockDone();
    void handOver();
    void finishCompressing();
    void compressBlocks();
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
    std::vector<std::unique_ptr<CompressedRows>> rows_;
    std::vector<Sheet::Cell*> cells_;  // a row's cells in column order

    Handoff<Block> handoff_;
    // Why the compressing thread gave up, set before it abandons the hand-off; read once it
    // has been joined.
    std::optional<OfficeError> failure_;
    bool compressorGone_ = false;  // rows are dropped
    Block filling_;
    HelperThread compressor_;
};

XlsxEncoder::XlsxEncoder() : handoff_(kQueuedBlocks) {
    styles_.push_back(1);  // the default format is style 0 from the start
    if (!compressor_.start([this] { compressBlocks(); }, kCompressorStack))
        throw OfficeError("cannot start the thread that compresses the workbook", EAGAIN);
}

XlsxEncoder::~XlsxEncoder() {
    finishCompressing();
}

void XlsxEncoder::addSheet(Sheet& sheet) {
    if (sheet.index() != rows_.size()) inconsistent("sheets added out of order");
    // Its temporary is made before the compressing thread can meet a block of it.
    rows_.push_back(std::make_unique<CompressedRows>());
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

std::string& XlsxEncoder::xmlFor(std::size_t sheet) {
    if (filling_.sheet != sheet && !filling_.xml.empty()) handOver();
    filling_.sheet = sheet;
    return filling_.xml;
}

void XlsxEncoder::blockDone() {
    if (filling_.xml.size() >= kBlockBytes) handOver();
}

void XlsxEncoder::passHeight(Sheet& sheet, std::uint32_t row, double height) {
    // A row's height comes with the format of the whole row, as its last column has it.
    const std::uint32_t style = styleOf(sheet.formatAt(row, sheet.layout().columns() - 1));
    extents_[sheet.index()].addRow(row);
    xlsx::RowWriter rows(xmlFor(sheet.index()));
    rows.begin(row, height, style);
    rows.end();
    blockDone();
}

void XlsxEncoder::passRow(Sheet& sheet, Sheet::Row& row) {
    xlsx::SheetExtent& extent = extents_[sheet.index()];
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
    std::sort(cells_.begin(), cells_.end(),
              [](const Sheet::Cell* a, const Sheet::Cell* b) { return a->column < b->column; });
    xlsx::RowWriter rows(xmlFor(sheet.index()));
    rows.begin(row.index, row.height, rowStyle);
    for (const Sheet::Cell* cell : cells_) {
        const std::uint32_t format = row.format(*cell);
        const std::uint32_t style = format ? styleOf(format) : rowStyle;
        extent.addCell(row.index, cell->column);
        if (cell->isNumber)
            rows.number(cell->column, style, cell->number);
        else
            rows.text(cell->column, style, cell->text);
    }
    rows.end();
    blockDone();
}

// --- The compressing thread ---------------------------------------------------------------------

void XlsxEncoder::handOver() {
    if (filling_.xml.empty()) return;
    // Once the compressing thread has given up, the rows still coming are dropped: the save
    // fails with its reason, and the client keeps the table some other way.
    if (compressorGone_ || !handoff_.exchange(filling_)) {
        compressorGone_ = true;
        filling_.clear();
    }
}

void XlsxEncoder::finishCompressing() {
    handoff_.finish();
    compressor_.join();
}

void XlsxEncoder::compressBlocks() {
    Block block;
    std::string compressed;
    try {
        PieceCompressor compressor(kSheetLevel);
        while (handoff_.next(block)) {
            CompressedRows& rows = *rows_[block.sheet];
            compressed.clear();
            compressor.compress(block.xml, compressed);
            rows.crc = crc32Of(rows.crc, block.xml);
            rows.size += block.xml.size();
            rows.file.append(compressed);
        }
    } catch (const OfficeError& e) {
        failure_.emplace(e);
        handoff_.abandon();  // rows still coming are not wanted, nor waited for
    }
}

// --- The package -----------------------------------------------------------------------------

void XlsxEncoder::storeSheet(ZipWriter& zip, Sheet& sheet, PieceCompressor& compressor) {
    const std::size_t i = sheet.index();
    CompressedRows& rows = *rows_[i];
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
    finishCompressing();
    if (failure_) throw storingError(path, *failure_);
    throwIfCancelled();

    // Saved as the other writers save: a temporary beside the target, unnamed until it is
    // complete, put in its place. Every part is written once, where it belongs.
    ReplacingFile out;
    if (Status opened = out.open(path); !opened) throw storingError(path, opened.failure());
    try {
        PieceCompressor parts(kPartLevel);
        ZipWriter zip([&out](std::string_view bytes) { out.write(bytes); });
        const auto addPart = [&](std::string name, const std::string& xml) {
            const std::string data = parts.compressWhole(xml);
            zip.begin(ZipMember{std::move(name), crc32Of(0, xml), xml.size(), data.size()});
            zip.data(data);
        };
        std::vector<std::string> names;
        for (std::size_t i = 0; i < sheets.size(); ++i)
            names.push_back("Sheet" + std::to_string(i + 1));
        addPart("[Content_Types].xml", xlsx::contentTypes(sheets.size()));
        addPart("_rels/.rels", xlsx::rootRelationships());
        addPart("docProps/app.xml", xlsx::appProperties(names));
        addPart("docProps/core.xml", xlsx::coreProperties(std::time(nullptr)));
        addPart("xl/workbook.xml", xlsx::workbook(names));
        addPart("xl/_rels/workbook.xml.rels", xlsx::workbookRelationships(sheets.size()));
        // The sheets' columns number the last styles; the styles part follows them.
        PieceCompressor sheetCompressor(kSheetLevel);
        for (const auto& sheet : sheets) storeSheet(zip, *sheet, sheetCompressor);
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
