// Failing file calls, one at a time: a save either completes or leaves the previous file as
// it was with no temporary beside it and says why; a load reports a failed read and keeps
// what came before it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FileCalls.h"
#include "Kernel.h"
#include "TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

enum class Call { Read, Write, Close, Fchmod, Rename };

// Call number `at` of `call` fails with `error`, or, for kShort, writes half its bytes.
struct Fault {
    Call call;
    int at;
    int error;
};
constexpr int kShort = -1;

// Puts failing calls in place of the system's for the life of the scope.
class InjectedFault {
public:
    explicit InjectedFault(Fault fault) {
        fault_ = fault;
        count_ = 0;
        fileCalls() = {read, write, close, fchmod, rename};
    }
    ~InjectedFault() { fileCalls() = systemFileCalls(); }
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
    // Whether the fault was reached.
    static bool hit() { return count_ >= fault_.at; }

private:
    // Whether this call of `call` is the one that fails.
    static bool strikes(Call call) { return call == fault_.call && ++count_ == fault_.at; }
    static int failWith(int error) {
        errno = error;
        return -1;
    }
    static ssize_t read(int fd, void* buffer, size_t count) {
        if (strikes(Call::Read)) return failWith(fault_.error);
        return systemFileCalls().read(fd, buffer, count);
    }
    static ssize_t write(int fd, const void* buffer, size_t count) {
        if (strikes(Call::Write)) {
            if (fault_.error != kShort) return failWith(fault_.error);
            count = count > 1 ? count / 2 : count;
        }
        return systemFileCalls().write(fd, buffer, count);
    }
    static int close(int fd) {
        const int closed = systemFileCalls().close(fd);  // the descriptor goes whatever happens
        return strikes(Call::Close) ? failWith(fault_.error) : closed;
    }
    static int fchmod(int fd, mode_t mode) {
        if (strikes(Call::Fchmod)) return failWith(fault_.error);
        return systemFileCalls().fchmod(fd, mode);
    }
    static int rename(const char* from, const char* to) {
        if (strikes(Call::Rename)) return failWith(fault_.error);
        return systemFileCalls().rename(from, to);
    }

    static inline Fault fault_{};
    static inline int count_ = 0;
};

struct SaveCase {
    const char* name;
    Fault fault;
    const char* reason;  // nullptr: the save completes
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

const SaveCase kSaveCases[] = {
    {"WriteInterrupted", {Call::Write, 1, EINTR}, nullptr},
    {"ShortWrite", {Call::Write, 1, kShort}, nullptr},
    {"ShortWriteOfALaterBlock", {Call::Write, 2, kShort}, nullptr},
    {"DiskFullAtOnce", {Call::Write, 1, ENOSPC}, "No space left on device"},
    {"DiskFullPartWay", {Call::Write, 2, ENOSPC}, "No space left on device"},
    {"IoErrorPartWay", {Call::Write, 3, EIO}, "Input/output error"},
    {"ModeNotSet", {Call::Fchmod, 1, EPERM}, "Operation not permitted"},
    {"CloseReportsIoError", {Call::Close, 1, EIO}, "Input/output error"},
    {"CloseReportsDiskFull", {Call::Close, 1, ENOSPC}, "No space left on device"},
    {"RenameFails", {Call::Rename, 1, EIO}, "Input/output error"},
};

class SaveFault : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveFault, CompletesOrKeepsThePreviousFile) {
    const SaveCase& c = GetParam();
    TempDir dir;
    RecordedMessages messages;
    auto sink = std::make_unique<RecordedProgress>();
    RecordedProgress& progress = *sink;
    OSTREL converter(std::move(sink), messages);
    // Several megabytes, so that the text goes out in several writes.
    ResultTable table;
    fillTable(table, {"a", "b"}, Rows{});
    for (int i = 0; i < 200000; ++i) {
        const std::size_t r = table.addRow();
        table.setCaption(r, "some value " + std::to_string(i));
        appendSubItem(table, r, "another value");
    }
    const std::string path = dir.write("out.xls", "previous contents");
    std::string expected;
    ASSERT_TRUE(converter.WriteTabText(table, dir.file("expected.xls"), expected));
    expected = readFile(dir.file("expected.xls"));
    unlink(dir.file("expected.xls").c_str());

    std::string reason;
    bool saved = false;
    {
        InjectedFault fault(c.fault);
        saved = converter.WriteTabText(table, path, reason);
        EXPECT_TRUE(InjectedFault::hit()) << "the fault was never reached";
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
    converter.InFile.setBlockSize(40);
    ResultTable table;
    const std::string path = dir.write("in.xml", kSampleXml);
    bool loaded = false;
    {
        InjectedFault fault(c.fault);
        loaded = converter.LoadFile(table, path);
        EXPECT_TRUE(InjectedFault::hit()) << "the fault was never reached";
    }
    EXPECT_EQ(loaded, c.message == nullptr);
    if (c.message)
        EXPECT_EQ(messages.list,
                  (std::vector<Message>{{"Warning", c.message, MessageIcon::Warning}}));
    else
        EXPECT_TRUE(messages.list.empty());
    EXPECT_EQ(picture(table), c.kept);
    EXPECT_FALSE(converter.InFile.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Faults, LoadFault, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nendaro::test
