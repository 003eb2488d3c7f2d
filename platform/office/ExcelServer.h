#pragma once
// The "Excel.Application" automation server. Its objects (application, workbooks, workbook,
// worksheet, range, font, interior) have the members a workbook writer needs, with Excel's
// meaning: cells are addressed (row, column) from 1, widths are in characters, heights in
// points, colours are indexes into Excel's default palette.
//
// The server writes its workbooks itself, with no office program. The format new workbooks
// are made for is Application.DefaultSaveFormat: 56 (Excel 97, the default) or 51 (.xlsx);
// SaveAs of a name ending in .xlsx stores an Office Open XML workbook, any other name an
// Excel 97 one, and a workbook is stored only in the format it was made for. A workbook has
// one sheet of its format ("Sheet1") when it is added; Sheets.Add (or Worksheets.Add) adds
// one after the last and makes it the active sheet, Sheets(n) and Sheets.Item(n) give the
// n-th from 1, Sheets.Count counts them, and a sheet's Name can be set to any name Excel
// takes (1 to 31 characters, none of : \ / ? * [ ], unique in any case of its letters).
// Each sheet has Cells, Range (an A1 address: "B3", "A1:C3"), Rows and Columns. Application.
// Columns, Rows and Selection are of the active workbook's active sheet. A
// workbook takes its values row by row, a sheet after another: each row is passed on to its
// file as the next one starts, and a sheet's last row once values go to a later sheet, which
// leaves the earlier sheets unable to take values; formatting must therefore precede the
// values it concerns. When its
// writer cannot be set up (no room for its temporary files), Add still gives the workbook,
// and its SaveAs fails with the reason.

#include <memory>

#include "platform/automation/Automation.h"

namespace nendaro::office {

// The ProgID the server is registered under.
constexpr const char* kExcelProgId = "Excel.Application";

// Returns a new application object; nothing is started yet.
std::shared_ptr<automation::Dispatch> createExcelApplication();

// Registers createExcelApplication() under kExcelProgId.
void registerExcelServer();

}  // namespace nendaro::office
