// nendaro-convert: the window's Open and Save As, for batch use.
//
//   nendaro-convert [--text] [--xml | --record NAME | --records] [--numbers] INPUT OUTPUT
//   nendaro-convert [...] [--format xls|xlsx|txt] -o DIR INPUT...
//   nendaro-convert [...] --combine OUTPUT INPUT...
//   nendaro-convert --list-records INPUT
//
// Loads INPUT as File > Open does (columns fitted, as Auto Width is on by default) and saves
// OUTPUT as File > Save As does: an .xlsx workbook when its name ends in .xlsx, text when in
// .txt, .tsv or .tab, else an .xls one; --text always writes tab-separated text, --xml reads
// INPUT as Edit > Read as XML does, --record and --records as Edit > Read Records does,
// --numbers stores numbers as Edit > Store Numbers as Numbers does.
// Messages the window would show in a box go to standard error behind their caption. With
// -o, every INPUT goes into DIR under its base name; one spreadsheet server serves the run.
// With --combine, the tables of every INPUT make one, saved at OUTPUT.

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Batch.h"
#include "core/Kernel.h"
#include "core/RecordTable.h"
#include "core/TabTextWriter.h"
#include "generated/NendaroVersion.h"
#include "platform/files/ReplacingFile.h"
#include "platform/servers/DefaultServers.h"
#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

namespace {

// A file's name or path as messages show it: control characters (a newline included) and
// bytes that are not UTF-8 escaped, as any bytes from a file are.
std::string shown(std::string_view name) {
    return nendaro::text::escapeForMessage(name);
}

// Text for the terminal: what no message should send it raw is escaped, line by line, so that
// a message of two lines keeps them.
std::string forTerminal(std::string_view text) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out += shown(text.substr(at, end - at));
        if (end == text.size()) return out;
        out += '\n';
        at = end + 1;
    }
}

constexpr const char* kUsage =
    "usage: nendaro-convert [--text] [--xml | --record NAME... | --records | --all-records]\n"
    "                       [--join SEP]\n"
    "                       [--numbers] INPUT OUTPUT\n"
    "       nendaro-convert [...] [--format xls|xlsx|csv|txt] -o DIR INPUT...\n"
    "       nendaro-convert [...] --combine OUTPUT INPUT...\n"
    "       nendaro-convert --list-records INPUT\n";
