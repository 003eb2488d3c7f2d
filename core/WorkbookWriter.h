#pragma once
// The workbook writer: has the spreadsheet automation server ("Excel.Application") build
// and save the table as a formatted workbook, cell by cell through its automation calls:
// grey header row, every cell formatted as text, the table's font and column widths. With
// numbers stored as numbers, a data cell whose text a number format shows unchanged is given
// as a number or a date with that format instead (see CellTypes.h).

#include <span>
#include <string>

#include "core/Feedback.h"
#include "core/ResultTable.h"
#include "platform/automation/Automation.h"
#include "platform/files/Failure.h"

namespace nendaro {

// The workbook format a save makes: Office Open XML when the name ends in .xlsx, Excel 97
// otherwise.
enum class WorkbookKind { Xls, Xlsx };
WorkbookKind workbookKindOf(const std::string& path);
// The most columns a sheet of kind holds.
int columnLimitOf(WorkbookKind kind);
// Why a load for a workbook of kind stopped at the first column more than its sheet holds:
// the save's message for such a table, and that nothing is saved.
std::string columnLimitPassedText(WorkbookKind kind);

// A table to save as one sheet of a workbook, under its sheet name.
struct SheetTable {
    std::string name;
    const ResultTable* table;
};

class WorkbookWriter {
public:
    WorkbookWriter() = default;
    // Quits a kept server.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Saves view at path: Office Open XML when path ends in .xlsx, Excel 97 otherwise. Fails
    // when the table does not fit a sheet of that format or a value a cell
    // (FailureKind::TooLarge), the name cannot be handed to the server (NameNotText), the
    // server cannot be started (OfficeUnavailable) or cannot save (SaveRefused): each such
    // failure is among the notices too, for the text that takes over. A call to the server
    // that fails ends the save with ServerFault (OutOfMemory when the server ran out), a
    // cancel with Cancelled; neither is a notice. Notices also say which texts the workbook
    // cannot show as they are (FailureKind::Lossy).
    Outcome save(const ResultTable& view, const std::string& path, ProgressSink& progress);
    // Saves each table of sheets as a sheet of one workbook at path, in their order, each
    // sheet named as given (UTF-8); a table of one sheet whose name is empty is on "Sheet1".
    // One sheet is saved as save(view, ...) saves it. Of several, every table is checked
    // against its sheet's limits before anything is written, and a failure names the sheet;
    // text holds one table, so the failures after which one table would be saved as text
    // (TooLarge, NameNotText, OfficeUnavailable, SaveRefused) are the save's, and not among
    // the notices. Throws std::invalid_argument for no sheet, a table missing, or a name
    // that no sheet can have (empty, beyond 31 characters, holding any of : \ / ? * [ ], not
    // UTF-8, or another sheet's in any case of its letters): the caller makes them.
    Outcome save(std::span<const SheetTable> sheets, const std::string& path,
                 ProgressSink& progress);

    // From now on the server started by one save serves the next ones too, each workbook
    // closed once saved, until releaseServer; a server that could not be started is not
    // tried again (its failure is a notice once). For runs of many saves.
    void keepServer() noexcept { keepServer_ = true; }
    // Quits the server that keepServer kept, if any; saves start their own again. Fails with
    // FailureKind::ServerFault when the server fails to quit.
    Status releaseServer();
    // Whether the next saves store numbers and dates as such; off at first (all text).
    void storeNumbers(bool on) noexcept { storeNumbers_ = on; }

private:
    // The steps of save; failures that the text takes over are put in notices too.
    Status saveWorkbook(std::span<const SheetTable> sheets, const std::string& path,
                        ProgressSink& progress, Notices& notices);
    // A failure of the save told among the notices too when the text takes over (one table).
    Failure told(Notices& notices, Failure failure) const;
    // The server kept from the last save, or a new one; fails when none can be had.
    Result<automation::Object> takeServer(Notices& notices);
    // The failure of a server that cannot be had, among the notices once in a run.
    Failure noServer(Notices& notices);

    bool keepServer_ = false;
    bool storeNumbers_ = false;
    bool noServer_ = false;      // a kept server could not be started
    bool oneTable_ = true;       // the save under way is of one table, which text can hold
    automation::Object server_;  // the kept server between saves
};

}  // namespace nendaro
