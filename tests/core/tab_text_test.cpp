// The tab-separated writer: the format, replacing files, and failing without loss.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class TabText : public testing::Test {
protected:
    TabText() {
        auto sink = std::make_unique<RecordedProgress>();
        progress = sink.get();
        converter = std::make_unique<OSTREL>(std::move(sink));
    }
    bool write(const std::string& path) {
        const Status saved = converter->WriteTabText(table, path);
        reason = reasonOf(saved, path);
        return saved.ok();
    }

    TempDir dir;
    RecordedMessages messages;
    RecordedProgress* progress;
    std::unique_ptr<OSTREL> converter;
    ResultTable table;
    std::string reason;
};

TEST_F(TabText, Format) {
    struct Case {
        std::vector<std::string> columns;
        Rows rows;
        std::string bytes;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, Rows{{"1", "2"}, {"3", "", "4"}}, "a\tb\tc\r\n1\t2\r\n3\t\t4\r\n"},
        {{"x"}, Rows{{""}}, "x\r\n\r\n"},
        {{"a\nb", "c"}, Rows{{"&amp;", "\xC3\xA9"}}, "a\nb\tc\r\n&amp;\t\xC3\xA9\r\n"},
    };
    for (const Case& c : cases) {
        ResultTable t;
        fillTable(t, c.columns, c.rows);
        ASSERT_TRUE(succeeded(converter->WriteTabText(t, dir.file("out.xls"))));
        EXPECT_EQ(readFile(dir.file("out.xls")), c.bytes);
        EXPECT_EQ(progress->maximum, static_cast<std::int64_t>(c.rows.size()) + 1);
        EXPECT_EQ(progress->position, progress->maximum);
        EXPECT_EQ(progress->open, 0);
    }
}

