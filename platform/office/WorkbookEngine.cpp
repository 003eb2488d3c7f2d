#include "platform/office/WorkbookEngine.h"

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "platform/office/WorkbookFormats.h"
#include "platform/office/XlsWorkbook.h"
#include "platform/office/XlsxWorkbook.h"
#include "platform/text/Text.h"

namespace nendaro::office {
namespace {

// Whether c, a byte below 0x80, is a character an XML file cannot hold: a C0 control other
// than tab, LF and CR.
constexpr bool isNonXmlControl(unsigned char c) noexcept {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// An XML file cannot hold U+0000, the other C0 controls but tab, LF and CR, U+FFFE or U+FFFF
// (readers would show something else or call the file damaged): each becomes U+FFFD in UTF-8
// text, so that the text after it is kept. The client warns of it.
void replaceNonXmlCharacters(std::string& text) {
    if (!text::mayHoldNonXmlCharacters(text)) return;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (isNonXmlControl(c)) {
            text.replace(at, 1, text::kReplacementUtf8);
            at += text::kReplacementUtf8.size();
        } else if (c == 0xEF && text.size() - at >= 3 && text[at + 1] == '\xBF' &&
                   (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
            text[at + 2] = '\xBD';  // U+FFFE and U+FFFF differ from U+FFFD in the last byte
            at += 3;
        } else {
            ++at;
        }
    }
}

[[noreturn]] void failTooLong() {
    throw OfficeError("more than " + std::to_string(kCellTextLimit) + " characters in a cell",
                      E2BIG);
}

}  // namespace

// --- Formats -----------------------------------------------------------------------------

CellFormats::CellFormats(FormatEncoder& encoder, KeptFailure& failures)
    : encoder_(encoder), failures_(failures) {
    numbers_.push_back(encoder_.addFormat(FormatKey{}));
}

std::uint32_t CellFormats::idOf(FormatKey key) {
    if (key == FormatKey{}) return 0;
    const auto [at, added] = ids_.emplace(key, static_cast<std::uint32_t>(keys_.size() + 1));
    if (added) {
        try {
            numbers_.push_back(encoder_.addFormat(key));
        } catch (const OfficeError& e) {
            // The cell keeps the default format, and the save fails, unless the rows have all
            // been passed on already.
            ids_.erase(at);
            failures_.keep(e);
            return 0;
        }
        keys_.push_back(std::move(key));
    }
    return at->second;
}

std::uint32_t CellFormats::withCode(std::uint32_t id, std::uint16_t code) {
    // A handful of pairs serve a whole sheet; the pair met last is tried first.
    if (lastCoded_ < coded_.size() && coded_[lastCoded_].format == id &&
        coded_[lastCoded_].code == code)
        return coded_[lastCoded_].id;
    for (std::size_t i = 0; i < coded_.size(); ++i) {
        if (coded_[i].format == id && coded_[i].code == code) {
            lastCoded_ = i;
            return coded_[i].id;
        }
    }
    FormatKey key = id ? keys_[id - 1] : FormatKey{};
    std::get<2>(key) = codes_.code(code);
    const std::uint32_t coded = idOf(std::move(key));
    lastCoded_ = coded_.size();
    coded_.push_back(CodedFormat{id, code, coded});
    return coded;
}

// --- A sheet's rows ------------------------------------------------------------------------

template <typename Text>
EngineSheet<Text>::EngineSheet(std::size_t index, const SheetModel& layout, CellFormats& formats,
                               SheetEncoder<Text>& encoder, KeptFailure& failures)
    : index_(index),
      name_(text::toUtf16("Sheet" + std::to_string(index + 1))),
      layout_(layout),
      formats_(formats),
      encoder_(encoder),
      failures_(failures) {}

template <typename Text>
std::uint32_t EngineSheet<Text>::formatIdAt(std::uint32_t row, std::uint32_t column) {
    CellLook look = layout_.lookAt(row, column);
    return formats_.idOf(FormatKey{std::move(look.fontName), look.fontSize,
                                   std::move(look.numberFormat), look.fillColor, look.fillPattern,
                                   look.fillPatternColor});
}

template <typename Text>
std::uint32_t EngineSheet<Text>::uniformRowFormat() {
    if (!lastRowUniform_ || rowChanges_ != lastRowChanges_) {
        lastRowFormat_ = formatIdAt(row_, 0);
        lastRowChanges_ = rowChanges_;
        lastRowUniform_ = true;
    }
    return lastRowFormat_;
}

template <typename Text>
std::uint32_t EngineSheet<Text>::Row::idAt(std::uint32_t column) {
    if (!uniform_) return sheet_->formatIdAt(index, column);
    if (!haveRowFormat_) {
        rowFormat_ = sheet_->uniformRowFormat();
        haveRowFormat_ = true;
    }
    return rowFormat_;
}

template <typename Text>
std::uint32_t EngineSheet<Text>::Row::format(std::uint32_t column) {
    return sheet_->formats_.number(idAt(column));
}

template <typename Text>
std::uint32_t EngineSheet<Text>::Row::format(const Cell& cell) {
    std::uint32_t id = idAt(cell.column);
    if (cell.code) id = sheet_->formats_.withCode(id, cell.code);
    return sheet_->formats_.number(id);
}

template <typename Text>
std::vector<ColumnRun> EngineSheet<Text>::columnRuns(std::uint32_t used) {
    const std::uint32_t columns = layout_.laidOutColumns(used);
    const std::uint32_t lastRow = layout_.rows() - 1;
    const std::uint32_t none = formats_.number(0);
    std::vector<ColumnRun> runs;
    for (std::uint32_t c = 0; c < columns;) {
        const std::optional<double> width = layout_.columnWidth(c);
        const std::uint32_t format = formatAt(lastRow, c);
        std::uint32_t end = c + 1;
        while (end < columns && layout_.columnWidth(end) == width &&
               formatAt(lastRow, end) == format)
            ++end;
        if (width || format != none) runs.push_back(ColumnRun{c, end - 1, width, format});
        c = end;
    }
    return runs;
}

template <typename Text>
void EngineSheet<Text>::checkCell(std::uint32_t row, std::uint32_t column) const {
    if (row < row_)
        throw OfficeError("row " + std::to_string(row + 1) + " has already been written", EINVAL);
    if (row >= layout_.rows() || column >= layout_.columns())
        throw OfficeError("no such cell", EINVAL);
}

template <typename Text>
typename EngineSheet<Text>::Cell* EngineSheet<Text>::cellToSet(std::uint32_t row,
                                                               std::uint32_t column, bool clear) {
    if (row > row_) {
        passRow();
        row_ = row;
    }
    columnsSet_ = std::max(columnsSet_, column + 1);
    return pending_.set(column, clear);
}

template <typename Text>
const typename EngineSheet<Text>::Cell* EngineSheet<Text>::pendingCell(std::uint32_t row,
                                                                       std::uint32_t column) const {
    return row != row_ ? nullptr : pending_.find(column);
}

template <typename Text>
void EngineSheet<Text>::passRowsBefore(std::uint32_t row) {
    // Rows without values still get their height.
    const std::uint32_t end = std::min(row, layout_.rowHeightExtent());
    if (nextLayoutRow_ < end) {
        failures_.run([&] {
            for (; nextLayoutRow_ < end; ++nextLayoutRow_)
                if (const std::optional<double> height = layout_.rowHeight(nextLayoutRow_))
                    encoder_.passHeight(*this, nextLayoutRow_, *height);
        });
    }
    nextLayoutRow_ = std::max(nextLayoutRow_, row);
}

template <typename Text>
void EngineSheet<Text>::passRow() {
    passRowsBefore(row_);
    if (nextLayoutRow_ > row_) return;  // passed on already
    nextLayoutRow_ = row_ + 1;

    // The formatting changes that reach this row. When each spans the whole row, every cell
    // of it looks alike and one format serves them all, as it does for every data row.
    Row row;
    row.sheet_ = this;
    row.index = row_;
    row.height = layout_.rowHeight(row_);
    const auto& changes = layout_.formatChanges();
    rowChanges_.clear();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CellRect& r = changes[i].range;
        if (row_ < r.firstRow || row_ > r.lastRow) continue;
        rowChanges_.push_back(i);
        if (r.firstColumn == 0 && r.lastColumn + 1 == layout_.columns()) continue;
        row.uniform_ = false;
        if (r.firstRow != 0 || r.lastRow + 1 < layout_.rows()) {
            row.blankFirst = std::min(row.blankFirst, r.firstColumn);
            row.blankEnd = std::max(row.blankEnd, r.lastColumn + 1);
        }
    }
    if (!row.uniform_) lastRowUniform_ = false;
    row.cells = pending_.cells();
    failures_.run([&] { encoder_.passRow(*this, row); });
    pending_.clear();
}

template <typename Text>
void EngineSheet<Text>::passAll() {
    if (passedAll_) return;
    passedAll_ = true;
    passRow();
    passRowsBefore(layout_.rowHeightExtent());
    failures_.run([&] { encoder_.endRows(*this); });
}

// --- The workbook --------------------------------------------------------------------------

template <typename Text>
WorkbookEngine<Text>::WorkbookEngine(const SheetModel& layout,
                                     std::unique_ptr<SheetEncoder<Text>> encoder)
    : encoder_(std::move(encoder)), formats_(*encoder_, failures_) {
    sheets_.push_back(
        std::make_unique<EngineSheet<Text>>(0, layout, formats_, *encoder_, failures_));
    encoder_->addSheet(*sheets_.back());
}

template <typename Text>
WorkbookEngine<Text>::~WorkbookEngine() = default;

template <typename Text>
bool WorkbookEngine<Text>::keepsUtf8() const noexcept {
    return std::is_same_v<Text, std::string>;
}

template <typename Text>
typename WorkbookEngine<Text>::Cell* WorkbookEngine<Text>::cellToSet(std::uint32_t row,
                                                                     std::uint32_t column,
                                                                     bool clear) {
    return filled().cellToSet(row, column, clear);
}

template <typename Text>
const typename WorkbookEngine<Text>::Cell* WorkbookEngine<Text>::pendingCell(
    std::uint32_t row, std::uint32_t column) const {
    return saved_ ? nullptr : filled().pendingCell(row, column);
}

template <typename Text>
void WorkbookEngine<Text>::setValue(std::uint32_t row, std::uint32_t column,
                                    std::u16string_view text) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    filled().checkCell(row, column);
    if (text.size() > kCellTextLimit) failTooLong();
    if (Cell* cell = cellToSet(row, column, text.empty())) {
        if constexpr (std::is_same_v<Text, std::string>) {
            text::appendUtf8(cell->text, text);
            replaceNonXmlCharacters(cell->text);
        } else {
            cell->text.assign(text);
        }
    }
}

