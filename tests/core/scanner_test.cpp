// The tag scanner: tag texts, texts between tags, and matching pairs.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/TagScanner.h"
#include "platform/files/FileCalls.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

// Opens bytes on a scanner the way a load does, ready for single scans.
class Scanner : public testing::Test {
protected:
    void open(const std::string& bytes) { ASSERT_TRUE(scanner.open(dir.write("in.xml", bytes))); }
    std::vector<std::string> stack() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < scanner.tags().size(); ++i) out.emplace_back(scanner.tags()[i]);
        return out;
    }

    TempDir dir;
    TagScanner scanner;
};

TEST_F(Scanner, TagTextKeepsOnlyTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"<c x=1>", "<c>"},         {"</c>", "</c>"},       {"<?xml version=1.0?>", "<?xml>"},
        {"<!-- note -->", "<!-->"}, {"<br/>", "<br/>"},     {"<br />", "<br>"},
        {"<a\tb=1>", "<a>"},        {"<a\r\nb>", "<a\nb>"}, {"<>", "<>"},
    };
    for (const auto& [input, tag] : cases) {
        scanner.tags().clear();
        open(std::string("  ") + input + "after");
        ASSERT_TRUE(scanner.ReadTag()) << input;
        EXPECT_EQ(stack(), std::vector<std::string>{tag}) << input;
        EXPECT_EQ(scanner.ReadText(), "after") << input;
    }
}

TEST_F(Scanner, ReadTextStopsOnTheLessThanAndLeavesItForReadTag) {
    open("  x  <a>\t\n\r\n\t<b>");
    EXPECT_EQ(scanner.ReadText(), "  x  ");
    EXPECT_EQ(scanner.cursor(), 5);
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.cursor(), 8);
    EXPECT_EQ(scanner.ReadText(), "");
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(stack(), (std::vector<std::string>{"<a>", "<b>"}));
    EXPECT_FALSE(scanner.ReadTag());
}

TEST_F(Scanner, CursorCountsCarriageReturnsWithTheNextCharacter) {
    open("<a>\r\nx\r\n<b>");
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.ReadText(), "x");
    EXPECT_EQ(scanner.cursor(), 8);  // on the '<' of '<b>', carriage returns included
}

TEST_F(Scanner, ScansResumeAtTheCursor) {
    open("<a>one<b>two");
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.ReadText(), "one");
    scanner.seek(1);  // back inside the first tag: its name is read as text
    EXPECT_EQ(scanner.ReadText(), "a>one");
}

// Reads that count themselves, so that a test can wait for the helper thread's read.
std::atomic<int> readsDone{0};
ssize_t countedRead(int fd, void* buffer, size_t count) {
    const ssize_t got = systemFileCalls().read(fd, buffer, count);
    ++readsDone;
    return got;
}

TEST_F(Scanner, ScansResumeAtTheCursorWhileTheNextBlockIsReadAhead) {
    // Blocks large enough to be read ahead: going back drops the block read ahead, and the
    // file is read again from the cursor.
    scanner.input().setBlockSize(TextInput::kReadAheadBlock);
    std::string bytes = "<a>one";
    std::size_t tags = 1;
    for (; bytes.size() < 3 * TextInput::kReadAheadBlock; tags += 2) bytes += "<b>two</b>";
    open(bytes);
    auto tagsToTheEnd = [&] {
        std::size_t n = 0;
        while (scanner.ReadTag()) {
            ++n;
            scanner.ReadText();
        }
        return n;
    };
    FileCalls counting = systemFileCalls();
    counting.read = countedRead;
    {
        const ReplacedFileCalls replaced(counting);
        readsDone = 0;
        ASSERT_TRUE(scanner.ReadTag());
        EXPECT_EQ(scanner.ReadText(), "one");
        while (scanner.cursor() < static_cast<std::int64_t>(TextInput::kReadAheadBlock) + 10) {
            ASSERT_TRUE(scanner.ReadTag());
            scanner.ReadText();
        }
        // The second block is scanned; the third has been read ahead.
        ASSERT_TRUE(waitUntil([] { return readsDone >= 3; })) << "no block was read ahead";
    }
    scanner.seek(1);
    EXPECT_EQ(scanner.ReadText(), "a>one");
    EXPECT_EQ(tagsToTheEnd(), tags - 1);
    scanner.seek(6);  // from the first '<b>', once the whole file was read
    EXPECT_EQ(tagsToTheEnd(), tags - 1);
}

TEST_F(Scanner, PopMatchedPairComparesOnlyTheTopTwo) {
    struct Case {
        std::vector<std::string> tags;
        bool popped;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"<book>", "</book>"}, true, {}},
        {{"<r>", "<book>", "</book>"}, true, {"<r>"}},
        {{"<book>", "</Book>"}, false, {"<book>", "</Book>"}},
        {{"<a>", "<b/>", "</a>"}, false, {"<a>", "<b/>", "</a>"}},
        {{"</a>", "<a>"}, false, {"</a>", "<a>"}},
        {{"<a>"}, false, {"<a>"}},
        {{}, false, {}},
        {{"<>", "</>"}, true, {}},
        {{"<ab>", "</a>"}, false, {"<ab>", "</a>"}},
    };
    for (const Case& c : cases) {
        scanner.tags().clear();
        for (const auto& tag : c.tags) scanner.tags().push(tag);
        EXPECT_EQ(scanner.PopMatchedPair(), c.popped) << testing::PrintToString(c.tags);
        EXPECT_EQ(stack(), c.left);
    }
}

}  // namespace
}  // namespace nendaro::test
