#pragma once
// The machine the server's workbooks of both formats share, with an encoder for each format.
//
// The engine takes a workbook's values row by row: it checks each cell against the sheet's
// bounds and the cell's text limit, keeps the row being filled, and passes a row on to the
// encoder as soon as a later row starts, with what the encoder needs of it: its height, its
// values, and the format of each cell as the sheet's formatting (a SheetModel) leaves it. The
// formats met are kept once for the workbook, each known by the encoder's own number for it,
// and the format of a row whose formatting spans it whole is looked up once for every row
// alike. The encoder (SheetEncoder) turns rows into its file format's cells and stores the
// workbook; the column runs it lays out are the engine's too.
//
// A workbook holds sheets, each with its own layout, name and rows; the encoder's calls name
// the sheet. StreamedWorkbook's calls fill one sheet at a time, in order: moving on to the next
// passes every row of the one before on, so that only the sheet being filled holds a row in
// memory, whatever the number of sheets.
//
// A failure the encoder meets while rows are passed on (a temporary file that cannot be
// written, a limit of the format) is kept, the first one, and thrown by save() as the reason
// the workbook cannot be stored; rows that come after it are dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/office/OfficeError.h"
#include "platform/office/SheetModel.h"
#include "platform/office/StreamedWorkbook.h"

namespace nendaro::office {

// What a cell's formatting is made of: font name and size, number format, interior colour,
// pattern and pattern colour (automation values). The empty key is the default format.
using FormatKey = std::tuple<std::u16string, double, std::u16string, int, int, int>;

// Columns first..last, alike in width (when one is set) and format (an encoder's number).
struct ColumnRun {
    std::uint32_t first, last;
    std::optional<double> width;
    std::uint32_t format;
    friend bool operator==(const ColumnRun&, const ColumnRun&) = default;
};

// The first failure met while passing rows on; save() throws it.
class KeptFailure {
public:
    void keep(const OfficeError& failure) {
        if (!failure_) failure_.emplace(failure);
    }
    bool any() const noexcept { return failure_.has_value(); }
    const OfficeError& failure() const { return *failure_; }

    // Runs pass unless a failure is kept already, keeping the OfficeError it throws.
    template <typename Pass>
    void run(Pass&& pass) {
        if (failure_) return;
        try {
            pass();
        } catch (const OfficeError& e) {
            keep(e);
        }
    }

private:
    std::optional<OfficeError> failure_;
};

// How an encoder knows the cell formats: its number for each one a workbook meets.
class FormatEncoder {
public:
    // The encoder's number for a format met for the first time, in the order they are met;
    // the empty key (the default format) comes first, once. Throws OfficeError when the file
    // format holds no more formats: the cells then get the default one.
    virtual std::uint32_t addFormat(const FormatKey& key) = 0;

protected:
    ~FormatEncoder() = default;
};

// The cell formats of a workbook: each format kept once, by an id of its own (0 for the
// default), with the encoder's number for it; and the same formats with a number format
// given to a cell of its own in place of theirs.
class CellFormats {
public:
    CellFormats(FormatEncoder& encoder, KeptFailure& failures);

    // The id of key, kept from now on when new.
    std::uint32_t idOf(FormatKey key);
    // The id of the format id with its number format replaced by code (in codes()).
    std::uint32_t withCode(std::uint32_t id, std::uint16_t code);
    // The encoder's number of format id.
    std::uint32_t number(std::uint32_t id) const { return numbers_[id]; }
    // The number formats cells were given of their own.
    FormatCodes& codes() noexcept { return codes_; }
    const FormatCodes& codes() const noexcept { return codes_; }

private:
    struct CodedFormat {
        std::uint32_t format;
        std::uint16_t code;
        std::uint32_t id;
    };

    FormatEncoder& encoder_;
    KeptFailure& failures_;
    std::map<FormatKey, std::uint32_t> ids_;
    std::vector<FormatKey> keys_;         // by id - 1
    std::vector<std::uint32_t> numbers_;  // by id
    FormatCodes codes_;
    std::vector<CodedFormat> coded_;
    std::size_t lastCoded_ = 0;
};

template <typename Text>
class SheetEncoder;

// One sheet of a workbook: its layout, the row being filled with its values (Text, the
// encoder's form of text: UTF-16 or UTF-8), and the rows passed on.
template <typename Text>
class EngineSheet {
public:
    using Cell = typename PendingRow<Text>::Cell;