template <typename Text>
void WorkbookEngine<Text>::setUtf8Value(std::uint32_t row, std::uint32_t column,
                                        std::string_view text) {
    if constexpr (std::is_same_v<Text, std::string>) {
        if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
        filled().checkCell(row, column);
        // No character takes fewer bytes than UTF-16 units: only a long text needs counting.
        if (text.size() > kCellTextLimit && text::utf16Length(text, "UTF-8") > kCellTextLimit)
            failTooLong();
        if (Cell* cell = cellToSet(row, column, text.empty())) {
            cell->text.append(text);
            replaceNonXmlCharacters(cell->text);
        }
    } else {
        setValue(row, column, text::toUtf16(text));
    }
}

template <typename Text>
void WorkbookEngine<Text>::setNumber(std::uint32_t row, std::uint32_t column, double value) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    filled().checkCell(row, column);
    cellToSet(row, column, false)->setNumber(value);
}

template <typename Text>
std::optional<std::u16string> WorkbookEngine<Text>::pendingValue(std::uint32_t row,
                                                                 std::uint32_t column) const {
    if (row < filled().row() || saved_) return std::nullopt;
    if (row > filled().row()) return std::u16string();
    const Cell* cell = filled().pendingCell(row, column);
    if (!cell) return std::u16string();
    if constexpr (std::is_same_v<Text, std::string>)
        return text::toUtf16(cell->text);
    else
        return cell->text;
}

