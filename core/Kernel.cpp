// The converter's face: each operation hands its work to the part that does it.

#include "core/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/CombinedTable.h"
#include "core/CsvWriter.h"
#include "core/Readings.h"
#include "core/TabTextWriter.h"
#include "platform/office/WorkbookFormats.h"
#include "platform/text/Encoding.h"

namespace nendaro {

std::string openFailedMessage(const std::string& path, const Failure& failure) {
    return "Unable to open the file: " + nameForMessage(path) + " (" + failure.text + ")";
}

namespace {

// A load's progress, passed on with how many rows the table holds before each advance, or the
// reading has told it will hold (the record reading writes its rows at the end). It runs on
// the thread that fills the table, so the count is read where it is written.
class RowsWithProgress final : public ProgressSink {
public:
    RowsWithProgress(ProgressSink& sink, const ResultTable& table) : sink_(sink), table_(table) {}
    void start(std::int64_t maximum) override { sink_.start(maximum); }
    void advance(std::int64_t steps) override {
        sink_.rowsRead(std::max<std::uint64_t>(table_.rowCount(), told_));
        sink_.advance(steps);
    }
    void finish() override { sink_.finish(); }
    void rowsRead(std::uint64_t rows) override {
        told_ = rows;
        sink_.rowsRead(rows);
    }

private:
    ProgressSink& sink_;
    const ResultTable& table_;
    std::uint64_t told_ = 0;
};

// Fails when input, opened from path, is not text as LoadOptions::refuseNonText says.
Status checkIsText(const TextInput& input, const std::string& path) {
    const std::string head = input.head(TextInput::kBlockSize);
    const std::size_t nul = head.find('\0');
    if (nul == std::string::npos) return {};
    if (detectEncoding(std::string_view(head).substr(0, kEncodingHeadSize)).wide) return {};
    return Failure{FailureKind::MalformedInput,
                   nameForMessage(path) + " is not a text file: its byte " + std::to_string(nul) +
                       " is NUL, and no byte-order mark or declaration says UTF-16 or UTF-32",
                   path};
}

}  // namespace

OSTREL::OSTREL(std::unique_ptr<ProgressSink> progress)
    : ProgressForm(progress ? std::move(progress) : std::make_unique<SilentProgress>()) {}

OSTREL::~OSTREL() = default;

Status OSTREL::openInput(const std::string& path, const LoadOptions& options) {
    scanner_.input().setBlockSize(options.blockSize);
    Status opened = scanner_.open(path, options.streams);
    if (!opened) opened.failure().text = openFailedMessage(path, opened.failure());
    return opened;
}

Outcome OSTREL::LoadFile(ResultTable& view, const std::string& path, const LoadOptions& options) {
    const CancelScope watch(cancel_);
    view.beginUpdate();
    struct EndUpdate {
        ResultTable& view;
        ~EndUpdate() { view.endUpdate(); }
    } endUpdate{view};
    Notices notices;  // kept should memory run out
    try {
        builder_.begin(view, options.workbook ? columnLimitOf(*options.workbook) : 0);
        // Tags a previous load left unmatched must not bleed into this one.
        scanner_.clearTags();
        lastLosses_ = {};
        if (Status opened = openInput(path, options); !opened) return opened;
        const InputCloser closeInput{scanner_};
        if (options.refuseNonText) {
            if (Status text = checkIsText(scanner_.input(), path); !text) return text;
        }
        RowsWithProgress progress(progressFor(options.progress), view);
        const ReadingReport report{path, progress, notices};
        Status read;
        switch (options.reading) {
            case Reading::Tags:
                read = readTags(scanner_, view, builder_, report, lastLosses_);
                break;
            case Reading::Xml:
                read = readXml(scanner_.input(), view, builder_, report, lastLosses_);
                break;
            case Reading::Records:
                lastRecord_.clear();
                read = readRecords(scanner_.input(), view,
                                   {options.record, options.separator,
                                    options.workbook ? columnLimitOf(*options.workbook) : 0,
                                    options.recordGuessBytes},
                                   report, lastRecord_);
                break;
        }
        if (!read) {
            read.failure().path = path;
            // Part of a file is not what was asked for: a cancelled load keeps nothing.
            if (read.failure().kind == FailureKind::Cancelled) {
                view.clearRows();
                view.clearColumns();
            }
        }
        return {std::move(read), std::move(notices)};
    } catch (const TableBuilder::ColumnLimitPassed&) {
        // Nothing of the file is kept: the table cannot be saved as asked.
        view.clearRows();
        view.clearColumns();
        return {Failure{FailureKind::TooLarge, columnLimitPassedText(*options.workbook), path},
                std::move(notices)};
    } catch (const std::bad_alloc&) {
        // A row can be left half stored, so nothing that was read is kept; emptying the table
        // and the stack gives their memory back for the failure to be shown.
        view.clearRows();
        view.clearColumns();
        scanner_.release();
        return {Failure{FailureKind::OutOfMemory,
                        "Not enough memory to load the file: " + nameForMessage(path), path},
                std::move(notices)};
    }
}

Outcome OSTREL::LoadRecordTables(std::span<ResultTable* const> views, const std::string& path,
                                 const std::vector<std::string>& records,
                                 const LoadOptions& options, std::vector<std::string>& sheets) {
    const CancelScope watch(cancel_);
    sheets = sheetNames(records);
    Notices notices;
    const auto emptied = [&] {
        for (ResultTable* view : views) {
            view->clearRows();
            view->clearColumns();
        }
    };
    emptied();
    try {
        if (Status opened = openInput(path, options); !opened) return opened;
        const InputCloser closeInput{scanner_};
        if (options.refuseNonText) {
            if (Status text = checkIsText(scanner_.input(), path); !text) return text;
        }
        RowsWithProgress progress(progressFor(options.progress), *views.front());
        const ReadingReport report{path, progress, notices};
        RecordRequest request;
        request.separator = options.separator;
        request.maxColumns = options.workbook ? columnLimitOf(*options.workbook) : 0;
        Status read = readRecordTables(scanner_.input(), views, records, sheets, request, report);
        if (!read) {
            read.failure().path = path;
            if (read.failure().kind == FailureKind::Cancelled) emptied();
        }
        return {std::move(read), std::move(notices)};
    } catch (const TableBuilder::ColumnLimitPassed&) {
        emptied();
        return {Failure{FailureKind::TooLarge, columnLimitPassedText(*options.workbook), path},
                std::move(notices)};
    } catch (const std::bad_alloc&) {
        emptied();
        scanner_.release();
        return {Failure{FailureKind::OutOfMemory,
                        "Not enough memory to load the file: " + nameForMessage(path), path},
                std::move(notices)};
    }
}

Outcome OSTREL::LoadCombined(ResultTable& view, const std::vector<std::string>& paths,
                             const LoadOptions& options, CombinedCount& count) {
    count = {};
    view.beginUpdate();
    struct EndUpdate {
        ResultTable& view;
        ~EndUpdate() { view.endUpdate(); }
    } endUpdate{view};
    Notices notices;
    const auto emptied = [&](Failure failure) {
        view.clearRows();
        view.clearColumns();
        return Outcome{std::move(failure), std::move(notices)};
    };
    try {
        TableCombiner combiner(view);
        const std::vector<std::string> names = combinedFileNames(paths);
        LoadOptions each = options;
        each.workbook.reset();  // the limits are the combined table's, checked at its save
        ResultTable part;
        std::optional<Failure> last;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            Outcome loaded = LoadFile(part, paths[i], each);
            for (Failure& notice : loaded.notices) notices.push_back(std::move(notice));
            if (loaded && part.columnCount() == 0)
                loaded = Failure{FailureKind::Other,
                                 "No values were found in the file " + nameForMessage(paths[i]) +
                                     "; it is left out of the table.",
                                 paths[i]};
            if (!loaded) {
                const FailureKind kind = loaded.failure().kind;
                if (kind == FailureKind::Cancelled || kind == FailureKind::OutOfMemory)
                    return emptied(loaded.failure());
                ++count.failed;
                last = loaded.failure();
                notices.push_back(loaded.failure());
                continue;
            }
            combiner.add(part, names[i]);
            ++count.combined;
        }
        part.clearRows();
        part.clearColumns();
        if (count.combined == 0) {
            // The last failure is the outcome's, not a notice besides.
            if (!notices.empty()) notices.pop_back();
            return emptied(last.value_or(Failure{FailureKind::Other, "No file to combine"}));
        }
        return {Status(), std::move(notices)};
    } catch (const std::bad_alloc&) {
        return emptied(
            Failure{FailureKind::OutOfMemory, "Not enough memory to combine the files", {}});
    }
}

