#pragma once
// A workbook written as Office Open XML (.xlsx) by libxlsxwriter, with no office program.
//
// Values are taken one row at a time and passed on as soon as a later row starts, so a sheet
// of any size costs the memory of a few rows: libxlsxwriter keeps the sheet's rows in a
// temporary file and zips the workbook together when it is saved. Its temporary files are
// ours (see lxw_tmpfile() in the source): unnamed, and every write checked. The sheet's formatting,
// column widths and row heights are read from a SheetModel as each row is passed on, and
// must therefore be set before the values of the rows they concern.
//
// The rows passed on are written by a thread of the workbook's own, which alone calls
// libxlsxwriter until the workbook is saved: turning rows into the sheet's XML costs about as
// much as everything that produces them, and the two then run side by side.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Handoff.h"
#include "HelperThread.h"
#include "SheetModel.h"
#include "StreamedWorkbook.h"
#include "WorkbookFormats.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace nendaro::office {

class XlsxWorkbook final : public StreamedWorkbook {
public:
    // A workbook of one sheet laid out by layout, which must outlive it. Throws OfficeError
    // when the temporary files cannot be made.
    explicit XlsxWorkbook(const SheetModel& layout);
    // Deletes the temporary files of a workbook that was not saved.
    ~XlsxWorkbook() override;
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    void setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) override;
    void setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) override;
    bool keepsUtf8() const noexcept override { return true; }
    std::optional<std::u16string> pendingValue(std::uint32_t row,
                                               std::uint32_t column) const override;
    void setNumber(std::uint32_t row, std::uint32_t column, double value) override;
    bool setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                             std::u16string_view code) override;
    std::optional<double> pendingNumber(std::uint32_t row, std::uint32_t column) const override;
    std::optional<std::u16string> pendingNumberFormat(std::uint32_t row,
                                                      std::uint32_t column) const override;
    void save(const std::string& path) override;

    // The temporary files libxlsxwriter makes for a workbook, and their first failure.
    struct TempFiles;

private:
    using Pending = PendingRow<std::string>::Cell;  // text in UTF-8
    // What a cell's formatting is made of, as far as this writer can show it.
    using FormatKey = std::tuple<std::u16string, double, std::u16string, int, int>;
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
        std::vector<FormatKey> newFormats;
        std::vector<Op> ops;
        std::size_t size = 0;
        void clear() {
            newFormats.clear();
            size = 0;
        }
    };

    // Throws OfficeError unless the cell may still be set.
    void checkCell(std::uint32_t row, std::uint32_t column) const;
    // A pending cell, its text emptied, to write a value into (rows before it are passed on
    // first); null when clear says the cell is cleared instead.
    Pending* cellToSet(std::uint32_t row, std::uint32_t column, bool clear);
    // The pending cell of column in row, if row is the one being filled and the cell holds a
    // value.
    const Pending* pendingCell(std::uint32_t row, std::uint32_t column) const;
    void passRowsBefore(std::uint32_t row);
    void passRow();
    std::uint32_t formatAt(std::uint32_t row, std::uint32_t column);
    std::uint32_t formatOf(FormatKey key);
    std::uint32_t withCode(std::uint32_t format, std::uint16_t code);
    Op& nextOp();
    void handOver();
    void finishWriting();
    void writeBatches();
    void runBatch(Batch& batch);
    lxw_format* makeFormat(const FormatKey& key);
    void setColumns();
    void forgetTempFiles();
    // Throws OfficeError when a temporary file of the workbook could not be written.
    void failOnTempFiles() const;

    const SheetModel& layout_;
    std::shared_ptr<TempFiles> temps_;  // shared with the open temporaries
    std::string tempKey_;  // the tmpdir option, which tells our lxw_tmpfile() whose they are
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;

    std::uint32_t row_ = 0;            // the row being filled
    PendingRow<std::string> cells_;    // its values
    std::uint32_t nextLayoutRow_ = 0;  // rows before it have had their height and format set
    std::uint32_t usedColumns_ = 0;    // the first column past every value
    bool saved_ = false;

    std::map<FormatKey, std::uint32_t> formatIds_;
    std::vector<FormatKey> formatKeys_;  // by id - 1
    // Formats of the last row passed on, reused while the formatting changes that reach a
    // row stay the same.
    std::vector<std::size_t> rowChanges_;
    std::vector<std::size_t> lastRowChanges_;
    std::uint32_t lastRowFormat_ = 0;
    bool lastRowUniform_ = false;
    // Number formats cells were given of their own, and the formats made of them: a format
    // with its number format replaced by code.
    FormatCodes codes_;
    struct CodedFormat {
        std::uint32_t format;
        std::uint16_t code;
        std::uint32_t id;
    };
    std::vector<CodedFormat> coded_;
    std::size_t lastCoded_ = 0;

    Handoff<Batch> handoff_;  // batches to the writing thread, and back for reuse
    // Why the writing thread gave up, set before it abandons the hand-off; read once it has.
    std::string error_;
    bool writerGone_ = false;  // the writing thread has given up; rows are dropped

    Batch filling_;                        // the batch the rows go to now
    std::vector<lxw_format*> lxwFormats_;  // by id - 1; the writing thread's until joined
    HelperThread writer_;
};

}  // namespace nendaro::office
