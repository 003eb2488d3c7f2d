#pragma once
// A workbook written as Office Open XML (.xlsx) by libxlsxwriter, with no office program: the
// workbook engine with an encoder that hands its rows to libxlsxwriter.
//
// Rows are passed on as soon as a later row starts, so a sheet of any size costs the memory
// of a few rows: libxlsxwriter keeps the sheet's rows in a temporary file (ours:
// XlsxTemporaries.h) and zips the workbook together when it is saved. The sheet's formatting,
// column widths and row heights are read from a SheetModel as each row is passed on, and
// must therefore be set before the values of the rows they concern.
//
// The rows passed on are written by a thread of the workbook's own, which alone calls
// libxlsxwriter until the workbook is saved: turning rows into the sheet's XML costs about as
// much as everything that produces them, and the two then run side by side.

#include <string>

#include "platform/office/SheetModel.h"
#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {

class XlsxWorkbook final : public WorkbookEngine<std::string> {
public:
    // A workbook of one sheet laid out by layout, which must outlive it. Throws OfficeError
    // when the temporary files cannot be made. Its temporary files go with it when it is not
    // saved.
    explicit XlsxWorkbook(const SheetModel& layout);
};

}  // namespace nendaro::office
