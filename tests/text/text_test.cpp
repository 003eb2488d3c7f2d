// The text module: UTF-8 decoded here agrees with iconv's on every short sequence, and the
// conversions, the repair of UTF-8 and the length in UTF-16 units agree with widen().

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Text.h"

namespace nendaro::test {
namespace {

// glibc's own name of its UTF-8 converter, which isUtf8() does not take for UTF-8: widen()
// leaves such text to iconv.
constexpr const char* kIconvUtf8 = "ISO-10646/UTF8/";

// Every sequence of up to four bytes drawn from the bytes where UTF-8's rules change: ASCII,
// the edges of the trail bytes' ranges, every kind of lead byte and the bytes never used.
std::vector<std::string> shortSequences() {
    const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    std::vector<std::string> all{""};
    std::size_t from = 0;
    for (int length = 1; length <= 4; ++length) {
        const std::size_t to = all.size();
        for (std::size_t i = from; i < to; ++i)
            for (const unsigned char b : edges) all.push_back(all[i] + static_cast<char>(b));
        from = to;
    }
    return all;
}

TEST(Utf8, DecodesEveryShortSequenceAsIconvDoes) {
    ASSERT_FALSE(text::isUtf8(kIconvUtf8));
    for (const std::string& s : shortSequences()) {
        // Behind an ASCII letter, so that iconv is called even for a single byte.
        const std::string bytes = "a" + s;
        const std::u16string expected = text::widen(bytes, kIconvUtf8);
        ASSERT_EQ(text::widen(bytes, "UTF-8"), expected) << testing::PrintToString(bytes);
        ASSERT_EQ(text::toUtf16(bytes), expected) << testing::PrintToString(bytes);
        const bool valid = expected.find(u'\uFFFD') == std::u16string::npos;
        ASSERT_EQ(text::isValidText(bytes, "UTF-8"), valid) << testing::PrintToString(bytes);
        ASSERT_EQ(text::isValidUtf8(bytes), valid) << testing::PrintToString(bytes);
        ASSERT_EQ(text::utf16Length(bytes, "utf-8"), expected.size())
            << testing::PrintToString(bytes);
        // The repaired bytes are well-formed and say the same.
        std::string repaired;
        text::appendValidUtf8(repaired, bytes);
        ASSERT_TRUE(text::isValidUtf8(repaired)) << testing::PrintToString(bytes);
        ASSERT_EQ(repaired, text::toUtf8(expected)) << testing::PrintToString(bytes);
        if (valid) {
            ASSERT_EQ(repaired, bytes);
        }
    }
}

TEST(Utf8, StepsThroughTextOneCharacterOrOneBadByteAtATime) {
    struct Case {
        const char* bytes;
        std::u32string characters;
        bool valid;
    };
    const Case cases[] = {
        {"a\xc3\xa9", U"a\u00e9", true},
        {"\xf0\x9f\x98\x80z", U"\U0001F600z", true},
        {"\xe2\x82", U"\uFFFD\uFFFD", false},            // cut short: each byte on its own
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", false},  // an encoded surrogate
        {"\xc0\xaf", U"\uFFFD\uFFFD", false},            // overlong
    };
    for (const Case& c : cases) {
        const std::string_view bytes = c.bytes;
        std::u32string got;
        bool valid = true;
        for (std::size_t i = 0; i < bytes.size();) got += text::nextCodePoint(bytes, i, valid);
        EXPECT_EQ(got, c.characters) << c.bytes;
        EXPECT_EQ(valid, c.valid) << c.bytes;
    }
}

TEST(Utf16, ToUtf8JoinsPairsAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {u"abc", "abc"},
        {u"T\u00f6r\u00f6k \u4e2d", "T\xc3\xb6r\xc3\xb6k \xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(u"a\xD800"), "a\xef\xbf\xbd"},  // high at the end
        {std::u16string(u"\xDC00"
                        u"b"),
         "\xef\xbf\xbd"
         "b"},  // low alone
        {std::u16string(u"\xD83D"
                        u"c"),
         "\xef\xbf\xbd"
         "c"},  // high, then no low
        {std::u16string(u"\xD83D\xD83D\xDE00"), "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::toUtf8(c.wide), c.utf8) << c.utf8;
        // Back again: UTF-16 with U+FFFD for what had no UTF-8 form.
        EXPECT_EQ(text::toUtf8(text::toUtf16(c.utf8)), c.utf8) << c.utf8;
    }
}

TEST(Utf16Length, CountsWhatSpreadsheetsCountInAnyEncoding) {
    struct Case {
        std::string bytes;
        const char* encoding;
        std::size_t units;
    };
    const Case cases[] = {
        {"plain", "", 5},
        {"caf\xc3\xa9", "UTF-8", 4},
        {"\xf0\x9f\x98\x80", "UTF-8", 2},  // a pair
        {"a\xff\xfe", "UTF-8", 3},         // each bad byte one U+FFFD
        {"T\xf6r\xf6korsz\xe1g", "windows-1250", 11},
        {"\x93\xfa\x96\x7b", "Shift_JIS", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::utf16Length(c.bytes, c.encoding), c.units) << c.bytes;
        EXPECT_EQ(text::widen(c.bytes, c.encoding).size(), c.units) << c.bytes;
    }
}

TEST(EscapeForMessage, KeepsPrintableTextAndEscapesWhatATerminalWouldObey) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text, T\xc3\xb6\xe2\x82\xac", "plain text, T\xc3\xb6\xe2\x82\xac"},
        // A title set and the screen cleared: ESC ] ... BEL, ESC [ 2 J.
        {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
        {std::string("a\0b\tc\r\n\x7f", 8), "a\\x00b\\x09c\\x0d\\x0a\\x7f"},
        // C1 controls: CSI as a character (U+009B), and as a lone byte.
        {"\xc2\x9b"
         "2J \x9b",
         "\\xc2\\x9b"
         "2J \\x9b"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::escapeForMessage(c.bytes), c.shown) << c.shown;
}

TEST(MayHoldNonXmlCharacters, FindsAControlOrTheLeadOfUFFFFAtAnyPlace) {
    EXPECT_FALSE(text::mayHoldNonXmlCharacters(""));
    EXPECT_FALSE(text::mayHoldNonXmlCharacters("plain text of some length, T\xc3\xb6 \x7f~ "));
    EXPECT_FALSE(text::mayHoldNonXmlCharacters("\xee\xf0\xff\x80 \x20\x21"));
    // Each byte that may begin such a character, at every place of a word and of the tail.
    for (const char c : {'\0', '\x01', '\x1f', '\t', '\xef'}) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = c;
            EXPECT_TRUE(text::mayHoldNonXmlCharacters(text))
                << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " at " << at;
        }
    }
}

}  // namespace
}  // namespace nendaro::test
