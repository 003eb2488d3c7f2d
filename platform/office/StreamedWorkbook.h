#pragma once
// A workbook that takes its values row by row and writes its file itself, with no office
// program: what the server's workbooks of either format share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nendaro::office {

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

private:
    std::vector<std::u16string> codes_;
    std::uint16_t last_ = 0;
};

}  // namespace nendaro::office
