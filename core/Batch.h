#pragma once
// Many files converted in one run, each into one folder under its own base name, on two
// threads: either the next file is loaded on a second thread while the current one is saved
// (saves that must stay on one thread, such as the spreadsheet server's), or two files are
// converted at once, each loaded and saved by its own thread (the text writer). Either way a run
// holds at most two tables at once.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ResultTable.h"

namespace nendaro {

// The kinds of file a run writes.
enum class OutputFormat { Xls, Xlsx, Text, Csv };

// The format called name ("xls", "xlsx", "txt" or "csv"), or nullopt.
std::optional<OutputFormat> outputFormatNamed(std::string_view name);
// The suffix of the format's files, dot included.
std::string_view suffixOf(OutputFormat format);

// One input of a run and where it goes.
struct BatchEntry {
    std::string input;
    std::string output;
    std::string problem;  // why the input is not converted at all; empty when it is
};

// Where each input goes: folder/NAME plus the format's suffix, NAME being the input's file
// name less its last suffix. An input whose output an earlier input already takes, or whose
// output is the input itself or another input of the run (through a link, say), gets a problem
// instead of being converted.
std::vector<BatchEntry> planBatch(const std::vector<std::string>& inputs, const std::string& folder,
                                  OutputFormat format);

// The problem of an input whose output would be the input itself.
inline constexpr std::string_view kReplacesItself = "its output would replace it";

// Whether two paths name the same file, whether or not it exists yet.
bool sameFile(const std::string& a, const std::string& b);

// Whether a and b, links followed, are one existing regular file (the same device and inode),
// whatever their names.
bool sameExistingFile(const std::string& a, const std::string& b);

// What a run does with each file. load and save report their own failures to the user and
// return false; exceptions end the run.
struct BatchSteps {
    // Fills table from entry.input; runs on the loading thread, one file at a time.
    std::function<bool(const BatchEntry& entry, ResultTable& table)> load;
    // Writes table to entry.output; runs on the thread that called runBatch.
    std::function<bool(const BatchEntry& entry, ResultTable& table)> save;
    // Told, on the calling thread, when the save of entry number index (from 0) begins.
    std::function<void(std::size_t index, const BatchEntry& entry)> saving;
    // Told, on the calling thread, of an entry that has a problem and is skipped.
    std::function<void(const BatchEntry& entry)> skipped;
};

// How a run went.
struct BatchCount {
    std::size_t converted = 0;
    std::size_t failed = 0;
};

// Loads and saves every entry in order. The load of the next entry overlaps the save of the
// current one, except where the next input is the file being saved: it is then loaded once
// that save is over.
BatchCount runBatch(const std::vector<BatchEntry>& entries, const BatchSteps& steps);

// Converts two entries at a time, in order of the entries: the calling thread and a second
// one each take the next entry, load it and save it, with their own steps (workers[0] on the
// calling thread), so their steps may share nothing. An entry whose input is the output of an
// earlier entry waits until that one is saved. skipped may be told on either thread, but never
// on two at once.
BatchCount runBatchInParallel(const std::vector<BatchEntry>& entries,
                              const std::array<BatchSteps, 2>& workers);

}  // namespace nendaro