Outcome OSTREL::ListRecords(const std::string& path, std::vector<RecordKind>& kinds,
                            const LoadOptions& options) {
    const CancelScope watch(cancel_);
    kinds.clear();
    Notices notices;
    try {
        if (Status opened = openInput(path, options); !opened) return opened;
        const InputCloser closeInput{scanner_};
        const ReadingReport report{path, progressFor(options.progress), notices};
        Status surveyed = surveyRecords(scanner_.input(), report, options.recordGuessBytes, kinds);
        if (!surveyed) surveyed.failure().path = path;
        return {std::move(surveyed), std::move(notices)};
    } catch (const std::bad_alloc&) {
        kinds.clear();
        return {Failure{FailureKind::OutOfMemory,
                        "Not enough memory to load the file: " + nameForMessage(path), path},
                std::move(notices)};
    }
}

void OSTREL::AutoFitColumns(ResultTable& view) {
    // Every column is marked to be fitted; the view that shows the table measures the widths.
    const int columns = view.columnCount();
    if (columns == 0) return;
    ProgressScope progress(*ProgressForm, columns);
    view.beginUpdate();
    for (int i = 0; i < columns; ++i) {
        view.setColumnWidth(i, ResultTable::kFitWidth);
        ProgressForm->advance(1);
    }
    view.endUpdate();
}

