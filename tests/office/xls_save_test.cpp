// Saving Excel 97 workbooks through the window's SaveTable with the server writing them itself
// and no office program anywhere, read back with an independent reader (check_xls.py, xlrd);
// targets that cannot be written, files open in an office, and a server that cannot work.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
