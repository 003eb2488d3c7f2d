#pragma once
// A workbook written as Excel 97 (BIFF8 in a compound document, .xls) by the server itself,
// with no office program.
//
// Values are taken one row at a time; once a later row starts, a row becomes records: its
// texts go into the shared string table (each distinct text once, stored with 8-bit
// characters when all of them fit) and its cells into the sheet's cell table, in blocks of 32
// rows as Excel lays them out. Both go to unnamed temporary files as they are made, so the
// workbook's memory is a small index of the strings met (to find repeats), a block of rows
// and the row being filled, whatever the size of the sheet. save() puts the workbook
// together: the globals (fonts, formats, cell formats, the sheet's entry, the string table
// split into CONTINUE records, its EXTSST index), then the sheet (its INDEX, column widths,
// dimensions, the cell table, the window), all inside a compound document.
//
// The sheet's formatting, column widths and row heights are read from a SheetModel as each
// row is passed on, and must therefore be set before the values of the rows they concern.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "SheetModel.h"
#include "StreamedWorkbook.h"
#include "WorkbookFormats.h"

namespace nendaro::office {

class CompoundFile;
class OfficeError;

class XlsWorkbook final : public StreamedWorkbook {
public:
    // A workbook of one sheet laid out by layout, which must outlive it. Throws OfficeError
    // when its temporary files cannot be made.
    explicit XlsWorkbook(const SheetModel& layout);
    ~XlsWorkbook() override;
    XlsWorkbook(const XlsWorkbook&) = delete;
    XlsWorkbook& operator=(const XlsWorkbook&) = delete;

    void setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) override;
    void setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) override;
    bool keepsUtf8() const noexcept override { return false; }
    std::optional<std::u16string> pendingValue(std::uint32_t row,
                                               std::uint32_t column) const override;
    void setNumber(std::uint32_t row, std::uint32_t column, double value) override;
    bool setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                             std::u16string_view code) override;
    std::optional<double> pendingNumber(std::uint32_t row, std::uint32_t column) const override;
    std::optional<std::u16string> pendingNumberFormat(std::uint32_t row,
                                                      std::uint32_t column) const override;
    void save(const std::string& path) override;

