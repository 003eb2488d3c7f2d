// Failing file calls and interrupted saves: a save either completes or leaves the previous file as
// it was with no temporary beside it and says why; a load reports a failed read and keeps
// what came before it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "FileCalls.h"
#include "Kernel.h"
#include "ReplacingFile.h"
#include "TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

enum class Call { Open, Read, Write, Close, Fchmod, Fchown, Link, Rename };

// Call number `at` of `call` fails with `error`, or, for kShort, writes half its bytes.
struct Fault {
    Call call;
    int at;
    int error;
};
constexpr int kShort = -1;

// Puts failing calls in place of the system's for the life of the scope.
class InjectedFaults {
public:
    explicit InjectedFaults(std::vector<Fault> faults)
        : replaced_({open, read, write, close, fchmod, fchown, linkat, rename}) {
        faults_ = std::move(faults);
        counts_.assign(faults_.size(), 0);
    }
    // Whether every fault was reached.
    static bool allHit() {
        for (std::size_t i = 0; i < faults_.size(); ++i)
            if (counts_[i] < faults_[i].at) return false;
        return true;
    }

private:
    // The fault this call of `call` meets, or nullptr.
    static const Fault* strikes(Call call) {
        for (std::size_t i = 0; i < faults_.size(); ++i)
            if (faults_[i].call == call && ++counts_[i] == faults_[i].at) return &faults_[i];
        return nullptr;
    }
    static int failWith(int error) {
        errno = error;
        return -1;
    }
    static int open(const char* path, int flags, mode_t mode) {
        if (const Fault* f = strikes(Call::Open)) return failWith(f->error);
        return systemFileCalls().open(path, flags, mode);
    }
    static ssize_t read(int fd, void* buffer, size_t count) {
        if (const Fault* f = strikes(Call::Read)) return failWith(f->error);
        return systemFileCalls().read(fd, buffer, count);
    }
    static ssize_t write(int fd, const void* buffer, size_t count) {
        if (const Fault* f = strikes(Call::Write)) {
            if (f->error != kShort) return failWith(f->error);
            count = count > 1 ? count / 2 : count;
        }
        return systemFileCalls().write(fd, buffer, count);
    }
    static int close(int fd) {
        const int closed = systemFileCalls().close(fd);  // the descriptor goes whatever happens
        const Fault* f = strikes(Call::Close);
        return f ? failWith(f->error) : closed;
    }
    static int fchmod(int fd, mode_t mode) {
        if (const Fault* f = strikes(Call::Fchmod)) return failWith(f->error);
        return systemFileCalls().fchmod(fd, mode);
    }
    static int fchown(int fd, uid_t owner, gid_t group) {
        if (const Fault* f = strikes(Call::Fchown)) return failWith(f->error);
        return systemFileCalls().fchown(fd, owner, group);
    }
    static int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
        if (const Fault* f = strikes(Call::Link)) return failWith(f->error);
        return systemFileCalls().linkat(fromDir, from, toDir, to, flags);
    }
    static int rename(const char* from, const char* to) {
        if (const Fault* f = strikes(Call::Rename)) return failWith(f->error);
        return systemFileCalls().rename(from, to);
    }

    static inline std::vector<Fault> faults_;
    static inline std::vector<int> counts_;
    ReplacedFileCalls replaced_;
};

// Several megabytes, so that the text goes out in several writes.
void fillLargeTable(ResultTable& table) {
    fillTable(table, {"a", "b"}, Rows{});
    for (int i = 0; i < 200000; ++i) {
        const std::size_t r = table.addRow();
        table.setCaption(r, "some value " + std::to_string(i));
        appendSubItem(table, r, "another value");
    }
}

