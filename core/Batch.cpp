#include "core/Batch.h"

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/threads/HelperThread.h"

namespace nendaro {

namespace fs = std::filesystem;

namespace {

// The path as comparable text: absolute, with links, "." and ".." resolved as far as the
// path exists.
std::string comparable(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

// A regular file's device and inode, links followed; nullopt for anything else.
using Identity = std::pair<dev_t, ino_t>;
std::optional<Identity> identityOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<OutputFormat> outputFormatNamed(std::string_view name) {
    if (name == "xls") return OutputFormat::Xls;
    if (name == "xlsx") return OutputFormat::Xlsx;
    if (name == "txt") return OutputFormat::Text;
    if (name == "csv") return OutputFormat::Csv;
    return std::nullopt;
}

std::string_view suffixOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Xls:
            return ".xls";
        case OutputFormat::Xlsx:
            return ".xlsx";
        case OutputFormat::Text:
            return ".txt";
        case OutputFormat::Csv:
            return ".csv";
    }
    return ".xls";
}

bool sameExistingFile(const std::string& a, const std::string& b) {
    const std::optional<Identity> first = identityOf(a);
    return first && first == identityOf(b);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;  // also two links to one file
    return comparable(a) == comparable(b);
}

std::vector<BatchEntry> planBatch(const std::vector<std::string>& inputs, const std::string& folder,
                                  OutputFormat format) {
    std::vector<BatchEntry> entries;
    entries.reserve(inputs.size());
    std::unordered_map<std::string, std::size_t> taken;  // comparable output -> entry
    // Every input, by what it is: an output that is one of them would replace it however it
    // is named, and whichever comes first.
    std::map<Identity, const std::string*> inputFiles;
    for (const std::string& input : inputs)
        if (const std::optional<Identity> identity = identityOf(input))
            inputFiles.try_emplace(*identity, &input);
    for (const std::string& input : inputs) {
        BatchEntry& entry = entries.emplace_back();
        entry.input = input;
        const fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            entry.problem = "not a file name";
            continue;
        }
        fs::path output = fs::path(folder) / name.stem();
        output += suffixOf(format);
        entry.output = output.string();
        const auto [earlier, isNew] =
            taken.try_emplace(comparable(entry.output), entries.size() - 1);
        if (!isNew) {
            entry.problem = "its output " + entry.output + " is already that of " +
                            entries[earlier->second].input;
        } else if (sameFile(entry.input, entry.output)) {
            entry.problem = kReplacesItself;
        } else if (const std::optional<Identity> identity = identityOf(entry.output)) {
            if (const auto other = inputFiles.find(*identity); other != inputFiles.end())
                entry.problem = "its output " + entry.output + " would replace " + *other->second;
        }
    }
    return entries;
}

BatchCount runBatch(const std::vector<BatchEntry>& entries, const BatchSteps& steps) {
    BatchCount count;
    // The table being saved and the one being loaded, and the load's outcome; the loading
    // thread is declared after them, so that a load still running when an exception leaves
    // is waited for before they go.
    ResultTable tables[2];
    bool lastLoaded = false;
    std::exception_ptr loadError;
    HelperThread loading;
    const auto load = [&](std::size_t index, ResultTable& table) {
        const auto work = [&steps, &entries, index, &table, &lastLoaded, &loadError] {
            try {
                lastLoaded = steps.load(entries[index], table);
            } catch (...) {
                loadError = std::current_exception();
            }
        };
        if (!loading.start(work, kWorkerStack)) work();  // no thread to be had: loaded here
    };

    const std::size_t n = entries.size();
    std::size_t reported = 0;  // entries before this one have been saved or reported skipped
    const auto convertibleFrom = [&](std::size_t from) {
        while (from < n && !entries[from].problem.empty()) ++from;
        return from;
    };
    const auto reportSkippedUpTo = [&](std::size_t end) {
        for (; reported < end; ++reported) {
            if (entries[reported].problem.empty()) continue;
            ++count.failed;
            if (steps.skipped) steps.skipped(entries[reported]);
        }
    };

    int slot = 0;
    std::size_t current = convertibleFrom(0);
    if (current < n) load(current, tables[slot]);
    while (current < n) {
        reportSkippedUpTo(current);
        loading.join();
        if (loadError) std::rethrow_exception(std::exchange(loadError, nullptr));
        const bool loaded = lastLoaded;
        const std::size_t following = convertibleFrom(current + 1);
        // The next input is read during this save unless it is the very file being written.
        const bool overlap =
            following < n && !sameFile(entries[following].input, entries[current].output);
        if (overlap) load(following, tables[1 - slot]);

        bool converted = false;
        if (loaded) {
            if (steps.saving) steps.saving(current, entries[current]);
            converted = steps.save(entries[current], tables[slot]);
        }
        ++(converted ? count.converted : count.failed);
        reported = current + 1;

        if (following < n && !overlap) load(following, tables[1 - slot]);
        slot = 1 - slot;
        current = following;
    }
    reportSkippedUpTo(n);
    return count;
}

BatchCount runBatchInParallel(const std::vector<BatchEntry>& entries,
                              const std::array<BatchSteps, 2>& workers) {
    const std::size_t n = entries.size();
    // Which earlier entry, if any, writes each input: that one must be saved before it is read.
    std::vector<std::size_t> writtenBy(n, n);
    {
        std::unordered_map<std::string, std::size_t> outputs;  // comparable output -> entry
        for (std::size_t i = 0; i < n; ++i) {
            if (!entries[i].problem.empty()) continue;
            if (const auto found = outputs.find(comparable(entries[i].input));
                found != outputs.end())
                writtenBy[i] = found->second;
            outputs.try_emplace(comparable(entries[i].output), i);
        }
    }

    std::mutex mutex;
    std::condition_variable saved;
    std::vector<bool> done(n, false);
    std::size_t next = 0;
    BatchCount count;
    std::exception_ptr error;

    const auto work = [&](const BatchSteps& steps) {
        ResultTable table;  // this thread's, reused from file to file
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                for (; next < n && !entries[next].problem.empty(); ++next) {
                    ++count.failed;
                    if (steps.skipped) steps.skipped(entries[next]);
                }
                if (next == n || error) return;
                i = next++;
                saved.wait(lock, [&] { return writtenBy[i] == n || done[writtenBy[i]] || error; });
                if (error) return;
            }
            bool converted = false;
            try {
                if (steps.load(entries[i], table)) {
                    if (steps.saving) steps.saving(i, entries[i]);
                    converted = steps.save(entries[i], table);
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                saved.notify_all();
                return;
            }
            const std::lock_guard lock(mutex);
            ++(converted ? count.converted : count.failed);
            done[i] = true;
            saved.notify_all();
        }
    };

    HelperThread second;
    // Without a second thread, the first converts every file.
    second.start([&] { work(workers[1]); }, kWorkerStack);
    work(workers[0]);
    second.join();
    if (error) std::rethrow_exception(error);
    return count;
}

}  // namespace nendaro
