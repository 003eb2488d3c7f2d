#pragma once
// A workbook written as Excel 97 (BIFF8 in a compound document, .xls) by the server itself,
// with no office program: the workbook engine with the BIFF8 encoder.
//
// Once a later row starts, a row becomes records: its texts go into the shared string table
// (BiffStringTable.h) and its cells into the sheet's cell table (BiffCells.h), both kept in
// unnamed temporary files as they are made, so the workbook's memory is a small index of the
// strings met, a block of rows and the row being filled, whatever the size of the sheet.
// save() puts the workbook together (BiffWorkbook.h): the globals (the styles of
// BiffStyles.h, the sheets' entries, the string table in SST and CONTINUE records with its
// EXTSST index), then each sheet (its INDEX, column widths, dimensions, the cell table, the
// window), all inside a compound document.
//
// The sheet's formatting, column widths and row heights are read from a SheetModel as each
// row is passed on, and must therefore be set before the values of the rows they concern.

#include <string>

#include "platform/office/SheetModel.h"
#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {

class XlsWorkbook final : public WorkbookEngine<std::u16string> {
public:
    // A workbook of one sheet laid out by layout, which must outlive it. Throws OfficeError
    // when its temporary files cannot be made.
    explicit XlsWorkbook(const SheetModel& layout);
};

}  // namespace nendaro::office
