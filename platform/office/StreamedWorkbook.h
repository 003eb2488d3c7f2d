#pragma once
// A workbook that takes its values row by row and writes its file itself, with no office
// program: what the server's workbooks of either format share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    virtual std::optional<std::u16string> pendingValue(std::uint32_t row,
                                                       std::uint32_t column) const = 0;

    // Writes what is left and stores the workbook at path, an absolute path already checked
    // with checkSaveTarget(), replacing any file there only once the workbook is complete.
    // The workbook can be saved once; throws OfficeError when it cannot be stored.
    virtual void save(const std::string& path) = 0;
};

}  // namespace nendaro::office
