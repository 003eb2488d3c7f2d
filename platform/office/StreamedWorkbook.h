#pragma once
// A workbook that takes its values row by row and writes its file itself, with no office
// program: the face of the server's workbooks of either format (WorkbookEngine.h), and the
// pieces of the row being filled that the engine keeps.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/office/OfficeError.h"

namespace nendaro::office {

class SheetModel;

class StreamedWorkbook {
public:
    virtual ~StreamedWorkbook() = default;

    // Sets the text of a cell (0-based) in the row being filled or a later one; empty text
    // clears it. Throws OfficeError for a cell of a row already passed on, or text longer
    // than kCellTextLimit.
    virtual void setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) = 0;
    // The same for well-formed UTF-8 text.
    virtual void setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) = 0;
    // Whether the file keeps its text in UTF-8, so that setUtf8Value takes it as it is.
    virtual bool keepsUtf8() const noexcept = 0;
    // The text of a cell of the row being filled, or nullopt for a row already passed on.
    // A number cell gives empty text.
    virtual std::optional<std::u16string> pendingValue(std::uint32_t row,
                                                       std::uint32_t column) const = 0;

    // Sets a cell (0-based) in the row being filled or a later one to a number (a date is
    // one too, shown by its format). Throws OfficeError as setValue does.
    virtual void setNumber(std::uint32_t row, std::uint32_t column, double value) = 0;
    // Gives a cell of the row being filled that holds a value a number format of its own (a
    // format code), over the sheet's formatting; it stays with the cell's value, and goes
    // when the value is cleared. False, and nothing done, for any other cell: its format
    // belongs to the sheet's formatting.
    virtual bool setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                                     std::u16string_view code) = 0;
    // The number of a cell of the row being filled, when it holds one.
    virtual std::optional<double> pendingNumber(std::uint32_t row, std::uint32_t column) const = 0;
    // The number format of its own of a cell of the row being filled, when it has one.
    virtual std::optional<std::u16string> pendingNumberFormat(std::uint32_t row,
                                                              std::uint32_t column) const = 0;

    // Adds a sheet after the last, laid out by layout (which must outlive the workbook, and
    // have the same limits as the first sheet's), named "SheetN" until it is named; its index
    // (from 0). A workbook has one sheet when it is made. Throws OfficeError when what the
    // sheet needs (its temporary files) cannot be had, or the workbook has been saved.
    virtual std::size_t addSheet(const SheetModel& layout) = 0;
    // Names sheet (checked by the caller: what the file format takes).
    virtual void nameSheet(std::size_t sheet, std::u16string_view name) = 0;
    // The name of sheet.
    virtual const std::u16string& sheetName(std::size_t sheet) const = 0;
    // Sends the calls above that take values to sheet from now on. Sheets are filled one
    // after another: the rows of every sheet before it are passed on, and it takes no more
    // values. Throws OfficeError for a sheet before the one being filled, or none such.
    virtual void fillSheet(std::size_t sheet) = 0;
    // The sheet being filled (0 at first).
    virtual std::size_t filledSheet() const noexcept = 0;

    // Writes what is left and stores the workbook at path, an absolute path already checked
    // with checkSaveTarget(), replacing any file there only once the workbook is complete.
    // The workbook can be saved once; throws OfficeError when it cannot be stored.
    virtual void save(const std::string& path) = 0;
};

// The number format codes given to cells of their own, each kept once and known by a small
// id (0: none). A save gives cells a handful of codes over and over, so the code met last is
// checked first.
class FormatCodes {
public:
    // The most codes kept; more than a workbook's cell formats could show anyway.
    static constexpr std::size_t kMaxCodes = 4096;

    // The id of code, which is kept from now on when new; 0 when kMaxCodes are kept already.
    std::uint16_t idOf(std::u16string_view code) {
        if (last_ != 0 && codes_[last_ - 1] == code) return last_;
        for (std::size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code) return last_ = static_cast<std::uint16_t>(i + 1);
        if (codes_.size() == kMaxCodes) return 0;
        codes_.emplace_back(code);
        return last_ = static_cast<std::uint16_t>(codes_.size());
    }
    // The code of id (not 0).
    const std::u16string& code(std::uint16_t id) const { return codes_[id - 1]; }
    // The code of id, or nullopt for 0 (none).
    std::optional<std::u16string> codeOf(std::uint16_t id) const {
        return id == 0 ? std::nullopt : std::optional<std::u16string>(code(id));
    }
    // Gives a cell the format code of its own, kept from now on. Throws OfficeError when
    // kMaxCodes are kept already.
    template <typename Cell>
    void give(Cell& cell, std::u16string_view code) {
        cell.code = idOf(code);
        if (cell.code == 0) throw OfficeError("more number formats than a workbook holds", E2BIG);
    }

private:
    std::vector<std::u16string> codes_;
    std::uint16_t last_ = 0;
};

// The cells of the row a streamed workbook is filling, before the row is passed on: each its
// column and its text (in the writer's own form) or number, and a number format of its own.
// Slots of cells passed on are kept, with their text's buffer, for the next row.
template <typename Text>
class PendingRow {
public:
    struct Cell {
        std::uint32_t column = 0;
        Text text;
        bool isNumber = false;
        double number = 0;
        std::uint16_t code = 0;  // its own number format in FormatCodes, 0 for none

        // Makes the cell hold value.
        void setNumber(double value) noexcept {
            isNumber = true;
            number = value;
        }
        // Its number, when it holds one.
        std::optional<double> numberIfAny() const noexcept {
            return isNumber ? std::optional<double>(number) : std::nullopt;
        }
    };

    // The cell of column, its value emptied, to write a value into; null when clear, which
    // removes the cell with its own format. A cell given a value again keeps its format.
    Cell* set(std::uint32_t column, bool clear) {
        Cell* cell = find(column);
        if (clear) {
            if (cell) {
                std::swap(*cell, cells_[used_ - 1]);
                --used_;
            }
            return nullptr;
        }
        if (!cell) {
            if (used_ == cells_.size()) cells_.emplace_back();
            cell = &cells_[used_++];
            cell->column = column;
            cell->code = 0;
        }
        cell->text.clear();
        cell->isNumber = false;
        return cell;
    }
    // The cell of column, if it holds a value. Values mostly arrive left to right, so the
    // cells set last are looked at first.
    Cell* find(std::uint32_t column) {
        for (std::size_t i = used_; i-- > 0;)
            if (cells_[i].column == column) return &cells_[i];
        return nullptr;
    }
    const Cell* find(std::uint32_t column) const {
        return const_cast<PendingRow*>(this)->find(column);
    }
    // The cells that hold values, in no particular order.
    std::span<Cell> cells() noexcept { return {cells_.data(), used_}; }
    bool empty() const noexcept { return used_ == 0; }
    // Forgets the cells, once the row is passed on.
    void clear() noexcept { used_ = 0; }

private:
    std::vector<Cell> cells_;
    std::size_t used_ = 0;
};

}  // namespace nendaro::office
