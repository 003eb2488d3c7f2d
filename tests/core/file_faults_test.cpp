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
#include <filesystem>
#include <string>

#include "core/Kernel.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ReplacingFile.h"
#include "platform/servers/DefaultServers.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

enum class Call { Open, Read, Write, Close, Fchmod, Fchown, Link, Rename, Fsync };

// Call number `at` of `call` fails with `error`, or, for kShort, writes half its bytes, or,
// for kKill, ends the process there. With a folder, only calls on files in it count.
struct Fault {
    Call call;
    int at;
    int error;
    const char* folder = nullptr;
};
constexpr int kShort = -1;
constexpr int kKill = -2;
constexpr int kInterrupt = -3;  // SIGINT, as Ctrl+C sends it

// Puts failing calls in place of the system's for the life of the scope.
class InjectedFaults {
public:
    explicit InjectedFaults(std::vector<Fault> faults)
        : replaced_({open, read, write, close, fchmod, fchown, linkat, rename, fsync}) {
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
    // The fault this call of `call` meets, or nullptr; the file is a path, or an open
    // descriptor's (fd >= 0).
    static const Fault* strikes(Call call, const char* path = nullptr, int fd = -1) {
        for (std::size_t i = 0; i < faults_.size(); ++i) {
            const Fault& f = faults_[i];
            if (f.call != call || (f.folder && !inFolder(f.folder, path, fd))) continue;
            if (++counts_[i] != f.at) continue;
            if (f.error == kKill) kill(getpid(), SIGKILL);
            if (f.error == kInterrupt) kill(getpid(), SIGINT);
            return &f;
        }
        return nullptr;
    }
    static bool inFolder(const std::string& folder, const char* path, int fd) {
        std::string name = path ? path : "";
        if (fd >= 0) {
            char link[4096];
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = readlink(proc.c_str(), link, sizeof link);
            name.assign(link, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        return name.rfind(folder, 0) == 0;
    }
    static int failWith(int error) {
        errno = error;
        return -1;
    }
    static int open(const char* path, int flags, mode_t mode) {
        if (const Fault* f = strikes(Call::Open, path)) return failWith(f->error);
        return systemFileCalls().open(path, flags, mode);
    }
    static ssize_t read(int fd, void* buffer, size_t count) {
        if (const Fault* f = strikes(Call::Read)) return failWith(f->error);
        return systemFileCalls().read(fd, buffer, count);
    }
    static ssize_t write(int fd, const void* buffer, size_t count) {
        if (const Fault* f = strikes(Call::Write, nullptr, fd)) {
            if (f->error != kShort) return failWith(f->error);
            count = count > 1 ? count / 2 : count;
        }
        return systemFileCalls().write(fd, buffer, count);
    }
    static int close(int fd) {
        const Fault* f = strikes(Call::Close, nullptr, fd);  // while fd still names its file
        const int closed = systemFileCalls().close(fd);      // the descriptor goes whatever happens
        return f ? failWith(f->error) : closed;
    }
    static int fchmod(int fd, mode_t mode) {
        if (const Fault* f = strikes(Call::Fchmod, nullptr, fd)) return failWith(f->error);
        return systemFileCalls().fchmod(fd, mode);
    }
    static int fchown(int fd, uid_t owner, gid_t group) {
        if (const Fault* f = strikes(Call::Fchown, nullptr, fd)) return failWith(f->error);
        return systemFileCalls().fchown(fd, owner, group);
    }
    static int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
        if (const Fault* f = strikes(Call::Link, to)) return failWith(f->error);
        return systemFileCalls().linkat(fromDir, from, toDir, to, flags);
    }
    static int rename(const char* from, const char* to) {
        if (const Fault* f = strikes(Call::Rename, to)) return failWith(f->error);
        return systemFileCalls().rename(from, to);
    }
    static int fsync(int fd) {
        if (const Fault* f = strikes(Call::Fsync, nullptr, fd)) return failWith(f->error);
        return systemFileCalls().fsync(fd);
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
    // vfat, CIFS and some FUSE mounts keep no modes or owners: the file is saved without.
    {"ModeTheFileSystemCannotHold", {{Call::Fchmod, 1, EPERM}}, nullptr},
    {"ModeNotSupported", {{Call::Fchmod, 1, EOPNOTSUPP}}, nullptr},
    {"ModeNotSetIoError", {{Call::Fchmod, 1, EIO}}, "Input/output error"},
    {"OwnerTheFileSystemCannotHold", {{Call::Fchown, 1, EPERM}}, nullptr, true},
    {"OwnerNotKeptIoError", {{Call::Fchown, 1, EIO}}, "Input/output error", true},
    // The file reaches the disk before its name does; the folder is synced after the rename,
    // when the new file is in place whatever that sync says.
    {"SyncFails", {{Call::Fsync, 1, EIO}}, "Input/output error"},
    {"SyncFindsTheDiskFull", {{Call::Fsync, 1, ENOSPC}}, "No space left on device"},
    {"FolderSyncFailsAfterTheRename", {{Call::Fsync, 2, EIO}}, nullptr},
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
    {"NoUnnamedFilesSyncFails",
     {{Call::Open, 1, EOPNOTSUPP}, {Call::Fsync, 1, EIO}},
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
    OSTREL converter(std::move(sink));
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
        reason = reasonOf(status, path);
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
        OSTREL converter(std::make_unique<SignalOnProgress>(c.signal));
        (void)converter.WriteTabText(table, path);
        _exit(0);  // not reached: the signal ends the save
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;

    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries().size(), c.leftUntilSwept ? 2u : 1u);
    // The next save into the folder removes what a dead save left.
    OSTREL converter(nullptr);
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
    OSTREL converter(nullptr);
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

// Saving an Excel 97 workbook, whose writer keeps its strings and rows in temporary files of
// its own (in TMPDIR) before it writes the workbook beside the target. A fault in either place
// ends with the whole workbook, or with the warning and its reason and the table as text in
// its place; never a part of a workbook, and no temporary left anywhere.
enum class Place { Temporaries, Target };
enum class Outcome { Workbook, WarningAndText };

struct WorkbookFault {
    Call call;
    int at;
    int error;
    Place place;
};

struct WorkbookSaveCase {
    const char* name;
    std::vector<WorkbookFault> faults;
    Outcome outcome;
    const char* reason = "";  // part of the warning's reason
    bool xlsx = false;        // saved as .xlsx, which keeps a sheet's rows in a temporary
};

void PrintTo(const WorkbookSaveCase& c, std::ostream* out) {
    *out << c.name;
}

const WorkbookSaveCase kWorkbookSaveCases[] = {
    {"TemporariesDiskFullAtOnce",
     {{Call::Write, 1, ENOSPC, Place::Temporaries}},
     Outcome::WarningAndText,
     "cannot write a temporary file in"},
    {"TemporariesDiskFullPartWay",
     {{Call::Write, 20, ENOSPC, Place::Temporaries}},
     Outcome::WarningAndText,
     "No space left on device"},
    {"TemporariesIoError",
     {{Call::Write, 5, EIO, Place::Temporaries}},
     Outcome::WarningAndText,
     "Input/output error"},
    {"TemporariesShortWrite", {{Call::Write, 1, kShort, Place::Temporaries}}, Outcome::Workbook},
    {"TemporariesWriteInterrupted",
     {{Call::Write, 3, EINTR, Place::Temporaries}},
     Outcome::Workbook},
    {"TemporariesNotMade", {{Call::Open, 1, EMFILE, Place::Temporaries}}, Outcome::WarningAndText},
    {"NoUnnamedTemporaries",
     {{Call::Open, 1, EOPNOTSUPP, Place::Temporaries},
      {Call::Open, 2, EOPNOTSUPP, Place::Temporaries}},
     Outcome::Workbook},
    {"DiskFullAtOnce",
     {{Call::Write, 1, ENOSPC, Place::Target}},
     Outcome::WarningAndText,
     "No space left on device"},
    {"DiskFullPartWay",
     {{Call::Write, 2, ENOSPC, Place::Target}},
     Outcome::WarningAndText,
     "No space left on device"},
    {"ShortWrite", {{Call::Write, 2, kShort, Place::Target}}, Outcome::Workbook},
    {"CloseReportsIoError",
     {{Call::Close, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error"},
    {"RenameFails",
     {{Call::Rename, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error"},
    {"NoUnnamedFiles", {{Call::Open, 1, EOPNOTSUPP, Place::Target}}, Outcome::Workbook},
    {"SyncFails",
     {{Call::Fsync, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error"},
    // An .xlsx keeps its sheet's compressed rows in a temporary until it is saved.
    {"XlsxTemporariesDiskFullAtOnce",
     {{Call::Write, 1, ENOSPC, Place::Temporaries}},
     Outcome::WarningAndText,
     "No space left on device",
     true},
    {"XlsxTemporariesDiskFullPartWay",
     {{Call::Write, 5, ENOSPC, Place::Temporaries}},
     Outcome::WarningAndText,
     "No space left on device",
     true},
    {"XlsxTemporariesIoError",
     {{Call::Write, 3, EIO, Place::Temporaries}},
     Outcome::WarningAndText,
     "Input/output error",
     true},
    {"XlsxTemporariesShortWrite",
     {{Call::Write, 1, kShort, Place::Temporaries}},
     Outcome::Workbook,
     "",
     true},
    {"XlsxTemporariesNotMade",
     {{Call::Open, 1, EMFILE, Place::Temporaries}},
     Outcome::WarningAndText,
     "Too many open files",
     true},
    {"XlsxNoUnnamedTemporaries",
     {{Call::Open, 1, EOPNOTSUPP, Place::Temporaries}},
     Outcome::Workbook,
     "",
     true},
    {"XlsxDiskFull",
     {{Call::Write, 1, ENOSPC, Place::Target}},
     Outcome::WarningAndText,
     "No space left on device",
     true},
    {"XlsxSyncFails",
     {{Call::Fsync, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error",
     true},
    {"XlsxCloseReportsIoError",
     {{Call::Close, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error",
     true},
    {"XlsxRenameFails",
     {{Call::Rename, 1, EIO, Place::Target}},
     Outcome::WarningAndText,
     "Input/output error",
     true},
};

constexpr const char* kSaveFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";

// The names in folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WorkbookSaveFault : public testing::TestWithParam<WorkbookSaveCase> {
protected:
    static void SetUpTestSuite() { registerDefaultServers(); }

    // A workbook of a few megabytes: its temporaries and the workbook take many writes.
    static void fillWorkbookTable(ResultTable& table) {
        fillTable(table, {"a", "b", "c"}, Rows{});
        for (int i = 0; i < 25000; ++i) {
            const std::size_t r = table.addRow();
            table.setCaption(r, "value " + std::to_string(i));
            appendSubItem(table, r, "another " + std::to_string(i * 7));
            appendSubItem(table, r, "same");
        }
    }

    // The faults of c, placed in the folders of this test.
    std::vector<Fault> placed(const std::vector<WorkbookFault>& faults) const {
        std::vector<Fault> out;
        for (const WorkbookFault& f : faults)
            out.push_back({f.call, f.at, f.error,
                           (f.place == Place::Temporaries ? temporaries_ : target_).c_str()});
        return out;
    }

    TempDir dir_;
    std::string temporaries_ = dir_.file("tmp");
    std::string target_ = dir_.file("target");
};

TEST_P(WorkbookSaveFault, GivesTheWholeWorkbookOrTheTextAndNoTemporary) {
    const WorkbookSaveCase& c = GetParam();
    mkdir(temporaries_.c_str(), 0700);
    mkdir(target_.c_str(), 0700);
    TemporaryFolder tmp(temporaries_);
    ResultTable table;
    fillWorkbookTable(table);
    RecordedMessages messages;
    OSTREL converter(std::make_unique<RecordedProgress>());
    const std::string suffix = c.xlsx ? ".xlsx" : ".xls";
    // What the save gives without faults, and the text.
    ASSERT_TRUE(
        succeeded(messages.noticed(converter.SaveTable(table, dir_.file("workbook" + suffix)))));
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, dir_.file("text" + suffix))));
    ASSERT_TRUE(messages.list.empty());
    const std::string path = target_ + "/out" + suffix;
    writeFile(path, "previous contents");

    bool saved = false;
    {
        InjectedFaults faults(placed(c.faults));
        saved = messages.noticed(converter.SaveTable(table, path)).ok();
        EXPECT_TRUE(InjectedFaults::allHit()) << "a fault was never reached";
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(converter.SavedAsText(), c.outcome == Outcome::WarningAndText);
    const std::string got = readFile(path);
    switch (c.outcome) {
        case Outcome::Workbook:
            if (c.xlsx)  // its parts carry the time they were made
                EXPECT_EQ(got.substr(0, 4), "PK\3\4");
            else
                EXPECT_TRUE(got == readFile(dir_.file("workbook" + suffix))) << "not the workbook";
            EXPECT_TRUE(messages.list.empty());
            break;
        case Outcome::WarningAndText:
            EXPECT_TRUE(got == readFile(dir_.file("text" + suffix))) << "not the text";
            ASSERT_EQ(messages.list.size(), 1u);
            EXPECT_EQ(messages.list[0].text.rfind(std::string(kSaveFailedText) + "\n", 0), 0u)
                << messages.list[0].text;
            EXPECT_NE(messages.list[0].text.find(c.reason), std::string::npos)
                << messages.list[0].text;
            break;
    }
    EXPECT_EQ(entriesOf(target_), std::vector<std::string>{"out" + suffix});
    EXPECT_TRUE(entriesOf(temporaries_).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, WorkbookSaveFault, testing::ValuesIn(kWorkbookSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A workbook save that ends with its process, while the temporaries are written or while the
// workbook is: the previous file stays, and nothing of the save is left anywhere.
TEST_F(WorkbookSaveFault, KilledPartWayLeavesThePreviousFileAndNothingElse) {
    mkdir(temporaries_.c_str(), 0700);
    mkdir(target_.c_str(), 0700);
    ResultTable table;
    fillWorkbookTable(table);
    struct Case {
        WorkbookFault fault;
        const char* name;
    };
    // SIGKILL cannot be caught: what is left must have no name. Ctrl+C (SIGINT) removes a
    // named temporary; the workbook's has none where the file system allows.
    for (const Case& c : {Case{{Call::Write, 10, kKill, Place::Temporaries}, "out.xls"},
                          Case{{Call::Write, 2, kKill, Place::Target}, "out.xls"},
                          Case{{Call::Write, 3, kKill, Place::Temporaries}, "out.xlsx"},
                          Case{{Call::Write, 1, kKill, Place::Target}, "out.xlsx"},
                          Case{{Call::Fsync, 1, kInterrupt, Place::Target}, "out.xlsx"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = target_ + "/" + c.name;
        const WorkbookFault& kill = c.fault;
        const int signal = kill.error == kKill ? SIGKILL : SIGINT;
        writeFile(path, "previous contents");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGINT, SIG_DFL);  // as a program started from a terminal has it
            ReplacingFile::removeTemporariesOnSignals();
            TemporaryFolder tmp(temporaries_);
            InjectedFaults injected(placed({kill}));
            RecordedMessages messages;
            OSTREL converter(nullptr);
            (void)messages.noticed(converter.SaveTable(table, path));
            _exit(0);  // not reached: the fault ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(readFile(path), "previous contents");
        EXPECT_EQ(entriesOf(target_), std::vector<std::string>{c.name});
        EXPECT_TRUE(entriesOf(temporaries_).empty());
        unlink(path.c_str());
    }
}

struct LoadCase {
    const char* name;
    Reading reading;
    Fault fault;
    const char* message;  // nullptr: the load completes
    Picture kept;         // what the table holds afterwards
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// With 40-byte blocks, the first read of the sample ends just after the first book. A failed
// read is told as such in both readings: the XML parser, which takes it for the end of the
// file, would call the file cut short.
const LoadCase kLoadCases[] = {
    {"ReadInterrupted",
     Reading::Tags,
     {Call::Read, 1, EINTR},
     nullptr,
     {{"book", "tool"}, {{"book1", "tool1"}, {"book2", "tool2"}}}},
    {"IoErrorAtOnce",
     Reading::Tags,
     {Call::Read, 1, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {}},
    {"IoErrorPartWay",
     Reading::Tags,
     {Call::Read, 2, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {{"book"}, {{"book1"}}}},
    {"XmlReadInterrupted",
     Reading::Xml,
     {Call::Read, 1, EINTR},
     nullptr,
     {{"book", "tool"}, {{"book1", "tool1"}, {"book2", "tool2"}}}},
    {"XmlIoErrorAtOnce",
     Reading::Xml,
     {Call::Read, 1, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {}},
    // The parser asks for kilobytes at a time, filled across blocks: the failed read takes
    // the first block's bytes with it.
    {"XmlIoErrorPartWay",
     Reading::Xml,
     {Call::Read, 2, EIO},
     "Unable to read the file: in.xml (Input/output error)",
     {}},
};

class LoadFault : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadFault, IsReportedAndTheTableKeepsWhatWasRead) {
    const LoadCase& c = GetParam();
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    const std::string path = dir.write("in.xml", kSampleXml);
    bool loaded = false;
    {
        InjectedFaults faults({c.fault});
        loaded = messages.told(converter.LoadFile(table, path, {c.reading, 40})).ok();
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
    auto load = [&](std::vector<Fault> faults, RecordedMessages& messages, bool& loaded,
                    Reading reading = Reading::Tags) {
        OSTREL converter(nullptr);
        ResultTable table;
        InjectedFaults injected(std::move(faults));
        loaded = messages.told(converter.LoadFile(table, path, {reading, kBlock})).ok();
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

    // The XML reading, its blocks read ahead too, says the same.
    RecordedMessages failedAsXml;
    load({{Call::Read, 3, EIO}}, failedAsXml, complete, Reading::Xml);
    EXPECT_FALSE(complete);
    EXPECT_EQ(failedAsXml.list, failed.list);
}

}  // namespace
}  // namespace nendaro::test
