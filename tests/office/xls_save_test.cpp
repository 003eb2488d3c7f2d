// Saving Excel 97 workbooks through the window's SaveTable with the server writing them itself
// and no office program anywhere, read back with an independent reader (check_xls.py, xlrd);
// targets that cannot be written, files open in an office, and a server that cannot work.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/office/OfficeLock.h"
#include "platform/servers/DefaultServers.h"
#include "tests/office/WorkbookSaveTest.h"
#include "tests/support/TestSupport.h"

namespace nendaro {
namespace {

namespace fs = std::filesystem;
using test::appendSubItem;
using test::RecordedMessages;
using test::TempDir;

constexpr const char* kSaveFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";

// A table with text that must stay text, an empty cell, a short row, non-ASCII text; column 0
// keeps its new width and the others are fitted.
void fillSmallTable(ResultTable& table) {
    for (const char* caption : {"code", "formula", "name", "note"}) table.addColumn(caption);
    const std::vector<std::vector<std::string>> rows = {
        {"0123", "=1+1", "Äpfel & Öl", "1e5"},
        {"007", "", "tab-free  spaces ", "-0"},
        {"short row"},
    };
    for (const auto& cells : rows) {
        const std::size_t r = table.addRow();
        table.setCaption(r, cells[0]);
        for (std::size_t k = 1; k < cells.size(); ++k) appendSubItem(table, r, cells[k]);
    }
    for (int c = 1; c < table.columnCount(); ++c) table.setColumnWidth(c, ResultTable::kFitWidth);
}

class XlsSaveTest : public test::WorkbookSaveTest {
protected:
    // Checks the workbook's values and formatting, and its structure record by record.
    void expectWorkbookOf(ResultTable& table, const std::string& path, const std::string& widths) {
        expectWorkbook(NENDARO_CHECK_XLS, table, path, widths);
        const std::string command =
            std::string("/usr/bin/python3 '") + NENDARO_CHECK_BIFF + "' '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_F(XlsSaveTest, SmallTableAtAnAwkwardPathReplacingAFile) {
    ResultTable table;
    fillSmallTable(table);
    const fs::path folder = dir_.path() / "a folder #1 100% fertig – ü";
    fs::create_directory(folder);
    const std::string path = (folder / "résumé #2 %41.xls").string();
    std::ofstream(path) << "an older file";

    EXPECT_TRUE(save(table, path));
    EXPECT_TRUE(messages_.list.empty());
    expectWorkbookOf(table, path, "5,20,20,20");
}

TEST_F(XlsSaveTest, RowsPutInANewOrderAreSavedInIt) {
    ResultTable table;
    fillSmallTable(table);
    const std::vector<std::size_t> order = {2, 0, 1};
    table.reorderRows(order);
    const std::string path = dir_.file("sorted.xls");

    EXPECT_TRUE(save(table, path));
    expectWorkbookOf(table, path, "5,20,20,20");
    // What the workbook was checked against: the rows in their new order.
    EXPECT_TRUE(test::readFile(dir_.file("expected.txt"))
                    .starts_with("code\tformula\tname\tnote\r\nshort row\r\n0123\t"));
}

TEST_F(XlsSaveTest, SheetSizedTable) {
    ResultTable table;
    constexpr int kColumns = 10;
    for (int c = 0; c < kColumns; ++c) table.addColumn("field" + std::to_string(c));
    // With the header row this fills all 65,536 rows of the sheet.
    for (std::size_t r = 0; r < 65535; ++r) {
        table.addRow();
        table.setCaption(r, std::to_string(r));
        for (int k = 1; k < kColumns; ++k)
            appendSubItem(table, r, k == 1 ? "0" + std::to_string(r) : "v" + std::to_string(r * k));
    }
    for (int c = 0; c < kColumns; c += 2) table.setColumnWidth(c, ResultTable::kFitWidth);
    const std::string path = dir_.file("big.xls");

    EXPECT_TRUE(save(table, path));
    EXPECT_TRUE(messages_.list.empty());
    expectWorkbookOf(table, path, "20,5,20,5,20,5,20,5,20,5");
}

// Targets no save can write: no folder is created, and a folder is not replaced.
TEST_F(XlsSaveTest, UnwritableTargetGivesTheWarningAndNoWorkbook) {
    ResultTable table;
    fillSmallTable(table);
    fs::create_directory(dir_.path() / "a folder.xls");
    for (const char* name : {"missing/out.xls", "a folder.xls"}) {
        messages_.list.clear();
        const std::string path = dir_.file(name);
        EXPECT_FALSE(save(table, path)) << name;  // the text writer cannot write it either
        ASSERT_EQ(messages_.list.size(), 1u) << name;
        EXPECT_EQ(messages_.list[0].caption, "Warning");
        EXPECT_EQ(messages_.list[0].text.rfind(std::string(kSaveFailedText) + "\n", 0), 0u)
            << messages_.list[0].text;
        EXPECT_GT(messages_.list[0].text.size(), std::string(kSaveFailedText).size() + 1)
            << "the reason is missing";
        EXPECT_EQ(messages_.list[0].icon, MessageIcon::Error);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "a folder.xls"));
}

// A lock file beside the target: one left by an office of ours that was killed on this host
// does not stop the save; one held by a running office, or by one on another host (whose
// process numbers mean nothing here), means the file is open there, and nothing replaces it.
// The lock that counts is the one beside the file a link names; a pipe at a lock's name is no
// lock, and is not opened.
TEST_F(XlsSaveTest, LockFileOfADeadOfficeIsIgnoredOneOfALiveOfficeIsRespected) {
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct Case {
        const char* name;
        pid_t holder;
        std::string host;
        bool throughLink;  // saved through a link beside it
        bool fifo;         // the lock's name is a pipe
        bool workbook;     // the workbook replaces the file
    };
    const Case cases[] = {
        {"dead holder", dead, host, false, false, true},
        {"live holder", ::getpid(), host, false, false, false},
        {"dead holder on another host", dead, "elsewhere", false, false, false},
        {"live holder, saved through a link", ::getpid(), host, true, false, false},
        {"a pipe at the lock's name", 0, host, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultTable table;
        fillSmallTable(table);
        messages_.list.clear();
        const std::string path = dir_.file("locked.xls");
        const std::string lock = dir_.file(".~lock.locked.xls#");
        if (c.fifo)
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        else
            std::ofstream(lock) << ",root," << c.host << ",15.12.2026 06:00,file:///tmp/"
                                << office::kOwnedNamePrefix << c.holder << "-x/;\n";
        std::ofstream(path) << "previous contents";
        std::string saved = path;
        if (c.throughLink) {
            saved = dir_.file("link.xls");
            fs::create_symlink("locked.xls", saved);
        }
        if (c.workbook) {
            EXPECT_TRUE(save(table, saved));
            EXPECT_TRUE(messages_.list.empty());
            expectWorkbookOf(table, path, "5,20,20,20");
        } else {
            // Open elsewhere: neither the workbook nor the text replaces it.
            EXPECT_FALSE(save(table, saved));
            ASSERT_EQ(messages_.list.size(), 1u);
            EXPECT_EQ(messages_.list[0].text,
                      std::string(kSaveFailedText) +
                          "\nit is open in LibreOffice, locked by root on " + c.host);
            EXPECT_EQ(test::readFile(path), "previous contents");
            EXPECT_TRUE(fs::exists(lock));
        }
        fs::remove(lock);
        fs::remove(path);
        if (c.throughLink) fs::remove(saved);
    }
}

// A real LibreOffice on this host, with a profile of its own in folder: started on its own
// process group, so that the test can end it and the processes it starts.
class LibreOffice {
public:
    LibreOffice(const std::string& folder, const std::vector<std::string>& arguments)
        : profile_("file://" + folder + "/profile") {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const std::string profileArgument = "-env:UserInstallation=" + profile_;
            std::vector<std::string> all = {"soffice", "--headless", "--norestore",
                                            profileArgument};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::string log = folder + "/office.log";
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execvp("soffice", argv.data());
            ::_exit(127);
        }
    }
    ~LibreOffice() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LibreOffice(const LibreOffice&) = delete;
    LibreOffice& operator=(const LibreOffice&) = delete;

    // Waits up to two minutes for it to end; its exit status, or -1.
    int wait() {
        for (int i = 0; i < 1200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            ::usleep(100000);
        }
        return -1;
    }
    const std::string& profile() const { return profile_; }

private:
    std::string profile_;
    pid_t pid_ = -1;
};

// Waits up to two minutes for path to exist.
bool appears(const std::string& path) {
    for (int i = 0; i < 1200 && !fs::exists(path); ++i) ::usleep(100000);
    return fs::exists(path);
}

// A lock left by a LibreOffice that has exited does not stop the save; one naming a running
// LibreOffice's profile does. The first is the lock a real office leaves: a headless office
// given a file to open locks it and ends without removing the lock. The second office runs,
// with no file (a headless office stays only to accept connections), under a lock written as
// the first office wrote its own.
TEST_F(XlsSaveTest, LockOfALibreOfficeThatHasExitedIsIgnoredOneOfARunningOfficeIsRespected) {
    if (std::system("command -v soffice >/dev/null") != 0) GTEST_SKIP() << "no LibreOffice";
    ResultTable table;
    fillSmallTable(table);
    const std::string path = dir_.file("opened.xls");
    const std::string lock = dir_.file(".~lock.opened.xls#");
    ASSERT_TRUE(save(table, path));
    std::string exitedProfile;
    {
        const std::string folder = dir_.file("exited");
        fs::create_directory(folder);
        LibreOffice office(folder, {path});
        ASSERT_NE(office.wait(), -1) << "LibreOffice did not end";
        exitedProfile = office.profile();
    }
    if (!fs::exists(lock)) GTEST_SKIP() << "this LibreOffice removed its lock as it ended";
    const std::string left = test::readFile(lock);
    messages_.list.clear();
    std::ofstream(path) << "previous contents";
    EXPECT_TRUE(save(table, path)) << left;
    EXPECT_TRUE(messages_.list.empty());
    expectWorkbookOf(table, path, "5,20,20,20");

    const std::string folder = dir_.file("running");
    fs::create_directory(folder);
    const std::string pipe = "nendaro-test-" + std::to_string(::getpid());
    LibreOffice office(folder, {"--accept=pipe,name=" + pipe + ";urp;"});
    ASSERT_TRUE(appears("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe))
        << "LibreOffice did not start";
    // The first office's lock, its profile replaced by the running office's.
    const std::size_t profileAt = left.find(",file://");
    ASSERT_NE(profileAt, std::string::npos) << left;
    std::ofstream(lock) << left.substr(0, profileAt + 1) << office.profile() << ";";
    std::ofstream(path) << "previous contents";
    messages_.list.clear();
    EXPECT_FALSE(save(table, path));
    ASSERT_EQ(messages_.list.size(), 1u);
    EXPECT_EQ(messages_.list[0].text.rfind(
                  std::string(kSaveFailedText) + "\nit is open in LibreOffice, locked by ", 0),
              0u)
        << messages_.list[0].text;
    EXPECT_EQ(test::readFile(path), "previous contents");
    // The pipes both offices leave.
    fs::remove("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe);
    fs::remove("/tmp/" + office::officePipeName(::getuid(), office.profile()));
    fs::remove("/tmp/" + office::officePipeName(::getuid(), exitedProfile));
}

// A writer that cannot be set up (no temporary folder for its workbook): the save warning with
// the reason, and the table saved as text all the same.
TEST_F(XlsSaveTest, WriterThatCannotBeSetUpGivesTheSaveWarningWithTheReasonAndText) {
    ResultTable table;
    fillSmallTable(table);
    ASSERT_TRUE(test::succeeded(converter_.WriteTabText(table, dir_.file("expected.txt"))));
    const std::string path = dir_.file("out.xls");
    const char* tmp = std::getenv("TMPDIR");
    const std::string oldTmp = tmp ? tmp : "";
    ::setenv("TMPDIR", dir_.file("missing").c_str(), 1);
    const bool saved = save(table, path);
    oldTmp.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", oldTmp.c_str(), 1);
    EXPECT_TRUE(saved);
    ASSERT_EQ(messages_.list.size(), 1u);
    EXPECT_EQ(messages_.list[0].caption, "Warning");
    EXPECT_EQ(messages_.list[0].text.rfind(std::string(kSaveFailedText) + "\n", 0), 0u)
        << messages_.list[0].text;
    EXPECT_NE(messages_.list[0].text.find(dir_.file("missing")), std::string::npos)
        << messages_.list[0].text;
    EXPECT_EQ(messages_.list[0].icon, MessageIcon::Error);
    EXPECT_EQ(test::readFile(path), test::readFile(dir_.file("expected.txt")));
}

}  // namespace
}  // namespace nendaro