constexpr const char* kHelp =
    "Converts simply structured XML files into spreadsheets: one column per element name\n"
    "that holds text, one row per record.\n"
    "\n"
    "The first form converts INPUT into OUTPUT. The second converts each INPUT into DIR\n"
    "under its base name with the format's suffix (data/orders.xml becomes DIR/orders.xls),\n"
    "creating DIR if needed; one spreadsheet server serves every workbook of the run, and\n"
    "the next file is read while the current one is written. The third reads every INPUT\n"
    "(by any reading) and saves their rows as one table at OUTPUT, in the order given: the\n"
    "columns united by name in the order they first appear, and a first column \"file\" with\n"
    "the name of the file each row came from; a file that cannot be read or gives no values\n"
    "is named on its line and left out, and the status is then 1.\n"
    "\n"
    "OUTPUT ending in .xlsx gets an Excel Workbook (.xlsx), one ending in .csv CSV (commas,\n"
    "quoted fields, CR LF line ends, UTF-8 behind a byte-order mark), one ending in .txt,\n"
    ".tsv or .tab tab-separated text, any other an Excel 97 workbook (.xls); no office\n"
    "program is needed. OUTPUT ending in the suffix of a format it does not write (.ods,\n"
    ".odt, .pdf, .json, .html, .htm, .doc, .docx, .xlsm, .xlsb, .numbers, .xml) is\n"
    "refused (status 2).\n"
    "\n"
    "  -o DIR         convert every INPUT into the folder DIR\n"
    "  --combine OUT  save the tables of every INPUT as one table at OUT\n"
    "  --format FMT   with -o: xls (default) or xlsx for workbooks, csv for CSV, txt for\n"
    "                 tab-separated text\n"
    "  --text         write tab-separated text with CR LF line ends instead of a workbook\n"
    "                 (with -o, under the format's suffix): the file's own bytes, or with\n"
    "                 --xml UTF-8 without a byte-order mark\n"
    "  --xml          read the input as standard XML: references decoded, attributes as\n"
    "                 fields, blank indentation ignored; malformed XML is an error\n"
    "  --record NAME  read the input as records (as --xml parses it): one row per element\n"
    "                 NAME (as written, prefix included: cac:InvoiceLine) or at the path\n"
    "                 NAME from the root (/rss/channel/item), every value inside it in a\n"
    "                 column of its path, the values of the elements holding it copied in\n"
    "  --records      the same, the record guessed (--list-records shows the guess)\n"
    "                 --record given more than once reads a sheet of the workbook OUTPUT\n"
    "                 for each NAME, in the order given: a kind's elements are its own\n"
    "                 sheet's, and a record inside another's gets that one's row in a first\n"
    "                 column (\"testsuite row\"); sheets are named after the records\n"
    "  --all-records  a sheet for every kind of record the file lists: of the kinds\n"
    "                 --list-records shows, those that are records, not fields that repeat\n"
    "                 inside them\n"
    "  --join SEP     with --record(s): what joins the values of one path in one record\n"
    "                 (default \"; \"; no tab, CR or LF)\n"
    "  --list-records list the elements that repeat in INPUT, each with its count and its\n"
    "                 number of distinct fields, the guess of --records marked with *\n"
    "  --numbers      store numbers and dates in workbooks as numbers and dates, each\n"
    "                 formatted to show exactly the file's text (see below)\n"
    "  --version      print the version\n"
    "  --help         show this help\n"
    "\n"
    "Without --numbers every workbook cell is text, as the file writes it. With it, a data\n"
    "cell becomes a number only when its format shows the same text: an optional -, no\n"
    "leading zero (0 alone before the point), an optional . and digits, at most 15\n"
    "significant digits (1.50 gets the format 0.00); YYYY-MM-DD and YYYY-MM-DDThh:mm:ss\n"
    "from 1900-03-01 to 9999-12-31 become dates. Everything else stays text: 0123, 1e5,\n"
    "+5, 1,000, 1/2, -0, 50%, TRUE, blanks around a value, longer numbers, other dates.\n"
    "So sums and sorting work and no value changes. The header row stays text, and\n"
    "--text output is the same either way.\n"
    "\n"
    "Messages go to standard error behind their caption; with -o each is preceded by the\n"
    "input it concerns, one line per failed file, and a summary line (\"38 converted,\n"
    "2 failed\") ends the run on standard output. Progress shows when standard error is a\n"
    "terminal, behind the file and the phase (reading, fitting the columns, writing).\n"
    "Names of files show control characters as \\xHH.\n"
    "\n"
    "Values a reading's rules lose are told in a warning, the status still 0: the default\n"
    "reading counts values replaced in a row, records run together where an empty-element\n"
    "tag, comment, CDATA section, processing instruction or unclosed tag kept one open, and\n"
    "elements unclosed at the end; --xml counts values replaced; --records keeps them all.\n"
    "\n"
    "INPUT may be a pipe that a program writes; with -o, one with nothing to read is\n"
    "refused on its line.\n"
    "\n"
    "With --record or --records, values of other kinds of records than the one read are left\n"
    "out of the table, and their count is told (\"Note: ...\"); --list-records shows the\n"
    "kinds.\n"
    "\n"
    "Exit status: 0 when every output was saved as asked; 1 when an input cannot be opened\n"
    "or read, is not a text file (a NUL byte in its first MiB, without a UTF-16 or UTF-32\n"
    "mark or declaration), yields no values (\"no values were found in INPUT\") or no\n"
    "record (\"no element NAME in INPUT\"), has more columns than\n"
    "the workbook's sheet holds (reading stops there), or its output cannot be written or\n"
    "would replace an input, or Ctrl+C interrupted the run (the work stops and writes\n"
    "nothing); 2 for wrong usage or an OUTPUT of a format not written; 3 when a workbook\n"
    "could not be saved and its output holds tab-separated text instead (with -o: when no\n"
    "file failed and at least one was so saved).\n";