template <typename Text>
bool WorkbookEngine<Text>::setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                                               std::u16string_view code) {
    Cell* cell = const_cast<Cell*>(pendingCell(row, column));
    if (cell) formats_.codes().give(*cell, code);
    return cell != nullptr;
}

template <typename Text>
std::optional<double> WorkbookEngine<Text>::pendingNumber(std::uint32_t row,
                                                          std::uint32_t column) const {
    const Cell* cell = pendingCell(row, column);
    return cell ? cell->numberIfAny() : std::nullopt;
}

template <typename Text>
std::optional<std::u16string> WorkbookEngine<Text>::pendingNumberFormat(
    std::uint32_t row, std::uint32_t column) const {
    const Cell* cell = pendingCell(row, column);
    return cell ? formats_.codes().codeOf(cell->code) : std::nullopt;
}

template <typename Text>
std::size_t WorkbookEngine<Text>::addSheet(const SheetModel& layout) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (layout.rows() != filled().layout().rows() ||
        layout.columns() != filled().layout().columns())
        inconsistent("a sheet of other limits than the workbook's");
    const std::size_t index = sheets_.size();
    sheets_.push_back(
        std::make_unique<EngineSheet<Text>>(index, layout, formats_, *encoder_, failures_));
    try {
        encoder_->addSheet(*sheets_.back());
    } catch (...) {
        sheets_.pop_back();
        throw;
    }
    return index;
}