struct SaveCase {
    const char* name;
    std::vector<Fault> faults;
    const char* reason;   // nullptr: the save completes
    bool asRoot = false;  // the case arises only when root replaces someone else's file
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

// EOPNOTSUPP on the first open: a file system without unnamed files, where the temporary
// has a name from the start.
const SaveCase kSaveCases[] = {
    {"WriteInterrupted", {{Call::Write, 1, EINTR}}, nullptr},
    {"ShortWrite", {{Call::Write, 1, kShort}}, nullptr},
    {"ShortWriteOfALaterBlock", {{Call::Write, 2, kShort}}, nullptr},
    {"DiskFullAtOnce", {{Call::Write, 1, ENOSPC}}, "No space left on device"},
    {"DiskFullPartWay", {{Call::Write, 2, ENOSPC}}, "No space left on device"},
    {"IoErrorPartWay", {{Call::Write, 3, EIO}}, "Input/output error"},
    {"ModeNotSet", {{Call::Fchmod, 1, EPERM}}, "Operation not permitted"},
    {"OwnerNotKept", {{Call::Fchown, 1, EPERM}}, "Operation not permitted", true},
    {"NamingFails", {{Call::Link, 1, EIO}}, "Input/output error"},
    {"NameTakenIsTriedAgain", {{Call::Link, 1, EEXIST}}, nullptr},
    {"CloseReportsIoError", {{Call::Close, 1, EIO}}, "Input/output error"},
    {"CloseReportsDiskFull", {{Call::Close, 1, ENOSPC}}, "No space left on device"},
    {"RenameFails", {{Call::Rename, 1, EIO}}, "Input/output error"},
    {"TooManyOpenFiles", {{Call::Open, 1, EMFILE}}, "Too many open files"},
    {"FolderNotWritableSavesInPlace", {{Call::Open, 1, EACCES}}, nullptr},
    {"NoUnnamedFiles", {{Call::Open, 1, EOPNOTSUPP}}, nullptr},
    {"NoUnnamedFilesDiskFullPartWay",
     {{Call::Open, 1, EOPNOTSUPP}, {Call::Write, 2, ENOSPC}},
     "No space left on device"},
    {"NoUnnamedFilesShortWrite", {{Call::Open, 1, EOPNOTSUPP}, {Call::Write, 1, kShort}}, nullptr},
    {"NoUnnamedFilesCloseFails",
     {{Call::Open, 1, EOPNOTSUPP}, {Call::Close, 1, EIO}},
     "Input/output error"},
    {"NoUnnamedFilesRenameFails",
     {{Call::Open, 1, EOPNOTSUPP}, {Call::Rename, 1, EIO}},
     "Input/output error"},
};

class SaveFault : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveFault, CompletesOrKeepsThePreviousFile) {
    const SaveCase& c = GetParam();
    if (c.asRoot && geteuid() != 0) GTEST_SKIP() << "only root replaces others' files";
    TempDir dir;
    RecordedMessages messages;
    auto sink = std::make_unique<RecordedProgress>();
    RecordedProgress& progress = *sink;
    OSTREL converter(std::move(sink), messages);
    ResultTable table;
    fillLargeTable(table);
    const std::string path = dir.write("out.xls", "previous contents");
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, dir.file("expected.xls"))));
    const std::string expected = readFile(dir.file("expected.xls"));
    unlink(dir.file("expected.xls").c_str());

    std::string reason;
    bool saved = false;
    {
        InjectedFaults faults(c.faults);
        const Status status = converter.WriteTabText(table, path);
        saved = status.ok();
        reason = reasonOf(status);
        EXPECT_TRUE(InjectedFaults::allHit()) << "a fault was never reached";
    }
    EXPECT_EQ(saved, c.reason == nullptr);
    EXPECT_EQ(reason, c.reason ? c.reason : "");
    if (saved)
        EXPECT_TRUE(readFile(path) == expected) << "the saved text differs";
    else
        EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.xls"}) << "no temporary left";
    EXPECT_EQ(progress.open, 0);
    EXPECT_TRUE(messages.list.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFault, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A save that ends with its process, part way through the text.
struct InterruptCase {
    const char* name;
    int signal;
    bool unnamed;         // the file system has unnamed files
    bool leftUntilSwept;  // the temporary stays until the next save into the folder
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

const InterruptCase kInterruptCases[] = {
    {"TermWithUnnamedFiles", SIGTERM, true, false}, {"KillWithUnnamedFiles", SIGKILL, true, false},
    {"IntWithNamedFiles", SIGINT, false, false},    {"TermWithNamedFiles", SIGTERM, false, false},
    {"KillWithNamedFiles", SIGKILL, false, true},
};

class InterruptedSave : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedSave, LeavesThePreviousFileAndNoTemporaryForLong) {
    const InterruptCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("out.xls", "previous contents");
    ResultTable table;
    fillLargeTable(table);

    // The child saves, and its own signal stops it once the text is part written.
    class SignalOnProgress final : public ProgressSink {
    public:
        explicit SignalOnProgress(int signal) : signal_(signal) {}
        void start(std::int64_t) override {}
        void advance(std::int64_t) override {
            if (++steps_ == 2) kill(getpid(), signal_);
        }
        void finish() override {}

    private:
        int signal_;
        int steps_ = 0;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A program started from a terminal: a test run started in the background by a
        // shell without job control inherits SIGINT ignored, which the saver rightly keeps.
        if (c.signal != SIGKILL) signal(c.signal, SIG_DFL);
        ReplacingFile::removeTemporariesOnSignals();
        std::vector<Fault> faults;
        if (!c.unnamed) faults.push_back({Call::Open, 1, EOPNOTSUPP});
        InjectedFaults injected(faults);
        RecordedMessages messages;
        OSTREL converter(std::make_unique<SignalOnProgress>(c.signal), messages);
        (void)converter.WriteTabText(table, path);
        _exit(0);  // not reached: the signal ends the save
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;

    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries().size(), c.leftUntilSwept ? 2u : 1u);
    // The next save into the folder removes what a dead save left.
    RecordedMessages messages;
    OSTREL converter(nullptr, messages);
    ResultTable small;
    fillTable(small, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(succeeded(converter.WriteTabText(small, dir.file("other.xls"))));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"other.xls", "out.xls"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSave, testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplacingAsRoot, KeepsTheOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "only root replaces others' files";
    TempDir dir;
    const std::string path = dir.write("out.xls", "previous contents");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    RecordedMessages messages;
    OSTREL converter(nullptr, messages);
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, path)));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "a\r\n1\r\n");
}