// How inputs are read: one flag per way of reading, passed through to every load.
struct LoadOptions {
    nendaro::Reading reading = nendaro::Reading::Tags;  // --xml, --record, --records
    std::string record;                                 // --record NAME
    std::vector<std::string> records;                   // every --record NAME, in order
    bool allRecords = false;                            // --all-records
    std::string separator = "; ";                       // --join SEP
    // With -o: a pipe with nothing to read is refused on its line, not waited for.
    bool streamsMustBeReady = false;
};

// Standard error, shared by the messages of both threads of a run and the progress line.
class Terminal {
public:
    explicit Terminal(bool interactive) : interactive_(interactive) {}
    bool interactive() const noexcept { return interactive_; }

    // Writes a whole line, clearing the progress line first.
    void line(std::string_view raw) {
        const std::string text = forTerminal(raw);
        const std::lock_guard lock(mutex_);
        clearStatus();
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }
    // Replaces the progress line with text.
    void status(std::string_view raw) {
        const std::string text = shown(raw);
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "\r%.*s", static_cast<int>(text.size()), text.data());
        if (text.size() < statusLength_)
            std::fprintf(stderr, "%*s", static_cast<int>(statusLength_ - text.size()), "");
        std::fflush(stderr);
        statusLength_ = std::max(statusLength_, text.size());
    }
    // Removes the progress line.
    void clear() {
        const std::lock_guard lock(mutex_);
        clearStatus();
    }

private:
    void clearStatus() {
        if (statusLength_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(statusLength_), "");
        statusLength_ = 0;
    }

    std::mutex mutex_;
    bool interactive_;
    std::size_t statusLength_ = 0;
};

// Messages as lines on standard error, behind the name of the input they concern, if any.
class StderrMessages {
public:
    explicit StderrMessages(Terminal& terminal) : terminal_(terminal) {}
    void show(std::string_view caption, std::string_view text) {
        if (!holding_) {
            terminal_.line(prefix_ + std::string(caption) + ": " + std::string(text));
            return;
        }
        // One line for all a file's messages: a reason on a line of its own, and the next
        // message, follow after a blank.
        if (held_.empty())
            held_ = prefix_;
        else
            held_ += ' ';
        held_.append(caption).append(": ");
        for (const char c : text) held_ += c == '\n' ? ' ' : c;
    }
    // Names the input that following messages concern ("" for none).
    void setInput(const std::string& input) { prefix_ = input.empty() ? "" : shown(input) + ": "; }
    // Holds the messages that follow until release(), which prints them as one line.
    void hold() { holding_ = true; }
    void release() {
        holding_ = false;
        if (!held_.empty()) terminal_.line(held_);
        held_.clear();
    }

private:
    Terminal& terminal_;
    std::string prefix_;
    bool holding_ = false;
    std::string held_;
};

// A percentage on the terminal behind a label and the phase of the work ("orders.xml:
// reading 40%"), shown only once an operation has run for a while. Each phase counts from 0.
class TerminalProgress final : public nendaro::ProgressSink {
public:
    TerminalProgress(Terminal& terminal, std::chrono::milliseconds quietPeriod)
        : terminal_(terminal), quietPeriod_(quietPeriod) {}
    void setLabel(std::string label) { label_ = std::move(label); }
    void setPhase(std::string phase) { phase_ = std::move(phase); }