namespace {

// Whether the text is written in place of a workbook that failed so: a cancel stops the save,
// not just its first route, and a server failing in a call or a lack of memory ends it too.
bool textTakesOver(FailureKind kind) {
    return kind != FailureKind::Cancelled && kind != FailureKind::ServerFault &&
           kind != FailureKind::OutOfMemory;
}

// A save that ran out of memory: whatever was written so far has been removed.
Failure outOfMemorySaving(const std::string& path) {
    return {FailureKind::OutOfMemory, saveFailedMessage(path, Failure::ofErrno(ENOMEM)), path};
}

}  // namespace

std::string_view unwrittenSuffixOf(std::string_view path) {
    static constexpr std::string_view kSuffixes[] = {
        ".ods", ".odt",  ".pdf",  ".json", ".html",    ".htm",
        ".doc", ".docx", ".xlsm", ".xlsb", ".numbers", ".xml",
    };
    for (const std::string_view suffix : kSuffixes)
        if (office::hasSuffix(path, suffix)) return path.substr(path.size() - suffix.size());
    return {};
}

Outcome OSTREL::SaveTable(ResultTable& view, const std::string& path, ProgressSink* progress) {
    const SheetTable sheet{{}, &view};
    return SaveSheets(std::span<const SheetTable>(&sheet, 1), path, progress);
}

