// The Excel 97 route through LibreOffice Calc, kept beside the server's own writer while both
// exist: what happens when the office is missing or broken, never an office process left
// behind, and the same table saved both ways and read back alike.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DefaultServers.h"
#include "ExcelServer.h"
#include "Kernel.h"
#include "OfficeProcess.h"
#include "TestSupport.h"
#include "WorkbookSaveTest.h"

namespace nendaro {
namespace {

namespace fs = std::filesystem;
using test::appendSubItem;
using test::RecordedMessages;
using test::TempDir;

constexpr const char* kNoOfficeText =
    "Maybe you don't setup Microsoft Excel software rightly.However,Nendaro can create the "
    "Excel File all the same.I suggest you setup Micerosoft Excel rightly for best effect.";
constexpr const char* kSaveFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";

// Offices this process started that are still running: their command lines name a profile
// of ours.
int officesOfOurs() {
    const std::string mark =
        std::string(office::OfficeProcess::kNamePrefix) + std::to_string(::getpid()) + "-";
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        if (cmdline.find(mark) != std::string::npos) ++count;
    }
    return count;
}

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

class OfficeSaveTest : public test::WorkbookSaveTest {
protected:
    void SetUp() override {
        ::unsetenv("NENDARO_OFFICE");
        office::setExcel97ThroughOffice(true);
    }
    void TearDown() override {
        office::setExcel97ThroughOffice(false);
        ::unsetenv("NENDARO_OFFICE");
        EXPECT_EQ(officesOfOurs(), 0) << "an office outlived the save";
    }

    void expectWorkbookOf(ResultTable& table, const std::string& path, const std::string& widths) {
        expectWorkbook(NENDARO_CHECK_XLS, table, path, widths);
    }
};

// The same table saved by the server's own writer and by the office reads back alike: values,
// text format everywhere, the header's fill, the font, the widths of new and fitted columns,
// the heights of the header and the data rows.
TEST_F(OfficeSaveTest, OwnWriterAndOfficeGiveTheSameWorkbook) {
    ResultTable table;
    fillSmallTable(table);
    const std::string own = dir_.file("own.xls");
    const std::string office = dir_.file("office.xls");
    office::setExcel97ThroughOffice(false);
    EXPECT_TRUE(save(table, own));
    office::setExcel97ThroughOffice(true);
    EXPECT_TRUE(save(table, office));
    EXPECT_TRUE(messages_.list.empty());
    expectWorkbookOf(table, own, "5,20,20,20");
    expectWorkbookOf(table, office, "5,20,20,20");
    const std::string command = std::string("/usr/bin/python3 '") + NENDARO_COMPARE_XLS + "' '" +
                                own + "' '" + office + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A name that leaves the office no room for its lock file: the warning says so, and the text
// writer, which needs none, saves the table under it.
TEST_F(OfficeSaveTest, NameTooLongForTheOfficesLockFileIsToldAndSavedAsText) {
    ResultTable table;
    fillSmallTable(table);
    const std::string path = dir_.file(std::string(250, 'n') + ".xls");  // 254 bytes
    EXPECT_TRUE(save(table, path));
    ASSERT_EQ(messages_.list.size(), 1u);
    EXPECT_EQ(messages_.list[0].text.rfind(
                  std::string(kSaveFailedText) + "\nthe name is too long for LibreOffice", 0),
              0u)
        << messages_.list[0].text;
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(officesOfOurs(), 0);
}

// An office that is not there, or that ends before it can be reached: the user is told that
// the set-up is at fault, and the table is saved as text all the same.
TEST_F(OfficeSaveTest, BrokenOfficeFallsBackToText) {
    struct Case {
        const char* office;
        const char* caption;
        const char* text;
        MessageIcon icon;
    };
    const Case cases[] = {
        {"/nonexistent/soffice", "Message", kNoOfficeText, MessageIcon::Information},
        {"/bin/false", "Message", kNoOfficeText, MessageIcon::Information},
    };
    ResultTable table;
    fillSmallTable(table);
    std::string reason;
    ASSERT_TRUE(converter_.WriteTabText(table, dir_.file("expected.txt"), reason));
    for (const Case& c : cases) {
        ::setenv("NENDARO_OFFICE", c.office, 1);
        messages_.list.clear();
        const std::string path = dir_.file("out.xls");
        EXPECT_TRUE(save(table, path)) << c.office;
        ASSERT_EQ(messages_.list.size(), 1u) << c.office;
        EXPECT_EQ(messages_.list[0].caption, c.caption);
        EXPECT_EQ(messages_.list[0].text, c.text);
        EXPECT_EQ(messages_.list[0].icon, c.icon);
        EXPECT_EQ(test::readFile(path), test::readFile(dir_.file("expected.txt"))) << c.office;
        EXPECT_EQ(officesOfOurs(), 0) << c.office;
    }
}

// Whatever happens to our process, its office must not stay behind: killed with us, and its
// profile swept away by the next start.
TEST(OfficeProcess, DiesWithItsOwnerAndIsSweptAfterwards) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // A stand-in for a program that dies while its office runs.
        office::OfficeProcess office(office::findOffice());
        const pid_t pid = office.pid();
        [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t officePid = 0;
    ASSERT_EQ(::read(report[0], &officePid, sizeof officePid),
              static_cast<ssize_t>(sizeof officePid));
    ::close(report[0]);
    const std::string profilePrefix =
        std::string(office::OfficeProcess::kNamePrefix) + std::to_string(owner) + "-";
    auto leftovers = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            count += entry.path().filename().string().rfind(profilePrefix, 0) == 0;
        return count;
    };
    EXPECT_EQ(leftovers(), 1);
    // Its temporary files go inside its profile, and so with the profile when it is swept.
    {
        std::ifstream environ("/proc/" + std::to_string(officePid) + "/environ");
        std::string entry, tmpdir;
        while (std::getline(environ, entry, '\0'))
            if (entry.rfind("TMPDIR=", 0) == 0) tmpdir = entry.substr(7);
        EXPECT_EQ(fs::path(tmpdir).parent_path().filename().string().rfind(profilePrefix, 0), 0u)
            << "TMPDIR=" << tmpdir;
    }

    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // Dead once it no longer exists or is a zombie: whether and when the orphan is reaped
    // depends on the machine's init, not on us.
    auto dead = [&] {
        if (::kill(officePid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(officePid) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {  // up to 5 s
        gone = dead();
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the office outlived its owner";
    EXPECT_EQ(leftovers(), 1);  // nobody was left to clean up

    ::setenv("NENDARO_OFFICE", "/bin/true", 1);
    office::OfficeProcess next(office::findOffice());
    ::unsetenv("NENDARO_OFFICE");
    EXPECT_EQ(leftovers(), 0);
}

}  // namespace
}  // namespace nendaro
