#pragma once
// An Excel 97 workbook put together: its stream (the globals with the string table, then a
// substream for each sheet, whose positions the globals' BOUNDSHEET records name) in a
// compound document.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/office/WorkbookEngine.h"

namespace nendaro::office::biff {

class CellTable;
class StringTable;
class Styles;

// A sheet of the workbook: its name, its cell table and its column runs.
struct SheetPart {
    std::u16string name;
    CellTable* cells;
    std::vector<ColumnRun> columns;
};

// The globals before the string table: the workbook's settings, its styles and a BOUNDSHEET
// record for each sheet named; boundSheetAt gets where each record's position of its sheet
// is, to be filled in once the sheets' positions are known.
std::string globals(const Styles& styles, std::span<const SheetPart> sheets,
                    std::vector<std::size_t>& boundSheetAt);

// The head of a sheet's substream starting at sheetAt in the stream: its INDEX of the cell
// table's blocks, default sizes, column widths and formats (COLINFO), and dimensions.
std::string sheetHead(const CellTable& cells, std::span<const ColumnRun> columns,
                      std::uint64_t sheetAt);

// The end of a sheet's substream, after its cells: the window (the first sheet's selected).
std::string sheetTail(bool first);

// A column width in 1/256 of a character as Excel stores it: the width of n characters of 7
// pixels plus 5 pixels of margin.
unsigned storedColumnWidth(double characters);

// Writes the workbook to path, replacing any file there once it is complete. Throws
// OfficeError when it cannot be stored, or the stream would outgrow 4 GiB.
void storeWorkbook(const std::string& path, const Styles& styles, StringTable& strings,
                   std::span<const SheetPart> sheets);

}  // namespace nendaro::office::biff