TEST_F(TabText, ReplacesAnExistingFileAndKeepsItsMode) {
    const std::string path = dir.write("out.xls", std::string(10000, 'o'));
    chmod(path.c_str(), 0640);
    fillTable(table, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(write(path)) << reason;
    EXPECT_EQ(readFile(path), "a\r\n1\r\n");
    struct stat info {};
    stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.xls"}) << "no temporary left";
}

TEST_F(TabText, WritesThroughALinkToTheFileItNames) {
    const std::string target = dir.write("target.xls", "old");
    std::filesystem::create_symlink(target, dir.file("link.xls"));
    fillTable(table, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(write(dir.file("link.xls"))) << reason;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.xls")));
    EXPECT_EQ(readFile(target), "a\r\n1\r\n");
}

TEST_F(TabText, LinkToNoFileCreatesTheFileItNames) {
    std::filesystem::create_symlink("named.xls", dir.file("link.xls"));
    fillTable(table, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(write(dir.file("link.xls"))) << reason;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.xls")));
    EXPECT_EQ(readFile(dir.file("named.xls")), "a\r\n1\r\n");
}

TEST_F(TabText, PipeIsWrittenNotReplaced) {
    const std::string fifo = dir.file("pipe.xls");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    fillTable(table, {"a"}, Rows{{"1"}});
    const bool saved = write(fifo);
    reader.join();
    EXPECT_TRUE(saved) << reason;
    EXPECT_EQ(received, "a\r\n1\r\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(TabText, NameAsLongAsTheFileSystemAllows) {
    const std::string name = std::string(250, 'n') + ".xls";
    fillTable(table, {"a"}, Rows{{"1"}});
    ASSERT_TRUE(write(dir.file(name))) << reason;
    EXPECT_EQ(readFile(dir.file(name)), "a\r\n1\r\n");
}

TEST_F(TabText, ReadOnlyFileIsLeftAlone) {
    const std::string path = dir.write("out.xls", "previous contents");
    chmod(path.c_str(), 0444);
    fillTable(table, {"a"}, Rows{{"1"}});
    if (geteuid() != 0) {
        EXPECT_FALSE(write(path));
        EXPECT_EQ(reason, "Permission denied");
    } else {
        // Root may write anything: try as nobody, in a child.
        chmod(dir.path().c_str(), 0777);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            _exit(write(path) ? 1 : reason == "Permission denied" ? 0 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.xls"});
}

TEST_F(TabText, MissingFolderFailsWithTheReason) {
    fillTable(table, {"a"}, Rows{{"1"}});
    EXPECT_FALSE(write(dir.file("no/such/out.xls")));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_EQ(progress->open, 0);
    EXPECT_TRUE(dir.entries().empty());
}

// A file that an office has open is not replaced under it; a lock that an office of ours
// left when its owner died does not count.
TEST_F(TabText, FileOpenInAnOfficeIsLeftAlone) {
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    struct Case {
        const char* lock;
        const char* reason;  // nullptr: saved
    };
    const std::string deadProfile =
        std::string("file:///tmp/nendaro-office-") + std::to_string(dead) + "-x;";
    const std::string liveProfile =
        std::string("file:///tmp/nendaro-office-") + std::to_string(getpid()) + "-x;";
    // A process number means something only on the host that ran it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string here = host;
    const std::string deadOfOurs = ",ann," + here + ",15.12.2026 09:00," + deadProfile;
    const std::string liveOfOurs = ",ann," + here + ",15.12.2026 09:00," + liveProfile;
    const std::string deadElsewhere = ",ann,desk,15.12.2026 09:00," + deadProfile;
    const std::string liveReason = "it is open in LibreOffice, locked by ann on " + here;
    const Case cases[] = {
        {"Ann Lee,ann,desk,15.12.2026 09:00,file:///home/ann/.config/libreoffice/4;",
         "it is open in LibreOffice, locked by Ann Lee on desk"},
        {",ann,desk,15.12.2026 09:00,file:///home/ann/.config/libreoffice/4;",
         "it is open in LibreOffice, locked by ann on desk"},
        {liveOfOurs.c_str(), liveReason.c_str()},
        {deadOfOurs.c_str(), nullptr},
        {deadElsewhere.c_str(), "it is open in LibreOffice, locked by ann on desk"},
        // The holder's name is quoted with its control characters escaped.
        {"\x1b[2Jx\x07,ann,desk,15.12.2026 09:00,file:///home/ann/.config/libreoffice/4;",
         "it is open in LibreOffice, locked by \\x1b[2Jx\\x07 on desk"},
    };
    fillTable(table, {"a"}, Rows{{"1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        const std::string path = dir.write("out.xls", "previous contents");
        dir.write(".~lock.out.xls#", c.lock);
        reason.clear();
        EXPECT_EQ(write(path), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason ? c.reason : "");
        EXPECT_EQ(readFile(path), c.reason ? "previous contents" : "a\r\n1\r\n");
    }
}

TEST(TabTextUnwinding, ExceptionPartWayLeavesThePreviousFileAndNoTemporary) {
    class ThrowingProgress final : public ProgressSink {
    public:
        void start(std::int64_t) override {}
        void advance(std::int64_t) override { throw std::runtime_error("stop"); }
        void finish() override {}
    };
    TempDir dir;
    OSTREL converter(std::make_unique<ThrowingProgress>());
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    const std::string path = dir.write("out.xls", "previous contents");
    EXPECT_THROW((void)converter.WriteTabText(table, path), std::runtime_error);
    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.xls"});
}

TEST_F(TabText, SaveTableWritesTheSameText) {
    fillTable(table, {"a", "b"}, Rows{{"1", "2"}});
    ASSERT_TRUE(succeeded(messages.noticed(converter->SaveTable(table, dir.file("out.xls")))));
    EXPECT_EQ(readFile(dir.file("out.xls")), "a\tb\r\n1\t2\r\n");
}

// A tag's name may run onto the next line before its attributes; the column it names holds
// its name without the line end, so the text's header stays one line and the tag names the
// same column as its one-line twin. A line end within a name is a space, as the window shows
// it.
TEST_F(TabText, ColumnNamesHoldNoLineEndsOrTabs) {
    struct Case {
        const char* name;
        std::string input;
        std::string text;
    };
    const Case cases[] = {
        {"AttributesOnTheNextLine", "<r>\n<e><name\n  attr=\"x\">1</name><b>2</b></e>\n</r>\n",
         "name\tb\r\n1\t2\r\n"},
        {"CrLfBeforeTheAttributes", "<r>\r\n<e><name\r\n\tattr=\"x\">1</name><b\r\n>2</b></e></r>",
         "name\tb\r\n1\t2\r\n"},
        {"SameColumnAsTheOneLineTag", "<r><e><a\n x=\"1\">1</a\n></e><e><a>2</a></e></r>",
         "a\r\n1\r\n2\r\n"},
        {"LineFeedWithinTheName", "<r><e><a\nb>1</a\nb><c>2</c></e></r>", "a b\tc\r\n1\t2\r\n"},
        {"RunOfLineEndsIsOneSpace", "<r><e><a\r\n\nb\n x=\"1\">1</a\n\nb\n></e></r>",
         "a b\r\n1\r\n"},
        {"PlainNamesAreUnchanged", "<r><e><a b=\"1\">1</a></e></r>", "a\r\n1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.write("in.xml", c.input);
        ResultTable loaded;
        ASSERT_TRUE(succeeded(messages.noticed(converter->LoadFile(loaded, input))));
        for (int column = 0; column < loaded.columnCount(); ++column)
            EXPECT_EQ(loaded.columnCaption(column).find_first_of("\t\r\n"), std::string::npos);
        ASSERT_TRUE(succeeded(messages.noticed(converter->SaveTable(loaded, dir.file("out.txt")))));
        EXPECT_EQ(readFile(dir.file("out.txt")), c.text);
    }
}

}  // namespace
}  // namespace nendaro::test
