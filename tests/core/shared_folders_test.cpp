// Saves into folders that other users share (sticky and world-writable, as /tmp is): a link
// there is followed only where the kernel would follow it for the user, and another user's
// file that the user may write is saved in place, as it cannot be renamed over. Also how often
// a run of saves syncs its folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

// A user made for the test, removed with everything of theirs when it ends. Made only as root
// where useradd is installed; reason() says why not otherwise.
class TestUser {
public:
    TestUser() {
        if (geteuid() != 0) {
            reason_ = "only root can make a second user";
            return;
        }
        if (access("/usr/sbin/useradd", X_OK) != 0) {
            reason_ = "useradd is not installed";
            return;
        }
        name_ = "nendaro-t" + std::to_string(getpid());
        const std::string add = "/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + name_;
        const passwd* user = std::system(add.c_str()) == 0 ? getpwnam(name_.c_str()) : nullptr;
        if (!user) {
            reason_ = "useradd could not make " + name_;
            name_.clear();
            return;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
    }
    ~TestUser() {
        if (!name_.empty()) std::system(("/usr/sbin/userdel " + name_).c_str());
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    const std::string& reason() const { return reason_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_, reason_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The kernel's rule on links in shared folders held on or off for the life of the scope, as
// fs.protected_symlinks would; the machine's own setting is left alone.
class LinkRule {
public:
    explicit LinkRule(bool on) {
        linksProtected = on ? +[] { return true; } : +[] { return false; };
    }
    ~LinkRule() { linksProtected = systemLinksProtected; }
    LinkRule(const LinkRule&) = delete;
    LinkRule& operator=(const LinkRule&) = delete;
};

// The names in folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Saves table at path as File > Save As does: text or a workbook after the name.
Status saveAs(OSTREL& converter, ResultTable& table, const std::string& path) {
    Outcome saved = converter.SaveTable(table, path);
    if (!saved) return std::move(saved.failure());
    return {};
}

enum class LinkOwner { User, FolderOwner, Other };

struct LinkCase {
    const char* name;
    mode_t folderMode;  // of the folder that holds the link
    LinkOwner owner;    // of the link
    bool ruleOn;        // fs.protected_symlinks
    const char* suffix;
    bool throughFolder = false;  // the link names the victim's folder, not the file
    bool followed = false;       // the victim is replaced; else the save fails, the victim kept
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

const LinkCase kLinkCases[] = {
    {"OthersLinkInStickyFolderXls", 01777, LinkOwner::Other, true, ".xls"},
    {"OthersLinkInStickyFolderXlsx", 01777, LinkOwner::Other, true, ".xlsx"},
    {"OthersLinkInStickyFolderText", 01777, LinkOwner::Other, true, ".txt"},
    {"OthersLinkToAFolderOnTheWay", 01777, LinkOwner::Other, true, ".txt", true},
    // Where the kernel follows the link, so does the save: saving through a link to one's own
    // file is a feature.
    {"RuleOff", 01777, LinkOwner::Other, false, ".xls", false, true},
    {"OwnLinkInStickyFolder", 01777, LinkOwner::User, true, ".xls", false, true},
    {"FolderOwnersLink", 01777, LinkOwner::FolderOwner, true, ".txt", false, true},
    {"OthersLinkInFolderNotSticky", 0777, LinkOwner::Other, true, ".xlsx", false, true},
    {"OthersLinkInStickyFolderNotWorldWritable", 01775, LinkOwner::Other, true, ".txt", false,
     true},
};

class LinkInSharedFolder : public testing::TestWithParam<LinkCase> {
protected:
    static void SetUpTestSuite() { registerDefaultServers(); }
};

TEST_P(LinkInSharedFolder, IsFollowedOnlyWhereTheKernelWould) {
    const LinkCase& c = GetParam();
    TestUser other;
    if (!other.reason().empty()) GTEST_SKIP() << other.reason();
    TempDir dir;
    std::filesystem::create_directory(dir.file("victim"));
    const std::string victim = dir.write("victim/important", "precious");
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    // The folder belongs to the other user where the link is the folder owner's.
    if (c.owner == LinkOwner::FolderOwner) {
        ASSERT_EQ(chown(shared.c_str(), other.uid(), 0), 0);
    }
    const std::string link = shared + "/out" + c.suffix;
    const std::string path = c.throughFolder ? shared + "/to/important" : link;
    ASSERT_EQ(symlink(c.throughFolder ? dir.file("victim").c_str() : victim.c_str(),
                      c.throughFolder ? (shared + "/to").c_str() : link.c_str()),
              0);
    if (c.owner != LinkOwner::User) {
        ASSERT_EQ(lchown((c.throughFolder ? shared + "/to" : link).c_str(), other.uid(), 0), 0);
    }

    LinkRule rule(c.ruleOn);
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    const Status saved =
        c.throughFolder ? converter.WriteTabText(table, path) : saveAs(converter, table, path);
    if (c.followed) {
        EXPECT_TRUE(succeeded(saved));
        EXPECT_NE(readFile(victim), "precious");
    } else {
        EXPECT_EQ(reasonOf(saved, path), "Permission denied");
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_TRUE(std::filesystem::is_symlink(c.throughFolder ? shared + "/to" : link));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"shared", "victim"}));
    EXPECT_EQ(namesIn(dir.file("victim")), std::vector<std::string>{"important"})
        << "no temporary left beside the victim";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkInSharedFolder, testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkInSharedFolder, ThatNamesNoFileCreatesNothing) {
    TestUser other;
    if (!other.reason().empty()) GTEST_SKIP() << other.reason();
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/out.txt";
    ASSERT_EQ(symlink(dir.file("planted").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), other.uid(), 0), 0);
    LinkRule rule(true);
    OSTREL converter(nullptr);
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    EXPECT_EQ(reasonOf(converter.WriteTabText(table, link), link), "Permission denied");
    EXPECT_FALSE(std::filesystem::exists(dir.file("planted")));
}

// The walk that applies the rule is also what the save follows, so it must lead where the
// kernel's own resolution leads: own links, chains, a folder on the way, "..", and a rest that
// does not exist yet.
TEST(FollowLinks, LeadsWhereTheKernelLeads) {
    TempDir dir;
    const std::string real = std::filesystem::canonical(dir.file("")).string();
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    writeFile(dir.file("folder/file.xls"), "x");
    ASSERT_EQ(symlink("folder/file.xls", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("link", dir.file("chain").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("folder").c_str(), dir.file("to-folder").c_str()), 0);
    ASSERT_EQ(symlink("missing.xls", dir.file("dangling").c_str()), 0);
    const struct {
        std::string path, leadsTo;
    } cases[] = {
        {dir.file("folder/file.xls"), real + "/folder/file.xls"},
        {dir.file("link"), real + "/folder/file.xls"},
        {dir.file("chain"), real + "/folder/file.xls"},
        {dir.file("to-folder/file.xls"), real + "/folder/file.xls"},
        {dir.file("to-folder/../folder/./file.xls"), real + "/folder/file.xls"},
        {dir.file("to-folder/new.xls"), real + "/folder/new.xls"},
        {dir.file("dangling"), real + "/missing.xls"},
        {dir.file("no/such/folder.xls"), real + "/no/such/folder.xls"},
    };
    for (const bool rule : {false, true}) {
        LinkRule held(rule);
        for (const auto& c : cases) {
            const Result<std::string> followed = followLinks(c.path);
            ASSERT_TRUE(followed) << c.path;
            EXPECT_EQ(followed.value(), c.leadsTo) << c.path;
        }
    }
}

// Another user's file that the saving user may write, in a sticky folder: it cannot be renamed
// over, so it is written in place and keeps its owner and mode.
TEST(OthersFileInStickyFolder, IsSavedInPlace) {
    TestUser saver;
    if (!saver.reason().empty()) GTEST_SKIP() << saver.reason();
    registerDefaultServers();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the saver may reach the shared folder
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // With fs.protected_regular on, the kernel refuses an open of another user's file here to
    // create it, unless through the descriptor the save holds.
    const std::vector<std::string> names = {"out.txt", "out.xls", "out.xlsx"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = shared + "/" + name;
        writeFile(path, "previous contents");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // nobody's
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ResultTable table;
        fillTable(table, {"a"}, Rows{{"1"}});
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(saver.gid()) != 0 || setuid(saver.uid()) != 0) _exit(2);
            OSTREL converter(nullptr);
            Outcome saved = converter.SaveTable(table, path);
            _exit(saved && !converter.SavedAsText() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(readFile(path), "previous contents");
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
    EXPECT_EQ(namesIn(shared), names) << "no temporary left";
}

// Counts the syncs of folders, and of files.
class CountedSyncs {
public:
    CountedSyncs() : replaced_(calls()) { folders = files = 0; }
    static inline int folders = 0, files = 0;

private:
    static FileCalls calls() {
        FileCalls counted = systemFileCalls();
        counted.fsync = [](int fd) {
            struct stat info {};
            ++(fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? folders : files);
            return systemFileCalls().fsync(fd);
        };
        return counted;
    }
    ReplacedFileCalls replaced_;
};

TEST(FolderSyncs, ARunSyncsItsFolderOnceAfterEveryFileIsSynced) {
    TempDir dir;
    OSTREL converter(nullptr);
    ResultTable table;
    fillTable(table, {"a"}, Rows{{"1"}});
    CountedSyncs syncs;
    {
        ReplacingFile::FolderSyncs run;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            ASSERT_TRUE(succeeded(converter.WriteTabText(table, dir.file(name))));
        EXPECT_EQ(CountedSyncs::files, 3);
        EXPECT_EQ(CountedSyncs::folders, 0);
    }
    EXPECT_EQ(CountedSyncs::folders, 1);
    // Outside a run, each save syncs its folder.
    ASSERT_TRUE(succeeded(converter.WriteTabText(table, dir.file("d.txt"))));
    EXPECT_EQ(CountedSyncs::files, 4);
    EXPECT_EQ(CountedSyncs::folders, 2);
}

}  // namespace
}  // namespace nendaro::test