struct LoadCase {
    const char* name;
    Fault fault;
    const char* message;  // nullptr: the load completes
    Picture kept;         // what the table holds afterwards
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// With 40-byte blocks, the first read of the sample ends just after the first book.
const LoadCase kLoadCases[] = {
    {"ReadInterrupted",
     {Call::Read, 1, EINTR},
     nullptr,
     {{"book", "tool"}, {{"book1", "tool1"}, {"book2", "tool2"}}}},
    {"IoErrorAtOnce",
     {Call::Read, 1, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {}},
    {"IoErrorPartWay",
     {Call::Read, 2, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {{"book"}, {{"book1"}}}},
};

class LoadFault : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadFault, IsReportedAndTheTableKeepsWhatWasRead) {
    const LoadCase& c = GetParam();
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr, messages);
    ResultTable table;
    const std::string path = dir.write("in.xml", kSampleXml);
    bool loaded = false;
    {
        InjectedFaults faults({c.fault});
        loaded = converter.LoadFile(table, path, {Reading::Tags, 40}).ok();
        EXPECT_TRUE(InjectedFaults::allHit()) << "the fault was never reached";
    }
    EXPECT_EQ(loaded, c.message == nullptr);
    if (c.message)
        EXPECT_EQ(messages.list,
                  (std::vector<Message>{{"Warning", c.message, MessageIcon::Warning}}));
    else
        EXPECT_TRUE(messages.list.empty());
    EXPECT_EQ(picture(table), c.kept);
    EXPECT_FALSE(converter.loading());
}

INSTANTIATE_TEST_SUITE_P(Faults, LoadFault, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFaultReadingAhead, IsReportedWhenTheScanReachesIt) {
    // Blocks large enough to be read ahead: a block's read is made on a helper thread while
    // the block before it is scanned, and what it met counts once the scan gets there.
    constexpr std::size_t kBlock = TextInput::kReadAheadBlock;
    std::string file = "<root>\n";
    for (long r = 0; file.size() < 5 * kBlock; ++r)
        file += "<r><v>" + std::to_string(1000000 + r) + "</v></r>\n";
    file += "</root>\n";
    const std::size_t recordsInTwoBlocks =
        2 * kBlock / std::string("<r><v>1000000</v></r>\n").size();

    TempDir dir;
    const std::string path = dir.write("in.xml", file);
    auto load = [&](std::vector<Fault> faults, RecordedMessages& messages, bool& loaded) {
        OSTREL converter(nullptr, messages);
        ResultTable table;
        InjectedFaults injected(std::move(faults));
        loaded = converter.LoadFile(table, path, {Reading::Tags, kBlock}).ok();
        EXPECT_TRUE(InjectedFaults::allHit()) << "the fault was never reached";
        return picture(table);
    };
    RecordedMessages none;
    bool complete = false;
    const Picture whole = load({}, none, complete);
    ASSERT_TRUE(complete);
    ASSERT_GT(whole.rows.size(), 2 * recordsInTwoBlocks);

    RecordedMessages interrupted;
    EXPECT_EQ(load({{Call::Read, 3, EINTR}}, interrupted, complete), whole);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(interrupted.list.empty());

    RecordedMessages failed;
    const Picture kept = load({{Call::Read, 3, EIO}}, failed, complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(failed.list, (std::vector<Message>{{"Warning",
                                                  "Unable to read the file: in.xml "
                                                  "(Input/output error)",
                                                  MessageIcon::Warning}}));
    // The rows of the two blocks read, and no more: those before the failed read (the last
    // may hold a value cut short by it).
    EXPECT_GE(kept.rows.size() + 1, recordsInTwoBlocks);
    EXPECT_LE(kept.rows.size(), recordsInTwoBlocks + 1);
    ASSERT_GT(kept.rows.size(), 1u);
    EXPECT_TRUE(std::equal(kept.rows.begin(), kept.rows.end() - 1, whole.rows.begin()));
}

}  // namespace
}  // namespace nendaro::test
