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
// the sheet of its format, takes its values row by row and passes each row on to its file
// as the next one starts; formatting must therefore precede the values it concerns. When its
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
