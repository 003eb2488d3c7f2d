#pragma once
// The converter: loads an XML file into the result table, fits its columns, and saves it. A
// face over parts that own their state: the tag scanner and its input, the table builder,
// the two readings that feed it, and the writers (workbook and tab-separated text).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Feedback.h"
#include "core/ReadingLosses.h"
#include "core/RecordSurvey.h"
#include "core/ResultTable.h"
#include "core/TableBuilder.h"
#include "core/TableOrder.h"
#include "core/TagScanner.h"
#include "core/TextInput.h"
#include "core/WorkbookWriter.h"
#include "platform/files/Failure.h"
#include "platform/threads/Cancel.h"

namespace nendaro {

// How a file is read.
enum class Reading {
    Tags,     // by the tag scanner: any text, a stack of the tags met (the default)
    Xml,      // as standard XML, by a streaming XML parser
    Records,  // as records: a row per record, parents carried down (on the XML parser)
};

// What a save wrote.
// The suffix of path (".pdf", in the name's own case) when it names a well-known format of
// documents that Nendaro does not write (.ods .odt .pdf .json .html .htm .doc .docx .xlsm
// .xlsb .numbers .xml), in any case; empty for any other name. SaveTable would give such a
// name an .xls workbook, as it gives any name it does not know, which its program would not
// open: the front ends refuse the name or complete it instead.
std::string_view unwrittenSuffixOf(std::string_view path);

enum class SavedForm {
    Workbook,  // a workbook, as the name's suffix asked
    Text,      // tab-separated text: asked for by a text name, or in place of a workbook
    Csv,       // comma-separated values, asked for by a .csv name
};

// The message shown when a file cannot be opened for loading: its name and the reason.
std::string openFailedMessage(const std::string& path, const Failure& failure);

// What a load is asked for.
struct LoadOptions {
    Reading reading = Reading::Tags;
    // Bytes read from the file at a time (tests use tiny blocks to split tokens).
    std::size_t blockSize = TextInput::kBlockSize;
    // Where the load's progress goes (a relay, for a load on another thread); the converter's
    // own indicator when null.
    ProgressSink* progress = nullptr;
    // The workbook the table is to be saved as, when that is known before the load: the load
    // stops at the first column more than its sheet holds and fails (FailureKind::TooLarge)
    // with the save's message, rather than read on a file whose every record brings a new name
    // into a table that can only be refused. None for a table to be saved as text.
    std::optional<WorkbookKind> workbook = std::nullopt;
    // Whether a stream (a pipe) with nothing to read yet is waited for, until its first bytes
    // or a cancel, or refused at once (a run of many files, which must not stall on one).
    TextInput::StreamWait streams = TextInput::StreamWait::UntilReadable;
    // For Reading::Records: the record, an element's name as written ("cac:InvoiceLine") or
    // its path from the root ("/rss/channel/item"); empty: guessed.
    std::string record = {};
    // ... and what joins the values of one path in one record.
    std::string separator = "; ";
    // ... and how much of the file the guess of the record looks at (tests look at less).
    std::uint64_t recordGuessBytes = std::uint64_t{16} << 20;
    // Whether a file that is not text is refused before it is read (FailureKind::
    // MalformedInput): one with a NUL byte in its first block (TextInput::kBlockSize), which
    // no text in a byte encoding holds, and no byte-order mark or declaration of UTF-16 or
    // UTF-32. A stream (a pipe) cannot be looked at ahead and is always read.
    bool refuseNonText = false;
};

class OSTREL {
public:
    // The converter shows progress on progress, which it owns (none seen when null). It tells
    // the user nothing itself: each operation returns its failure and notices, each with the
    // whole text for the user, for the caller to show.
    explicit OSTREL(std::unique_ptr<ProgressSink> progress);
    ~OSTREL();
    OSTREL(const OSTREL&) = delete;
    OSTREL& operator=(const OSTREL&) = delete;

