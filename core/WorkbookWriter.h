#pragma once
// The workbook writer: has the spreadsheet automation server ("Excel.Application") build
// and save the table as a formatted workbook, cell by cell through its automation calls:
// grey header row, every cell formatted as text, the table's font and column widths. With
// numbers stored as numbers, a data cell whose text a number format shows unchanged is given
// as a number or a date with that format instead (see CellTypes.h).

#include <string>

#include "Automation.h"
#include "Failure.h"
#include "Feedback.h"
#include "ResultTable.h"

namespace nendaro {

class WorkbookWriter {
public:
    // A writer that tells the user through messages.
    explicit WorkbookWriter(MessageSink& messages) : messages_(messages) {}
    // Quits a kept server.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Saves view at path: Office Open XML when path ends in .xlsx, Excel 97 otherwise.
    // Fails, after telling the user, when the server cannot be started, the table does not
    // fit a sheet of that format or a value a cell, or the server cannot save; automation
    // errors on the way propagate.
    Status save(const ResultTable& view, const std::string& path, ProgressSink& progress);

    // From now on the server started by one save serves the next ones too, each workbook
    // closed once saved, until releaseServer; a server that could not be started is not
    // tried again (its message is shown once). For runs of many saves.
    void keepServer() noexcept { keepServer_ = true; }
    // Quits the server that keepServer kept, if any; saves start their own again.
    void releaseServer();
    // Whether the next saves store numbers and dates as such; off at first (all text).
    void storeNumbers(bool on) noexcept { storeNumbers_ = on; }

private:
    MessageSink& messages_;
    bool keepServer_ = false;
    bool storeNumbers_ = false;
    bool noServer_ = false;      // a kept server could not be started
    automation::Object server_;  // the kept server between saves
};

}  // namespace nendaro