    // A row passed on to the encoder.
    class Row {
    public:
        std::uint32_t index = 0;       // the row's number, from 0
        std::optional<double> height;  // points, when it was set
        std::span<Cell> cells;         // its values, in no particular order; the encoder's
        // Empty cells that a change of formatting covering part of the row, and not whole
        // columns, reaches (the header's fill): columns blankFirst..blankEnd - 1.
        std::uint32_t blankFirst = UINT32_MAX;
        std::uint32_t blankEnd = 0;

        // The encoder's number of the format of the row's cell in column, as the sheet's
        // formatting leaves it.
        std::uint32_t format(std::uint32_t column);
        // The same for a cell of the row with a value, with the number format of its own.
        std::uint32_t format(const Cell& cell);
        // Whether every cell of the row has one format, the formatting reaching it whole.
        bool uniform() const noexcept { return uniform_; }

    private:
        friend EngineSheet;
        std::uint32_t idAt(std::uint32_t column);
        EngineSheet* sheet_ = nullptr;
        bool uniform_ = true;
        bool haveRowFormat_ = false;  // rowFormat_ is the uniform row's format
        std::uint32_t rowFormat_ = 0;
    };

    EngineSheet(std::size_t index, const SheetModel& layout, CellFormats& formats,
                SheetEncoder<Text>& encoder, KeptFailure& failures);

    // Its place among the workbook's sheets, from 0.
    std::size_t index() const noexcept { return index_; }
    // Its name: "SheetN" (N its index + 1) until it is given one.
    const std::u16string& name() const noexcept { return name_; }
    void setName(std::u16string_view name) { name_.assign(name); }
    const SheetModel& layout() const noexcept { return layout_; }
    // The first column past every cell given a value, cleared ones included.
    std::uint32_t columnsSet() const noexcept { return columnsSet_; }
    // The encoder's number of the format of cell (row, column).
    std::uint32_t formatAt(std::uint32_t row, std::uint32_t column) {
        return formats_.number(formatIdAt(row, column));
    }
    // The runs of columns alike in width and in the format of their cells that no row-wise
    // change reaches (taken at the last row) among the columns laid out (those before used
    // and those given a width), each given a width or a format other than the default one.
    std::vector<ColumnRun> columnRuns(std::uint32_t used);

    // Throws OfficeError unless cell (row, column) is in the sheet and its row not passed on.
    void checkCell(std::uint32_t row, std::uint32_t column) const;
    // The cell of the row being filled to set a value in (rows before it passed on first), its
    // value emptied; null when clear says the cell is cleared instead.
    Cell* cellToSet(std::uint32_t row, std::uint32_t column, bool clear);
    // The cell of column in row, if row is the one being filled and the cell holds a value.
    const Cell* pendingCell(std::uint32_t row, std::uint32_t column) const;
    // The row being filled.
    std::uint32_t row() const noexcept { return row_; }
    // Passes every row on, once no more values come; once only, later calls do nothing.
    void passAll();

private:
    std::uint32_t formatIdAt(std::uint32_t row, std::uint32_t column);
    std::uint32_t uniformRowFormat();
    void passRowsBefore(std::uint32_t row);
    void passRow();

    std::size_t index_;
    std::u16string name_;
    const SheetModel& layout_;
    CellFormats& formats_;
    SheetEncoder<Text>& encoder_;
    KeptFailure& failures_;

    std::uint32_t row_ = 0;            // the row being filled
    PendingRow<Text> pending_;         // its values
    std::uint32_t nextLayoutRow_ = 0;  // rows before it have been passed on
    std::uint32_t columnsSet_ = 0;
    // The formatting changes reaching the row passed on, and those of the last row whose
    // cells all look alike, with their format: rows reached by the same changes share it.
    std::vector<std::size_t> rowChanges_;
    std::vector<std::size_t> lastRowChanges_;
    std::uint32_t lastRowFormat_ = 0;
    bool lastRowUniform_ = false;
    bool passedAll_ = false;
};

// What a file format does with the rows and formats of a workbook.
template <typename Text>
class SheetEncoder : public FormatEncoder {
public:
    using Sheets = std::vector<std::unique_ptr<EngineSheet<Text>>>;

