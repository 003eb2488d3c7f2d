#pragma once
// A workbook written as Office Open XML (.xlsx), with no office program: the workbook engine
// with an encoder of our own (XlsxParts.h for the XML, Deflate.h and ZipWriter.h for the
// package).
//
// Rows are passed on as soon as a later row starts, their cells handed, a batch at a time, to
// a thread of the workbook's own that turns them into the sheet's XML and deflates it into a
// temporary file of the sheet (TemporaryFile.h): producing the next rows and writing the last
// ones run side by side, and a sheet of any size costs the memory of a few batches. The save writes
// the package in one pass through a ReplacingFile: the small parts, then each sheet's head (its
// dimension and columns, known only at the end), its compressed rows copied from the temporary, and
// its tail. The sheet's formatting, column widths and row heights are read from a SheetModel as
// each row is passed on, and must therefore be set before the values of the rows they concern.

#include <string>

#include "platform/office/SheetModel.h"
#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {

class XlsxWorkbook final : public WorkbookEngine<std::string> {
public:
    // A workbook of one sheet laid out by layout, which must outlive it. Throws OfficeError
    // when the sheet's temporary file cannot be made; it goes with the workbook.
    explicit XlsxWorkbook(const SheetModel& layout);
};

}  // namespace nendaro::office