    void start(std::int64_t maximum) override {
        maximum_ = maximum > 0 ? maximum : 1;
        position_ = 0;
        started_ = Clock::now();
        if (quietPeriod_.count() == 0) draw(started_);
    }
    void advance(std::int64_t steps) override {
        position_ += steps;
        const auto now = Clock::now();
        if (now - started_ < quietPeriod_ || now - lastDrawn_ < kRedrawInterval) return;
        draw(now);
    }
    void finish() override {
        // In a run the line stays for the next file; alone, it goes.
        if (quietPeriod_.count() != 0) terminal_.clear();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

    void draw(Clock::time_point now) {
        lastDrawn_ = now;
        const auto percent = std::min<std::int64_t>(100, position_ * 100 / maximum_);
        char number[8];
        std::snprintf(number, sizeof number, " %3d%%", static_cast<int>(percent));
        terminal_.status(label_ + (phase_.empty() ? "" : ": " + phase_) + number);
    }

    Terminal& terminal_;
    std::chrono::milliseconds quietPeriod_;
    std::string label_ = "Processing...";
    std::string phase_;
    std::int64_t maximum_ = 1;
    std::int64_t position_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
};

// What SIGINT did before Ctrl+C was made to cancel the work.
struct sigaction gInterruptBefore {};

extern "C" void cancelOnInterrupt(int) {
    // The load or save under way stops at its next block, removes what it wrote and the run
    // ends with status 1; a second Ctrl+C ends the process at once, as it did before.
    nendaro::CancelFlag::requestEverywhere();
    sigaction(SIGINT, &gInterruptBefore, nullptr);
}

// Makes Ctrl+C cancel the work, unless SIGINT is ignored (a background job keeps it so).
void cancelOnCtrlC() {
    struct sigaction before {};
    if (sigaction(SIGINT, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
    gInterruptBefore = before;
    struct sigaction action {};
    action.sa_handler = cancelOnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// What a message is about: memory running out and a cancel are told naming it.
enum class Operation { Load, Save };

// The one place nendaro-convert tells the user of what an operation returned: each notice,
// then the failure, on a line behind the caption the window's box would have. Failures that
// end the work are errors: the spreadsheet server's, memory running out, and a cancel (told
// once in a run, however many files it stopped).
void tell(StderrMessages& messages, const nendaro::Failure& failure, Operation operation) {
    using nendaro::FailureKind;
    const bool load = operation == Operation::Load;
    switch (failure.kind) {
        case FailureKind::Cancelled: {
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                messages.show("Error",
                              load ? "interrupted while loading " + shown(failure.path)
                                   : "interrupted; " + shown(failure.path) + " was not saved");
            return;
        }
        case FailureKind::OutOfMemory:
            // Whatever was written so far has been removed; the file is as it was.
            messages.show("Error", std::string("not enough memory to ") +
                                       (load ? "load " : "save ") + shown(failure.path));
            return;
        case FailureKind::ServerFault:
            messages.show("Error", failure.text);
            return;
        case FailureKind::Losses:
            messages.show(nendaro::captionOf(failure.kind),
                          failure.text + " --records reads a row per record, with every value.");
            return;
        case FailureKind::LeftOut:
            messages.show(nendaro::captionOf(failure.kind),
                          failure.text + " nendaro-convert --list-records " + shown(failure.path) +
                              " lists the kinds.");
            return;
        default:
            messages.show(nendaro::captionOf(failure.kind), failure.text);
    }
}

void tell(StderrMessages& messages, const nendaro::Outcome& outcome, Operation operation) {
    for (const nendaro::Failure& notice : outcome.notices) tell(messages, notice, operation);
    if (!outcome) tell(messages, outcome.failure(), operation);
}

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Loads path into table as File > Open does, Auto Width on, for a workbook of the kind given
// (none: text). False, after saying why, when the file cannot be read, is not text (a NUL byte
// at its start), has more columns than the workbook's sheet holds, or yields no columns: a
// file without a single value is named as such.
// Its progress, when shown, is told in two phases: reading, fitting the columns.
bool loadInput(nendaro::OSTREL& converter, StderrMessages& messages, nendaro::ResultTable& table,
               const std::string& path, const LoadOptions& options,
               std::optional<nendaro::WorkbookKind> workbook, TerminalProgress* progress) {
    nendaro::LoadOptions load;
    load.reading = options.reading;
    load.record = options.record;
    load.separator = options.separator;
    load.workbook = workbook;
    load.refuseNonText = true;
    if (options.streamsMustBeReady) load.streams = nendaro::TextInput::StreamWait::Never;
    if (progress) progress->setPhase("reading");
    const nendaro::Outcome loaded = converter.LoadFile(table, path, load);
    tell(messages, loaded, Operation::Load);
    if (!loaded) return false;
    if (progress) progress->setPhase("fitting the columns");
    converter.AutoFitColumns(table);
    if (table.columnCount() == 0) {
        messages.show("Error", "no values were found in " + shown(path));
        return false;
    }
    return true;
}

// What follows the suffix of an OUTPUT refused.
constexpr const char* kFormatsWritten =
    " is not a format nendaro-convert writes; it writes .xls and .xlsx workbooks, .csv, and "
    "tab-separated .txt, .tsv or .tab";

// The exit status of a workbook saved as tab-separated text instead: the file holds the
// table, but not in the format asked for.
constexpr int kSavedAsText = 3;

// How a save ended.
enum class Saved { No, AsAsked, AsText };

// Saves table at path: as text, or as File > Save As does. No, after saying why, when
// nothing could be written.
Saved saveOutput(nendaro::OSTREL& converter, StderrMessages& messages, nendaro::ResultTable& table,
                 const std::string& path, bool textOnly, TerminalProgress* progress) {
    if (progress) progress->setPhase("writing " + shown(fileName(path)));
    const nendaro::Outcome saved = textOnly ? nendaro::Outcome(converter.WriteTabText(table, path))
                                            : converter.SaveTable(table, path);
    tell(messages, saved, Operation::Save);
    if (!saved) return Saved::No;
    return !textOnly && converter.SavedAsText() ? Saved::AsText : Saved::AsAsked;
}

// The -o form: every input into folder.
int convertMany(const std::vector<std::string>& inputs, const std::string& folder,
                nendaro::OutputFormat format, bool textOnly, bool numbers,
                const LoadOptions& options, Terminal& terminal) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        terminal.line("nendaro-convert: cannot use the folder " + shown(folder) + ": " +
                      (ec ? ec.message() : "not a folder"));
        return 1;
    }
    // Text and CSV are written by either thread, without a workbook's column limit.
    const bool asText =
        textOnly || format == nendaro::OutputFormat::Text || format == nendaro::OutputFormat::Csv;
    const std::vector<nendaro::BatchEntry> entries = nendaro::planBatch(inputs, folder, format);

    // A converter with its messages (behind the name of its input) and, if shown, its progress
    // on the terminal (behind the file's number and name).
    struct Converter {
        Converter(Terminal& terminal, bool shown, bool numbers) : messages(terminal) {
            std::unique_ptr<nendaro::ProgressSink> sink;
            if (shown && terminal.interactive()) {
                auto terminalProgress =
                    std::make_unique<TerminalProgress>(terminal, std::chrono::milliseconds(0));
                progress = terminalProgress.get();
                sink = std::move(terminalProgress);
            }
            converter = std::make_unique<nendaro::OSTREL>(std::move(sink));
            converter->StoreNumbers(numbers);
        }
        StderrMessages messages;
        TerminalProgress* progress = nullptr;
        std::unique_ptr<nendaro::OSTREL> converter;
    };
    // "[ 3/50] orders.xml": the file's number and name, as progress shows them.
    const auto label = [&](const nendaro::BatchEntry& entry) {
        const std::string total = std::to_string(entries.size());
        std::string number = std::to_string(&entry - entries.data() + 1);
        number.insert(0, total.size() - number.size(), ' ');
        return "[" + number + "/" + total + "] " + shown(fileName(entry.input));
    };
    std::atomic<std::size_t> savedAsText{0};  // workbooks written as text instead
    // Steps that load with one converter and save with another (or the same).
    const auto stepsFor = [&](Converter& loading, Converter& saving) {
        nendaro::BatchSteps steps;
        steps.load = [&](const nendaro::BatchEntry& entry, nendaro::ResultTable& table) {
            loading.messages.setInput(entry.input);
            if (loading.progress) loading.progress->setLabel(label(entry));
            return loadInput(*loading.converter, loading.messages, table, entry.input, options,
                             asText ? std::nullopt : nendaro::OSTREL::WorkbookSavedAt(entry.output),
                             loading.progress);
        };
        steps.save = [&](const nendaro::BatchEntry& entry, nendaro::ResultTable& table) {
            saving.messages.setInput(entry.input);
            saving.messages.hold();
            const Saved saved = saveOutput(*saving.converter, saving.messages, table, entry.output,
                                           textOnly, saving.progress);
            saving.messages.release();
            if (saved == Saved::AsText) ++savedAsText;
            return saved != Saved::No;
        };
        steps.saving = [&](std::size_t, const nendaro::BatchEntry& entry) {
            if (saving.progress) saving.progress->setLabel(label(entry));
        };
        steps.skipped = [&](const nendaro::BatchEntry& entry) {
            // The problem names files too, and is one line.
            terminal.line(shown(entry.input) + ": Warning: " + shown(entry.problem));
        };
        return steps;
    };
    // Text is written by either thread: each converts whole files. A workbook is built by the
    // one spreadsheet server, which serves one thread (first): the other loads the next file
    // meanwhile, without showing its progress.
    Converter first(terminal, true, numbers), second(terminal, asText, numbers);
    first.converter->KeepServer();
    // The folder is synced once, after the last save, rather than once a file.
    std::optional<nendaro::ReplacingFile::FolderSyncs> syncs(std::in_place);
    const nendaro::BatchCount count =
        asText ? nendaro::runBatchInParallel(entries,
                                             {stepsFor(first, first), stepsFor(second, second)})
               : nendaro::runBatch(entries, stepsFor(second, first));
    syncs.reset();
    if (const nendaro::Status released = first.converter->ReleaseServer(); !released) {
        StderrMessages run(terminal);  // of no input
        tell(run, released.failure(), Operation::Save);
        return 1;
    }
    terminal.clear();
    std::printf("%zu converted, %zu failed\n", count.converted, count.failed);
    return count.failed != 0 ? 1 : savedAsText != 0 ? kSavedAsText : 0;
}

// Several kinds of records (every --record, or --all-records: the kinds the file lists) read
// from input into a sheet each of the workbook output.
int convertToSheets(nendaro::OSTREL& converter, StderrMessages& messages, const std::string& input,
                    const std::string& output, const LoadOptions& options,
                    TerminalProgress* progress) {
    std::vector<std::string> records = options.records;
    if (options.allRecords) {
        std::vector<nendaro::RecordKind> kinds;
        const nendaro::Outcome listed = converter.ListRecords(input, kinds);
        tell(messages, listed, Operation::Load);
        if (!listed) return 1;
        for (const nendaro::RecordKind& kind : kinds)
            if (kind.listed) records.push_back(kind.path);
        if (records.empty()) {
            messages.show("Error", "no records were found in " + shown(input));
            return 1;
        }
    }
    std::vector<std::unique_ptr<nendaro::ResultTable>> tables;
    std::vector<nendaro::ResultTable*> views;
    for (std::size_t i = 0; i < records.size(); ++i) {
        tables.push_back(std::make_unique<nendaro::ResultTable>());
        views.push_back(tables.back().get());
    }
    nendaro::LoadOptions load;
    load.separator = options.separator;
    load.workbook = nendaro::OSTREL::WorkbookSavedAt(output);
    load.refuseNonText = true;
    if (progress) progress->setPhase("reading");
    std::vector<std::string> names;
    const nendaro::Outcome loaded = converter.LoadRecordTables(views, input, records, load, names);
    tell(messages, loaded, Operation::Load);
    if (!loaded) return 1;
    if (progress) progress->setPhase("fitting the columns");
    std::vector<nendaro::SheetTable> sheets;
    for (std::size_t i = 0; i < views.size(); ++i) {
        converter.AutoFitColumns(*views[i]);
        sheets.push_back({names[i], views[i]});
    }
    if (progress) progress->setPhase("writing " + shown(fileName(output)));
    const nendaro::Outcome saved = converter.SaveSheets(sheets, output);
    tell(messages, saved, Operation::Save);
    return saved ? 0 : 1;
}

// The converter of a run with one output, its progress on the terminal (when standard error
// is one) behind label, after a quiet while.
struct OneConverter {
    OneConverter(Terminal& terminal, const std::string& label, bool numbers)
        : converter(makeProgress(terminal, label)) {
        converter.StoreNumbers(numbers);
    }
    std::unique_ptr<nendaro::ProgressSink> makeProgress(Terminal& terminal,
                                                        const std::string& label) {
        if (!terminal.interactive()) return std::make_unique<nendaro::SilentProgress>();
        auto shownProgress =
            std::make_unique<TerminalProgress>(terminal, std::chrono::milliseconds(700));
        progress = shownProgress.get();
        progress->setLabel(label);
        return shownProgress;
    }
    TerminalProgress* progress = nullptr;  // set before converter is made, from its sink
    nendaro::OSTREL converter;
};

// --combine: the tables of every input as one, saved at output. Status 1 when an input was
// left out (it is named on its line) or nothing could be combined or saved.
int combineInputs(const std::vector<std::string>& inputs, const std::string& output, bool textOnly,
                  bool numbers, const LoadOptions& options, Terminal& terminal) {
    for (const std::string& input : inputs)
        if (nendaro::sameExistingFile(input, output)) {
            terminal.line(input + ": Warning: " + std::string(nendaro::kReplacesItself));
            return 1;
        }
    StderrMessages messages(terminal);
    OneConverter one(terminal, std::to_string(inputs.size()) + " files", numbers);
    nendaro::OSTREL& converter = one.converter;
    TerminalProgress* const shownProgress = one.progress;
    nendaro::LoadOptions load;
    load.reading = options.reading;
    load.record = options.record;
    load.separator = options.separator;
    load.refuseNonText = true;
    if (shownProgress) shownProgress->setPhase("reading");
    nendaro::ResultTable table;
    nendaro::OSTREL::CombinedCount count;
    const nendaro::Outcome combined = converter.LoadCombined(table, inputs, load, count);
    tell(messages, combined, Operation::Load);
    if (!combined) return 1;
    if (shownProgress) shownProgress->setPhase("fitting the columns");
    converter.AutoFitColumns(table);
    switch (saveOutput(converter, messages, table, output, textOnly, shownProgress)) {
        case Saved::AsAsked:
            return count.failed > 0 ? 1 : 0;
        case Saved::AsText:
            return count.failed > 0 ? 1 : kSavedAsText;
        case Saved::No:
            break;
    }
    return 1;
}

// --list-records: the kinds of records in path, one line each on standard output.
int listRecords(const std::string& path, Terminal& terminal) {
    StderrMessages messages(terminal);
    nendaro::OSTREL converter(nullptr);
    std::vector<nendaro::RecordKind> kinds;
    const nendaro::Outcome listed = converter.ListRecords(path, kinds);
    tell(messages, listed, Operation::Load);
    if (!listed) return 1;
    if (kinds.empty()) {
        messages.show("Error", "no elements were found in " + shown(path));
        return 1;
    }
    std::printf("  %9s %7s  %s\n", "elements", "fields", "path");
    bool repeats = false;
    for (const nendaro::RecordKind& kind : kinds) {
        repeats |= kind.count > 1;
        std::printf("%c %9zu %7zu  %s\n", kind.guessed ? '*' : ' ', kind.count, kind.fields,
                    shown(kind.path).c_str());
    }
    std::printf(repeats ? "* the record --records reads\n"
                        : "* nothing repeats: --records reads the root element as one record\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Under a limit on address space (ulimit -v), glibc cannot reserve the 64 MB a thread's
    // own heap takes, and tries again, mapping and unmapping, at every allocation of the
    // thread: a save that takes seconds crawls for many minutes. One heap for every thread
    // spares that.
    if (rlimit limit{}; getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
    nendaro::registerDefaultServers();
    // Ctrl+C or a kill during a save must not leave a partial file beside the output.
    nendaro::ReplacingFile::removeTemporariesOnSignals();
    // Ctrl+C cancels the work, which then ends with status 1 and leaves no file behind.
    cancelOnCtrlC();

    bool textOnly = false;
    bool numbers = false;
    bool listing = false;
    std::vector<std::string> readings;  // the options that choose one
    bool optionsDone = false;
    LoadOptions options;
    std::optional<std::string> folder;
    std::optional<std::string> combineInto;
    std::optional<nendaro::OutputFormat> format;
    std::vector<std::string> paths;
    const auto usageError = [](const std::string& what) {
        std::fprintf(stderr, "nendaro-convert: %s\n%s", what.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            paths.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("nendaro-convert " NENDARO_VERSION);
            return 0;
        } else if (arg == "--text") {
            textOnly = true;
        } else if (arg == "--xml") {
            options.reading = nendaro::Reading::Xml;
            readings.emplace_back(arg);
        } else if (arg == "--records") {
            options.reading = nendaro::Reading::Records;
            options.record.clear();
            readings.emplace_back(arg);
        } else if (arg == "--all-records") {
            options.reading = nendaro::Reading::Records;
            options.allRecords = true;
            readings.emplace_back(arg);
        } else if (arg == "--list-records") {
            listing = true;
        } else if (arg == "--numbers") {
            numbers = true;
        } else if (arg == "-o" || arg == "--format" || arg == "--record" || arg == "--join" ||
                   arg == "--combine") {
            if (i + 1 == argc) return usageError(std::string(arg) + " needs a value");
            const std::string value = argv[++i];
            if (arg == "-o") {
                folder = value;
            } else if (arg == "--combine") {
                combineInto = value;
            } else if (arg == "--record") {
                if (nendaro::records::RecordSelector::parse(value).empty())
                    return usageError(
                        "--record needs an element's name (cac:InvoiceLine) or its "
                        "path from the root (/rss/channel/item), not " +
                        shown(value));
                options.reading = nendaro::Reading::Records;
                options.record = value;
                options.records.push_back(value);
                // Several --record options are one reading: a sheet for each.
                if (options.records.size() == 1) readings.emplace_back(arg);
            } else if (arg == "--join") {
                if (value.find_first_of("\t\r\n") != std::string::npos)
                    return usageError("--join: a separator may not hold a tab, CR or LF");
                options.separator = value;
            } else if (!(format = nendaro::outputFormatNamed(value))) {
                return usageError("unknown format " + value + " (xls, xlsx, csv or txt)");
            }
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }

    if (readings.size() > 1)
        return usageError(readings[0] + " and " + readings[1] + " are two readings; choose one");
    Terminal terminal(isatty(STDERR_FILENO) == 1);
    if (listing) {
        if (paths.size() != 1 || folder || format || combineInto || !readings.empty())
            return usageError("--list-records takes one INPUT and nothing else");
        return listRecords(paths[0], terminal);
    }
    const bool sheets = options.allRecords || options.records.size() > 1;
    if (sheets && (folder || combineInto))
        return usageError("several records, a sheet each, go with one INPUT and one OUTPUT");
    if (combineInto) {
        if (folder || format)
            return usageError("--combine writes one OUTPUT; -o and --format do not go with it");
        if (paths.empty()) return usageError("--combine needs at least one INPUT");
        if (const std::string_view suffix = nendaro::unwrittenSuffixOf(*combineInto);
            !suffix.empty()) {
            terminal.line("nendaro-convert: cannot write " + shown(*combineInto) + ": " +
                          std::string(suffix) + kFormatsWritten);
            return 2;
        }
        return combineInputs(paths, *combineInto, textOnly, numbers, options, terminal);
    }
    if (folder) {
        if (paths.empty()) return usageError("no INPUT to convert");
        options.streamsMustBeReady = true;
        return convertMany(paths, *folder, format.value_or(nendaro::OutputFormat::Xls), textOnly,
                           numbers, options, terminal);
    }
    if (format) return usageError("--format goes with -o DIR");
    if (paths.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // An output that is the input itself, by whatever name, is refused as a run refuses it.
    if (nendaro::sameExistingFile(paths[0], paths[1])) {
        terminal.line(paths[0] + ": Warning: " + std::string(nendaro::kReplacesItself));
        return 1;
    }
    // A name that says another program's format would get an .xls under it, which that
    // program would not open: it is refused before anything is read.
    if (const std::string_view suffix = nendaro::unwrittenSuffixOf(paths[1]); !suffix.empty()) {
        terminal.line("nendaro-convert: cannot write " + shown(paths[1]) + ": " +
                      std::string(suffix) + kFormatsWritten);
        return 2;
    }
    StderrMessages messages(terminal);
    OneConverter one(terminal, shown(fileName(paths[0])), numbers);
    nendaro::OSTREL& converter = one.converter;
    TerminalProgress* const shownProgress = one.progress;
    if (sheets) {
        if (textOnly || !nendaro::OSTREL::WorkbookSavedAt(paths[1]))
            return usageError(
                "a text or CSV file holds one table: several records need an .xls or .xlsx "
                "OUTPUT, a sheet for each");
        return convertToSheets(converter, messages, paths[0], paths[1], options, shownProgress);
    }
    nendaro::ResultTable table;
    const std::optional<nendaro::WorkbookKind> workbook =
        textOnly ? std::nullopt : nendaro::OSTREL::WorkbookSavedAt(paths[1]);
    if (!loadInput(converter, messages, table, paths[0], options, workbook, shownProgress))
        return 1;
    switch (saveOutput(converter, messages, table, paths[1], textOnly, shownProgress)) {
        case Saved::AsAsked:
            return 0;
        case Saved::AsText:
            return kSavedAsText;
        case Saved::No:
            break;
    }
    return 1;
}
