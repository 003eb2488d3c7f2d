#pragma once
// What the workbook formats hold and the numbers automation knows them by, stated once for
// both sides of the automation boundary: the converter's workbook writer (core/), which
// checks a table against the limits before it starts, and the spreadsheet server, whose
// sheets have these sizes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nendaro::office {

// What a sheet of a workbook format holds: rows (a header row included) and columns.
struct SheetLimits {
    std::uint32_t rows;
    std::uint32_t columns;
};
inline constexpr SheetLimits kXlsLimits{65536, 256};       // Excel 97
inline constexpr SheetLimits kXlsxLimits{1048576, 16384};  // Office Open XML

// The longest text a cell of either format holds, in UTF-16 units as spreadsheets count it.
inline constexpr std::size_t kCellTextLimit = 32767;
// The most characters (UTF-16 units) a sheet's name holds, in both formats.
constexpr std::size_t kSheetNameLimit = 31;

// Application.DefaultSaveFormat values (XlFileFormat): the format new workbooks are made for.
inline constexpr int kFormatXlsx = 51;  // xlOpenXMLWorkbook
inline constexpr int kFormatXls = 56;   // xlExcel8

// Whether path ends in suffix (a dot and letters), in any case. The suffix alone decides a
// format wherever it is decided: a name that is nothing but the suffix (".xlsx", a hidden
// file) has it as well as "d/.xlsx" and "book.xlsx" do.
inline bool hasSuffix(std::string_view path, std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = path[path.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Whether path names an Office Open XML workbook: it ends in .xlsx, in any case.
inline bool isXlsxName(std::string_view path) {
    return hasSuffix(path, ".xlsx");
}

// The sheet a workbook of file format (kFormatXls or kFormatXlsx) holds.
inline constexpr SheetLimits limitsOf(int format) {
    return format == kFormatXlsx ? kXlsxLimits : kXlsLimits;
}

// The file format a workbook saved under path has: .xlsx for a name isXlsxName() takes, else
// Excel 97.
inline int formatOfName(std::string_view path) {
    return isXlsxName(path) ? kFormatXlsx : kFormatXls;
}

}  // namespace nendaro::office
