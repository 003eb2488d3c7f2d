#pragma once
// Helpers every test shares: temporary folders and files, recorded messages and progress, a
// plain picture of a result table that compares and prints well, the automation error a call
// raises, and the sample record file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Feedback.h"
#include "core/ReadingLosses.h"
#include "core/ResultTable.h"
#include "core/TextInput.h"
#include "platform/automation/Automation.h"
#include "platform/files/Failure.h"
#include "platform/files/FileCalls.h"

namespace nendaro {

inline void PrintTo(const ReadingLosses& l, std::ostream* out) {
    *out << "{replaced " << l.replaced << ", merged " << l.merged << ", left open " << l.leftOpen
         << ", markup " << l.markup << ", unclosed " << l.unclosed << "}";
}

}  // namespace nendaro

namespace nendaro::test {

// The reason a failed save of path gives in its message ("Unable to save the file: PATH
// (REASON)"), empty for success; a message of another form fails the test.
inline std::string reasonOf(const Status& status, const std::string& path) {
    if (status) return {};
    const std::string head = "Unable to save the file: " + path + " (";
    const std::string& text = status.failure().text;
    if (!text.starts_with(head) || !text.ends_with(")")) {
        ADD_FAILURE() << "not the message of a failed save: " << text;
        return text;
    }
    return text.substr(head.size(), text.size() - head.size() - 1);
}

// For ASSERT_TRUE(succeeded(...)): a failure shows its text.
inline testing::AssertionResult succeeded(const Status& status) {
    if (status) return testing::AssertionSuccess();
    return testing::AssertionFailure() << status.failure().text;
}

// The two-record sample file: columns book and tool, rows book1 tool1 and book2 tool2.
inline const std::string kSampleXml =
    "<root>\r\n\t<h1>\r\n\t\t<book>book1</book>\r\n\t\t<tool>tool1</tool>\r\n\t</h1>\r\n"
    "\t<h2>\r\n\t\t<book>book2</book>\r\n\t\t<tool>tool2</tool>\r\n\t</h2>\r\n</root>\r\n";

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Path of name inside the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes bytes to name and returns its path.
    std::string write(const std::string& name, std::string_view bytes) const;
    const std::filesystem::path& path() const { return path_; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// Sets TMPDIR for the life of the object, so that the temporaries of what a test runs can be
// looked for (or made to fail) in a folder of the test's own.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() { old_.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", old_.c_str(), 1); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

private:
    std::string old_;
};

// The whole contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the contents of a file with bytes.
void writeFile(const std::string& path, std::string_view bytes);

struct Message {
    std::string caption, text;
    MessageIcon icon;
    bool operator==(const Message&) const = default;
};

// Keeps what operations have the user told instead of showing it, each under the caption and
// with the icon of its kind, as the front ends show it.
class RecordedMessages {
public:
    // Keeps the notices of outcome, then its failure unless a cancel or memory running out
    // (which each front end words its own way); passes outcome on.
    Outcome told(Outcome outcome) {
        for (const Failure& notice : outcome.notices) keep(notice);
        if (!outcome && outcome.failure().kind != FailureKind::Cancelled &&
            outcome.failure().kind != FailureKind::OutOfMemory)
            keep(outcome.failure());
        return outcome;
    }
    // Keeps the notices of outcome alone: the failure of a save is its caller's to tell.
    Outcome noticed(Outcome outcome) {
        for (const Failure& notice : outcome.notices) keep(notice);
        return outcome;
    }
    std::vector<Message> list;

private:
    void keep(const Failure& failure) {
        list.push_back({std::string(captionOf(failure.kind)), failure.text, iconOf(failure.kind)});
    }
};

// Records the progress calls: maximum, position, and how often it was started and is open.
class RecordedProgress final : public ProgressSink {
public:
    void start(std::int64_t max) override {
        maximum = max;
        position = 0;
        ++starts;
        ++open;
    }
    void advance(std::int64_t steps) override {
        position += steps;
        if (std::this_thread::get_id() != owner) ++advancesElsewhere;
    }
    void finish() override { --open; }
    void rowsRead(std::uint64_t count) override { rows.push_back(count); }
    std::int64_t maximum = -1, position = 0;
    std::vector<std::uint64_t> rows;  // the rows read, as told before each advance
    int starts = 0;
    int open = 0;  // started and not yet finished
    // Advances made on a thread other than the one that made the sink: a window's progress
    // bar may only be moved from its own thread.
    int advancesElsewhere = 0;
    std::thread::id owner = std::this_thread::get_id();
};

// Puts calls in place of the file calls for the life of the scope, and the system's back
// however the scope is left (a failed assertion included), so that no later test meets them.
class ReplacedFileCalls {
public:
    explicit ReplacedFileCalls(const FileCalls& calls) { fileCalls() = calls; }
    ~ReplacedFileCalls() { fileCalls() = systemFileCalls(); }
    ReplacedFileCalls(const ReplacedFileCalls&) = delete;
    ReplacedFileCalls& operator=(const ReplacedFileCalls&) = delete;
};

// Waits until done() holds, for at most limit; whether it came to hold. A bound on waiting
// for another thread, so that a fault makes the test fail rather than hang.
template <class Done>
bool waitUntil(Done&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// Appends value to the last row of table as its next sub-item.
void appendSubItem(ResultTable& table, std::size_t row, std::string_view value);

// Fills table with columns and rows; each row lists its caption and then its sub-items, so a
// shorter list makes a short row.
void fillTable(ResultTable& table, const std::vector<std::string>& columns,
               const std::vector<std::vector<std::string>>& rows);

// A result table as plain values: captions, then each row's cells as stored (caption and
// sub-items, so a short row is visibly shorter).
struct Picture {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Picture&) const = default;
};

Picture picture(const ResultTable& table);

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& cells);
std::ostream& operator<<(std::ostream& out, const Picture& p);

// What a load of some bytes gave: whether it completed, the table, its encoding, the messages.
struct Loaded {
    bool complete = false;
    Picture table;
    std::string encoding;
    std::vector<Message> messages;
    ReadingLosses losses;  // what the reading's rules lost
};

// Loads bytes, written to a file of their own, as File > Open does; xml chooses Read as XML,
// blockSize the size of the reads (small sizes split every token across reads).
Loaded loadBytes(std::string_view bytes, bool xml = false,
                 std::size_t blockSize = TextInput::kBlockSize);

// Runs call and returns the code of the automation error it raises; a call that raises none
// fails the test.
template <class Call>
automation::ErrorCode errorOf(Call&& call) {
    try {
        call();
    } catch (const automation::Error& error) {
        return error.code();
    }
    ADD_FAILURE() << "the call raised no automation error";
    return automation::ErrorCode::Failed;
}

}  // namespace nendaro::test
