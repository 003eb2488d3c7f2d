#pragma once
// The "Excel.Application" automation server on LibreOffice Calc. Its objects (application,
// workbooks, workbook, worksheet, range, font, interior) have the members a workbook writer
// needs, with Excel's meaning: cells are addressed (row, column) from 1, widths are in
// characters, heights in points, colours are indexes into Excel's default palette.
//
// Every call only records what it asks for; SaveAs has LibreOffice build the workbook in a
// few bulk calls and store it as an Excel 97 file. LibreOffice is started when the
// application is created, so that it gets ready while the workbook is being recorded.

#include <memory>

#include "Automation.h"

namespace nendaro::office {

// The ProgID the server is registered under.
constexpr const char* kExcelProgId = "Excel.Application";

// Starts LibreOffice and returns the application object. Throws automation::Error
// (InvalidClassString) when LibreOffice is not installed, (ServerExecFailure) when it
// cannot be started.
std::shared_ptr<automation::Dispatch> createExcelApplication();

// Registers createExcelApplication() under kExcelProgId.
void registerExcelServer();

}  // namespace nendaro::office