    // Clears view and fills it from the file at path. Fails when the file cannot be opened (the
    // table is then empty) or a read fails part way (the table keeps what was read). When
    // memory runs out, the table is emptied and the load fails with FailureKind::OutOfMemory.
    // A cancelled load fails with FailureKind::Cancelled and leaves the table empty; one for a
    // workbook that stopped at a column its sheet cannot hold, with FailureKind::TooLarge and
    // the table empty. Notices: an encoding the file declares that is read as bytes; what the
    // reading's rules lost (see lastLosses()).
    Outcome LoadFile(ResultTable& view, const std::string& path, const LoadOptions& options = {});
    // The record the last load as records read: the name or path asked for, or the guess's
    // path.
    const std::string& lastRecord() const noexcept { return lastRecord_; }
    // What the rules of the last load's tag or XML reading lost (none for the record reading,
    // which keeps every value).
    const ReadingLosses& lastLosses() const noexcept { return lastLosses_; }
    // Surveys the file at path for the kinds of records it holds, the record reading's guess
    // marked (options: the block size, progress and streams). Fails as LoadFile fails, kinds
    // holding what was surveyed.
    Outcome ListRecords(const std::string& path, std::vector<RecordKind>& kinds,
                        const LoadOptions& options = {});
    // Clears each of views and fills views[i] with the records records[i] chooses (names or
    // paths), all read in one parse of the file at path as readRecordTables reads them, sheets
    // receiving their sheets' names (sheetNames). Fails as LoadFile fails, every table then
    // empty; a table of more columns than options.workbook's sheet holds fails with
    // FailureKind::TooLarge before anything is kept.
    Outcome LoadRecordTables(std::span<ResultTable* const> views, const std::string& path,
                             const std::vector<std::string>& records, const LoadOptions& options,
                             std::vector<std::string>& sheets);
    // How a combined load went: the files whose rows are in the table, and those left out.
    struct CombinedCount {
        std::size_t combined = 0;
        std::size_t failed = 0;
    };
    // Clears view and fills it with the tables of the files at paths, each loaded as LoadFile
    // loads it (options.workbook aside) and appended as TableCombiner appends it, behind the
    // names combinedFileNames gives. A file that fails to load or gives no values is left
    // out, its failure among the notices and counted; the others are combined. Fails, the
    // table empty, when no file could be combined (with the last file's failure), and when a
    // load is cancelled or memory runs out.
    Outcome LoadCombined(ResultTable& view, const std::vector<std::string>& paths,
                         const LoadOptions& options, CombinedCount& count);
    // The order of view's rows sorted by column, descending or not (sortedOrder), for
    // view.reorderRows; the table itself is only read. Fails with FailureKind::Cancelled when
    // cancelled, FailureKind::OutOfMemory when memory runs out.
    Status SortOrder(const ResultTable& view, int column, bool descending, RowOrder& order,
                     ProgressSink* progress = nullptr);
    // The row from row start on (wrapping past the last) whose values hold the query's text
    // (findText), in found; nothing when none does. Fails as SortOrder does.
    Status FindText(const ResultTable& view, const TextQuery& query, std::size_t start,
                    std::optional<FoundRow>& found, ProgressSink* progress = nullptr);
    // Marks every column of view to be fitted to its header and contents.
    void AutoFitColumns(ResultTable& view);
    // Saves view at path: as tab-separated text when the name says text (isTextName), as CSV
    // when it ends in .csv (isCsvName), else
    // as a workbook, or as text when no workbook can be made (the reason is then among the
    // notices). Fails when the file could not be written, when the spreadsheet server fails
    // in a call (FailureKind::ServerFault: nothing is written in its place) or memory runs
    // out (FailureKind::OutOfMemory). Progress goes to progress when given, else to the
    // converter's own. A cancelled save (of any route) writes nothing, leaves no temporary,
    // and fails with FailureKind::Cancelled.
    Outcome SaveTable(ResultTable& view, const std::string& path, ProgressSink* progress = nullptr);
    // Saves the tables of sheets as the sheets of one workbook at path, in their order and
    // under their names (see WorkbookWriter::save(std::span<const SheetTable>, ...), which
    // throws std::invalid_argument for names no sheet can have). One sheet is saved as
    // SaveTable saves its table. Several are refused (FailureKind::SaveRefused) under a name
    // that says text or CSV, which holds one table, and never fall back to text: a workbook
    // that cannot be made fails the save with the reason. Fails as SaveTable does otherwise.
    Outcome SaveSheets(std::span<const SheetTable> sheets, const std::string& path,
                       ProgressSink* progress = nullptr);
    // The workbook SaveTable makes at path; none for a name that says text or CSV.
    static std::optional<WorkbookKind> WorkbookSavedAt(const std::string& path);
    // What the last SaveTable wrote, or tried to write when it failed.
    SavedForm lastSavedForm() const noexcept { return lastSaved_; }
    // Whether the last SaveTable wrote tab-separated text because the workbook could not be
    // saved: the file then holds the table, but not in the format asked for.
    bool SavedAsText() const noexcept { return savedAsText_; }
    // Has the spreadsheet server ("Excel.Application") build and save view as a workbook at
    // path: Office Open XML when path ends in .xlsx, Excel 97 otherwise (see
    // WorkbookWriter::save for how it fails and what its notices say).
    Outcome SaveViaExcel(ResultTable& view, const std::string& path,
                         ProgressSink* progress = nullptr);
    // Writes view at path as tab-separated text with CR LF line ends. The file is replaced
    // only once it has been written completely; fails otherwise (FailureKind::OutOfMemory
    // when memory runs out).
    Status WriteTabText(ResultTable& view, const std::string& path,
                        ProgressSink* progress = nullptr);
    // Writes view at path as CSV (see writeCsv), failing as WriteTabText does.
    Status WriteCsv(ResultTable& view, const std::string& path, ProgressSink* progress = nullptr);
    // From now on the spreadsheet server started by one SaveViaExcel serves the next ones
    // too, each workbook closed once saved, until ReleaseServer; a server that could not be
    // started is not tried again (its message is among the notices once). For runs of many
    // saves.
    void KeepServer() noexcept { workbook_.keepServer(); }
    // Quits the server that KeepServer kept, if any; saves start their own again. Fails with
    // FailureKind::ServerFault when the server fails to quit.
    Status ReleaseServer() { return workbook_.releaseServer(); }
    // Whether the next workbooks store numbers and dates that they show exactly as the file
    // writes them as numbers and dates; off at first, every cell text.
    void StoreNumbers(bool on) noexcept { workbook_.storeNumbers(on); }