Outcome OSTREL::SaveSheets(std::span<const SheetTable> sheets, const std::string& path,
                           ProgressSink* progress) {
    savedAsText_ = false;
    const bool several = sheets.size() > 1;
    // A name that says text is given text: a workbook under it would be opened as text and
    // read as garbage. Text holds one table.
    if (several && (isTextName(path) || isCsvName(path))) {
        lastSaved_ = isCsvName(path) ? SavedForm::Csv : SavedForm::Text;
        return Failure{FailureKind::SaveRefused,
                       "Cannot save " + std::to_string(sheets.size()) + " sheets as " +
                           nameForMessage(path) +
                           ": text holds one table. Save them as an Excel Workbook (*.xlsx) "
                           "or an Excel 97 workbook (*.xls).",
                       path};
    }
    if (!sheets.empty() && sheets[0].table) {
        const ResultTable& view = *sheets[0].table;
        if (isTextName(path)) {
            lastSaved_ = SavedForm::Text;
            return writeText(view, path, progress, writeTabText);
        }
        if (isCsvName(path)) {
            lastSaved_ = SavedForm::Csv;
            return writeText(view, path, progress, writeCsv);
        }
    }
    lastSaved_ = SavedForm::Workbook;
    Outcome workbook = saveWorkbook(sheets, path, progress);
    if (workbook || several || !textTakesOver(workbook.failure().kind)) return workbook;
    lastSaved_ = SavedForm::Text;
    Status saved = writeText(*sheets[0].table, path, progress, writeTabText);
    savedAsText_ = saved.ok();
    return {std::move(saved), std::move(workbook.notices)};
}

std::optional<WorkbookKind> OSTREL::WorkbookSavedAt(const std::string& path) {
    if (isTextName(path) || isCsvName(path)) return std::nullopt;
    return workbookKindOf(path);
}

Outcome OSTREL::SaveViaExcel(ResultTable& view, const std::string& path, ProgressSink* progress) {
    const SheetTable sheet{{}, &view};
    return saveWorkbook(std::span<const SheetTable>(&sheet, 1), path, progress);
}

Outcome OSTREL::saveWorkbook(std::span<const SheetTable> sheets, const std::string& path,
                             ProgressSink* progress) {
    const CancelScope watch(cancel_);
    try {
        Outcome saved = workbook_.save(sheets, path, progressFor(progress));
        if (!saved) {
            // The server running out of memory is told as the writer's own shortage is.
            if (saved.failure().kind == FailureKind::OutOfMemory)
                return {outOfMemorySaving(path), std::move(saved.notices)};
            saved.failure().path = path;
        }
        return saved;
    } catch (const std::bad_alloc&) {
        return outOfMemorySaving(path);
    }
}

Status OSTREL::WriteTabText(ResultTable& view, const std::string& path, ProgressSink* progress) {
    return writeText(view, path, progress, writeTabText);
}

Status OSTREL::WriteCsv(ResultTable& view, const std::string& path, ProgressSink* progress) {
    return writeText(view, path, progress, writeCsv);
}

Status OSTREL::writeText(const ResultTable& view, const std::string& path, ProgressSink* progress,
                         TextWriter writer) {
    const CancelScope watch(cancel_);
    try {
        Status saved = writer(view, path, progressFor(progress));
        if (!saved) {
            Failure& failure = saved.failure();
            if (failure.kind != FailureKind::Cancelled)
                failure.text = saveFailedMessage(path, failure);
            failure.path = path;
        }
        return saved;
    } catch (const std::bad_alloc&) {
        return outOfMemorySaving(path);
    }
}

Status OSTREL::SortOrder(const ResultTable& view, int column, bool descending, RowOrder& order,
                         ProgressSink* progress) {
    const CancelScope watch(cancel_);
    try {
        std::optional<RowOrder> sorted =
            sortedOrder(view, column, descending, progressFor(progress));
        if (!sorted) return Failure::ofErrno(ECANCELED);
        order = std::move(*sorted);
        return {};
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, "Not enough memory to sort the table."};
    }
}

Status OSTREL::FindText(const ResultTable& view, const TextQuery& query, std::size_t start,
                        std::optional<FoundRow>& found, ProgressSink* progress) {
    const CancelScope watch(cancel_);
    try {
        found = findText(view, query, start, progressFor(progress));
        if (!found && cancel_.requested()) return Failure::ofErrno(ECANCELED);
        return {};
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, "Not enough memory to search the table."};
    }
}

}  // namespace nendaro
