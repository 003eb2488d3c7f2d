#pragma once
// The "Excel.Application" automation server. Its objects (application, workbooks, workbook,
// worksheet, range, font, interior) have the members a workbook writer needs, with Excel's
// meaning: cells are addressed (row, column) from 1, widths are in characters, heights in
// points, colours are indexes into Excel's default palette.
//
// SaveAs of a name ending in .xlsx writes an Office Open XML workbook itself, with no office
// program; any other name gets an Excel 97 workbook from LibreOffice Calc. The format new
// workbooks are made for is Application.DefaultSaveFormat: 56 (Excel 97, the default) or 51
// (.xlsx). An Excel 97 workbook is recorded and LibreOffice builds it in a few bulk calls at
// SaveAs; LibreOffice is started by Workbooks.Add, so that it gets ready while the workbook
// is filled, and Add fails (InvalidClassString, or ServerExecFailure when it does not start)
// where there is none. An .xlsx workbook has the larger sheet of that format, takes its
// values row by row and passes each row on to its file as the next one starts; formatting
// must therefore precede the values it concerns. When its writer cannot be set up (no room
// for its temporary files), Add still gives the workbook, and its SaveAs fails with the reason.

#include <memory>

#include "Automation.h"

namespace nendaro::office {

// The ProgID the server is registered under.
constexpr const char* kExcelProgId = "Excel.Application";

// Returns a new application object; nothing is started yet.
std::shared_ptr<automation::Dispatch> createExcelApplication();

// Registers createExcelApplication() under kExcelProgId.
void registerExcelServer();

}  // namespace nendaro::office