template <typename Text>
void WorkbookEngine<Text>::nameSheet(std::size_t sheet, std::u16string_view name) {
    if (sheet >= sheets_.size()) throw OfficeError("no such sheet", EINVAL);
    sheets_[sheet]->setName(name);
}

template <typename Text>
const std::u16string& WorkbookEngine<Text>::sheetName(std::size_t sheet) const {
    if (sheet >= sheets_.size()) throw OfficeError("no such sheet", EINVAL);
    return sheets_[sheet]->name();
}

template <typename Text>
void WorkbookEngine<Text>::fillSheet(std::size_t sheet) {
    if (sheet == filled_) return;
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (sheet >= sheets_.size()) throw OfficeError("no such sheet", EINVAL);
    if (sheet < filled_)
        throw OfficeError("sheet " + std::to_string(sheet + 1) + " has already been written",
                          EINVAL);
    // The sheets before it are complete: their last rows go to the encoder now, and their
    // memory with them.
    for (; filled_ < sheet; ++filled_) sheets_[filled_]->passAll();
}

template <typename Text>
void WorkbookEngine<Text>::save(const std::string& path) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    saved_ = true;  // whatever happens next, it takes no more values
    throwIfCancelled();
    for (const auto& sheet : sheets_) sheet->passAll();
    if (failures_.any()) throw storingError(path, failures_.failure());
    encoder_->save(sheets_, path);
}

std::unique_ptr<StreamedWorkbook> makeStreamedWorkbook(int format, const SheetModel& layout) {
    if (format == kFormatXlsx) return std::make_unique<XlsxWorkbook>(layout);
    return std::make_unique<XlsWorkbook>(layout);
}

template class EngineSheet<std::u16string>;
template class EngineSheet<std::string>;
template class WorkbookEngine<std::u16string>;
template class WorkbookEngine<std::string>;

}  // namespace nendaro::office