    // Asks the operation under way to stop, from any thread; it ends within a block of
    // reading or writing. The request holds until ClearCancel(), so callers clear it before
    // an operation they may cancel.
    void Cancel() noexcept { cancel_.request(); }
    void ClearCancel() noexcept { cancel_.clear(); }
    // Whether a cancel has been asked for (of this converter, or of every work: Ctrl+C).
    bool cancelRequested() const noexcept { return cancel_.requested(); }

    // The converter's own progress indicator, which its operations use unless given another.
    ProgressSink& progress() noexcept { return *ProgressForm; }
    // Whether a file is open for loading: only during LoadFile.
    bool loading() const noexcept { return scanner_.input().isOpen(); }

private:
    ProgressSink& progressFor(ProgressSink* given) { return given ? *given : *ProgressForm; }
    // Opens the file at path for a load or a survey (the failure with the message for the
    // user); an InputCloser closes it on every way out.
    Status openInput(const std::string& path, const LoadOptions& options);
    struct InputCloser {
        TagScanner& scanner;
        ~InputCloser() { scanner.close(); }
    };
    // A writer of a table as text (writeTabText, writeCsv).
    using TextWriter = Status (*)(const ResultTable&, const std::string&, ProgressSink&);
    // Runs writer as WriteTabText and WriteCsv do: cancellable, its failure told as a save's.
    Status writeText(const ResultTable& view, const std::string& path, ProgressSink* progress,
                     TextWriter writer);
    // Saves sheets as a workbook as SaveViaExcel does.
    Outcome saveWorkbook(std::span<const SheetTable> sheets, const std::string& path,
                         ProgressSink* progress);

    std::unique_ptr<ProgressSink> ProgressForm;  // progress of long operations
    CancelFlag cancel_;                          // what the operations under way watch
    TagScanner scanner_;                         // the input and the stack of tags met
    TableBuilder builder_;                       // columns and rows of the load under way
    WorkbookWriter workbook_;  // the spreadsheet server's route, and a kept server
    std::string lastRecord_;
    ReadingLosses lastLosses_;
    SavedForm lastSaved_ = SavedForm::Workbook;
    bool savedAsText_ = false;  // the last SaveTable fell back to text
};

}  // namespace nendaro
