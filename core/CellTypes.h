#pragma once
// Which cell texts a workbook may store as numbers or dates and still show exactly as the
// file writes them, and the number format that shows them so. A text becomes a number only
// when the format gives back the same characters: "1.50" with "0.00", "-7" with "0", a valid
// "2024-02-29" with "yyyy-mm-dd". Everything else ("0123", "1e5", "+5", "1,000", more than
// 15 significant digits, "-0", dates a spreadsheet shows otherwise) stays text.

#include <cstdint>
#include <string_view>

namespace nendaro {

// What a cell's text is stored as.
enum class CellKind : std::uint8_t {
    Text,      // kept as text, formatted "@"
    Number,    // a number with decimals digits after the point
    Date,      // YYYY-MM-DD, an OLE date serial
    DateTime,  // YYYY-MM-DDThh:mm:ss, an OLE date serial with the time as its fraction
};

// A cell's text classified: its kind, and for numbers and dates the value and its format.
struct TypedCell {
    CellKind kind = CellKind::Text;
    std::uint8_t decimals = 0;  // digits after the point of a number
    double value = 0;           // the number, or the date serial (days since 1899-12-30)
};

// The most digits after the point a number keeps, and the most significant digits in all
// (what a spreadsheet shows of a double).
constexpr int kMaxDecimals = 15;
constexpr int kMaxSignificantDigits = 15;

// Classifies text (bytes of an ASCII-compatible encoding); Text unless the cell shows it
// unchanged as a number or a date. Allocates nothing.
TypedCell classifyCell(std::string_view text) noexcept;

// The number format that shows cell's text: "0", "0.0", ... for numbers, "yyyy-mm-dd" and
// "yyyy-mm-dd\"T\"hh:mm:ss" for dates; "@" for text.
const char* numberFormatOf(const TypedCell& cell) noexcept;

}  // namespace nendaro
