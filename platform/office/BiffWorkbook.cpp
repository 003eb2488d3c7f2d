#include "platform/office/BiffWorkbook.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/files/ReplacingFile.h"
#include "platform/office/BiffCells.h"
#include "platform/office/BiffRecords.h"
#include "platform/office/BiffStringTable.h"
#include "platform/office/BiffStyles.h"
#include "platform/office/CompoundFile.h"
#include "platform/office/OfficeError.h"

namespace nendaro::office::biff {
namespace {

// The class of an Excel 97 workbook, as the root of its compound document names it.
constexpr std::string_view kWorkbookClass(
    "\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
// The default column width, 8.43 characters, in 1/256 of one.
constexpr std::uint16_t kDefaultColumnWidth = 2340;

std::string endOfSubstream() {
    std::string out;
    Records(out).begin(kEof).end();
    return out;
}

}  // namespace

unsigned storedColumnWidth(double characters) {
    return static_cast<unsigned>(std::floor(256 * (7 * characters + 5) / 7));
}

std::string globals(const Styles& styles, std::span<const SheetPart> sheets,
                    std::vector<std::size_t>& boundSheetAt) {
    std::string out;
    Records r(out);
    r.begin(kBof).u16(0x0600).u16(0x0005).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).end();
    r.simple(kInterfaceHdr, {1200});
    r.simple(kMms, {0});
    r.begin(kInterfaceEnd).end();
    // The user who saved the file, blank-padded to 112 bytes.
    const std::size_t userAt = out.size() + 4;
    r.begin(kWriteAccess).text(u"Nendaro", 2);
    while (out.size() - userAt < 112) r.u8(' ');
    r.end();
    r.simple(kCodePage, {1200});  // UTF-16
    r.simple(kDsf, {0});
    r.begin(kTabId);  // the sheets' ids, 1 up
    for (std::size_t i = 0; i < sheets.size(); ++i) r.u16(static_cast<unsigned>(i + 1));
    r.end();
    r.simple(kFnGroupCount, {14});
    r.simple(kWindowProtect, {0});
    r.simple(kProtect, {0});
    r.simple(kPassword, {0});
    r.simple(kProt4Rev, {0});
    r.simple(kProt4RevPass, {0});
    r.simple(kWindow1, {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 600});
    r.simple(kBackup, {0});
    r.simple(kHideObj, {0});
    r.simple(kDateMode, {0});
    r.simple(kPrecision, {1});
    r.simple(kRefreshAll, {0});
    r.simple(kBookBool, {0});
    styles.write(r);
    r.simple(kUsesElfs, {0});
    boundSheetAt.clear();
    for (const SheetPart& sheet : sheets) {
        boundSheetAt.push_back(out.size() + 4);
        r.begin(kBoundSheet).u32(0).u8(0).u8(0).text(sheet.name, 1).end();
    }
    r.simple(kCountry, {1, 1});
    return out;
}

std::string sheetHead(const CellTable& cells, std::span<const ColumnRun> columns,
                      std::uint64_t sheetAt) {
    std::string out;
    Records r(out);
    r.begin(kBof).u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).end();
    // INDEX: the rows with ROW records, where DEFCOLWIDTH is, and each block's DBCELL; the
    // positions are filled in once the head's size is known.
    const std::vector<std::uint64_t>& dbCells = cells.dbCells();
    r.begin(kIndex).u32(0).u32(cells.firstRow()).u32(cells.endRow()).u32(0);
    const std::size_t indexAt = out.size() - 4;
    for (std::size_t i = 0; i < dbCells.size(); ++i) r.u32(0);
    r.end();
    r.simple(kDefaultRowHeightRecord, {0, CellTable::kDefaultRowHeight});
    r.simple(kWsBool, {0x04C1});
    const std::size_t defColWidthAt = out.size();
    r.simple(kDefColWidth, {8});

    // A COLINFO for each run of alike columns; a width of 0 hides the columns.
    for (const ColumnRun& run : columns) {
        unsigned width = kDefaultColumnWidth;
        unsigned flags = 0;
        if (run.width) {
            width = *run.width > 0 ? std::min(storedColumnWidth(*run.width), 65535u) : 0;
            flags = *run.width > 0 ? 0x0002 : 0x0003;  // fUserSet, and fHidden for 0
        }
        r.begin(kColInfo).u16(run.first).u16(run.last).u16(width).u16(run.format).u16(flags);
        r.u16(0).end();
    }
    r.begin(kDimensions).u32(cells.firstCellRow()).u32(cells.endCellRow());
    r.u16(cells.firstCellColumn()).u16(cells.endCellColumn()).u16(0).end();

    const std::uint64_t cellsAt = sheetAt + out.size();
    patch32(out, indexAt, sheetAt + defColWidthAt);
    for (std::size_t i = 0; i < dbCells.size(); ++i)
        patch32(out, indexAt + 4 + 4 * i, cellsAt + dbCells[i]);
    return out;
}

std::string sheetTail(bool first) {
    std::string out;
    Records r(out);
    // Gridlines, headings, zeros shown; the first sheet is selected and shown.
    r.begin(kWindow2).u16(first ? 0x06B6 : 0x00B6).u16(0).u16(0).u16(kSystemText);
    r.u16(0).u16(0).u16(100).u32(0).end();
    r.begin(kEof).end();
    return out;
}

void storeWorkbook(const std::string& path, const Styles& styles, StringTable& strings,
                   std::span<const SheetPart> sheets) {
    // The workbook stream: the globals with the string table, then the sheets, whose
    // positions the globals name.
    std::vector<std::size_t> boundSheetAt;
    std::string head = globals(styles, sheets, boundSheetAt);
    const std::string globalsEnd = endOfSubstream();
    const std::uint64_t tableAt = head.size();
    std::uint64_t at = tableAt + strings.size() + globalsEnd.size();
    std::vector<std::string> heads, tails;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        patch32(head, boundSheetAt[i], at);
        heads.push_back(sheetHead(*sheets[i].cells, sheets[i].columns, at));
        tails.push_back(sheetTail(i == 0));
        at += heads.back().size() + sheets[i].cells->size() + tails.back().size();
    }
    const std::uint64_t size = at;
    if (size > kMaxStream)
        throw OfficeError("cannot store " + shown(path) +
                              ": the sheet is larger than the 4 GiB an Excel 97 workbook holds",
                          EFBIG);
    const std::uint64_t streamSize = std::max(size, CompoundFile::kMinStreamSize);

    // Saved as the other writers save: a temporary beside the target, unnamed until it is
    // complete, put in its place.
    ReplacingFile out;
    if (Status opened = out.open(path); !opened) throw storingError(path, opened.failure());
    CompoundFile file(out, u"Workbook", streamSize, kWorkbookClass);
    file.begin();
    file.write(head);
    strings.write(file, tableAt);
    file.write(globalsEnd);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        file.write(heads[i]);
        sheets[i].cells->copyTo(file);
        file.write(tails[i]);
    }
    if (streamSize > size) file.write(std::string(streamSize - size, '\0'));
    file.finish();
    if (Status stored = out.commit(); !stored) throw storingError(path, stored.failure());
}

}  // namespace nendaro::office::biff