    virtual ~SheetEncoder() = default;
    // A sheet added to the workbook (the first one when it is made). Throws OfficeError
    // when what the sheet needs (its temporary files) cannot be had.
    virtual void addSheet(EngineSheet<Text>& sheet) = 0;
    // A row without values before the next one with values, given a height.
    virtual void passHeight(EngineSheet<Text>& sheet, std::uint32_t row, double height) = 0;
    // A row passed on: the one that was filled, with or without values. The cells' texts
    // may be taken (swapped out); the row is forgotten afterwards.
    virtual void passRow(EngineSheet<Text>& sheet, typename EngineSheet<Text>::Row& row) = 0;
    // Every row of sheet has been passed on.
    virtual void endRows(EngineSheet<Text>& sheet) { (void)sheet; }
    // Stores the workbook at path, every row of its sheets passed on without a failure;
    // throws OfficeError when it cannot.
    virtual void save(const Sheets& sheets, const std::string& path) = 0;
};

// A streamed workbook of an encoder's format: Text is the form of the texts it keeps,
// std::u16string or std::string (UTF-8).
template <typename Text>
class WorkbookEngine : public StreamedWorkbook {
public:
    ~WorkbookEngine() override;

    void setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) override;
    void setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) override;
    bool keepsUtf8() const noexcept override;
    std::optional<std::u16string> pendingValue(std::uint32_t row,
                                               std::uint32_t column) const override;
    void setNumber(std::uint32_t row, std::uint32_t column, double value) override;
    bool setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                             std::u16string_view code) override;
    std::optional<double> pendingNumber(std::uint32_t row, std::uint32_t column) const override;
    std::optional<std::u16string> pendingNumberFormat(std::uint32_t row,
                                                      std::uint32_t column) const override;
    std::size_t addSheet(const SheetModel& layout) override;
    void nameSheet(std::size_t sheet, std::u16string_view name) override;
    const std::u16string& sheetName(std::size_t sheet) const override;
    void fillSheet(std::size_t sheet) override;
    std::size_t filledSheet() const noexcept override { return filled_; }
    void save(const std::string& path) override;

protected:
    // A workbook of one sheet laid out by layout, which must outlive it, written by encoder.
    // Throws OfficeError when the encoder cannot take the sheet.
    WorkbookEngine(const SheetModel& layout, std::unique_ptr<SheetEncoder<Text>> encoder);

private:
    using Cell = typename EngineSheet<Text>::Cell;
    // The sheet StreamedWorkbook's calls fill.
    EngineSheet<Text>& filled() const { return *sheets_[filled_]; }
    // The cell to write a value into, after the checks of every value.
    Cell* cellToSet(std::uint32_t row, std::uint32_t column, bool clear);
    const Cell* pendingCell(std::uint32_t row, std::uint32_t column) const;

    std::unique_ptr<SheetEncoder<Text>> encoder_;
    KeptFailure failures_;
    CellFormats formats_;
    typename SheetEncoder<Text>::Sheets sheets_;
    std::size_t filled_ = 0;  // the sheet StreamedWorkbook's calls fill
    bool saved_ = false;
};

// A streamed workbook of a file format (kFormatXls or kFormatXlsx: XlsWorkbook or
// XlsxWorkbook) of one sheet laid out by layout, which must outlive it and have the format's
// limits (limitsOf()). Throws OfficeError when it cannot be made.
std::unique_ptr<StreamedWorkbook> makeStreamedWorkbook(int format, const SheetModel& layout);

extern template class EngineSheet<std::u16string>;
extern template class EngineSheet<std::string>;
extern template class WorkbookEngine<std::u16string>;
extern template class WorkbookEngine<std::string>;

}  // namespace nendaro::office