private:
    class TempFile;
    class StringTableSplitter;

    using Pending = PendingRow<std::u16string>::Cell;
    // What a cell's formatting is made of: font name and size, number format, interior
    // colour, pattern and pattern colour (automation values).
    using FormatKey = std::tuple<std::u16string, double, std::u16string, int, int, int>;
    // A row of the block being built.
    struct BlockRow {
        std::uint32_t row;
        std::uint16_t firstColumn;
        std::uint16_t endColumn;  // one past the last cell
        std::uint16_t height;     // twips
        std::uint16_t flags;
        std::uint32_t cellsAt;  // offset of its first cell record in blockCells_
    };
    // A COLINFO record: columns alike in width and format.
    struct ColumnRun {
        std::uint16_t first, last;
        std::uint16_t width;  // 1/256 of a character
        std::uint16_t format;
        std::uint16_t flags;
    };
    // One bucket of the EXTSST index: where its first string starts.
    struct Bucket {
        std::uint64_t offset;    // from the start of the SST record
        std::uint16_t inRecord;  // from the start of the record holding it, header included
    };

    void passRowsBefore(std::uint32_t row);
    void passRow();
    void addRow(std::uint32_t row, std::uint16_t firstColumn, std::uint16_t endColumn,
                std::optional<double> height, std::uint32_t cellsAt);
    void flushBlock();
    // The pending cell to set a value in (rows before it passed on first), or null when the
    // value clears it; throws OfficeError for a cell that cannot be set.
    Pending* cellToSet(std::uint32_t row, std::uint32_t column, bool clear);
    // The pending cell of column in row, if row is the one being filled and the cell holds a
    // value.
    const Pending* pendingCell(std::uint32_t row, std::uint32_t column) const;
    std::uint16_t formatAt(std::uint32_t row, std::uint32_t column);
    std::uint16_t formatOf(FormatKey key);
    std::uint16_t withCode(std::uint16_t format, std::uint16_t code);
    std::uint32_t addString(std::u16string_view text);
    void rebuildIndex(std::size_t slots);
    // Reads the string table back from its file in order, calling visit(raw, offset) with each
    // string's bytes ([cch][flags][chars]) and the file offset of its entry; stops at a read
    // error and returns it.
    template <typename Visit>
    std::optional<OfficeError> forEachStoredString(Visit&& visit);
    void placeString(std::string_view raw);
    void collectColumns();
    std::string globals();
    std::string sheetHead(std::uint64_t sheetAt);
    void writeStringTable(CompoundFile& file, std::uint64_t tableAt);
    void copyCells(CompoundFile& file);
    void fail(const std::string& what, int error);

    const SheetModel& layout_;
    bool saved_ = false;
    std::string error_;  // the first failure of a temporary file, told by save()
    int errorCode_ = 0;

    std::uint32_t row_ = 0;               // the row being filled
    PendingRow<std::u16string> pending_;  // its values
    std::uint32_t nextLayoutRow_ = 0;     // rows before it have been passed on
    std::uint32_t usedColumns_ = 0;       // the first column past every cell

    // Formats met, by cell-format (XF) index - kFirstCellFormat.
    std::map<FormatKey, std::uint16_t> formatIds_;
    std::vector<FormatKey> formatKeys_;
    std::vector<std::size_t> rowChanges_;
    std::vector<std::size_t> lastRowChanges_;
    std::uint16_t lastRowFormat_ = 0;
    bool lastRowUniform_ = false;
    // Number formats cells were given of their own, and the cell formats made of them: a
    // cell format with its number format replaced by code.
    FormatCodes codes_;
    struct CodedFormat {
        std::uint16_t format;
        std::uint16_t code;
        std::uint16_t id;
    };
    std::vector<CodedFormat> coded_;
    std::size_t lastCoded_ = 0;

    // A short text met lately, [cch][flags][chars], and its index in the string table.
    struct RecentString {
        std::uint32_t index = 0;
        std::uint16_t length = UINT16_MAX;  // none
        char bytes[58];
    };

    // The string table: its strings in a temporary file, each as [index][cch][flags][chars],
    // and an open-addressing index of them by hash (the file offset, and 16 more bits of the
    // hash, never 0, to skip most mismatches without reading the file; 0 marks a free slot).
    std::unique_ptr<TempFile> strings_;
    std::vector<std::uint32_t> slotAt_;
    std::vector<std::uint16_t> slotTag_;
    std::vector<RecentString> recent_ = std::vector<RecentString>(4096);
    std::string readBack_;  // scratch
    std::uint32_t stringCount_ = 0;
    std::uint64_t references_ = 0;
    std::string encoded_;                               // scratch
    std::unique_ptr<StringTableSplitter> tableLayout_;  // where the strings go in records
    std::vector<Bucket> buckets_;
    std::uint32_t bucketSize_ = 8;

    // The cell table: finished blocks in a temporary file, the block being built here.
    std::unique_ptr<TempFile> cells_;
    std::vector<BlockRow> blockRows_;
    std::string blockCells_;
    std::string blockOut_;                     // scratch
    std::vector<std::uint16_t> blankFormats_;  // scratch
    std::size_t boundSheetAt_ = 0;
    std::vector<ColumnRun> columnRuns_;        // where the globals name the sheet's position
    std::vector<std::uint64_t> dbCells_;       // offsets of the blocks' DBCELL records in cells_
    std::uint32_t firstRow_ = 0, endRow_ = 0;  // rows with a ROW record
    std::uint32_t firstCellRow_ = UINT32_MAX, endCellRow_ = 0;
    std::uint16_t firstCellColumn_ = UINT16_MAX, endCellColumn_ = 0;
    bool anyRow_ = false;
};

}  // namespace nendaro::office
