// The file's own encoding: what its first bytes declare, how the loader reads it, and how the
// table's texts decode.

#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "platform/text/Encoding.h"
#include "platform/text/Text.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// text (ASCII or UTF-8 given as code points below U+10000, or pairs) as UTF-16 or UTF-32.
std::string wide(std::u32string_view text, int unit, bool bigEndian) {
    std::string out;
    auto put = [&](char32_t value) {
        for (int i = 0; i < unit; ++i) {
            const int shift = 8 * (bigEndian ? unit - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    for (const char32_t c : text) {
        if (unit == 2 && c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

TEST(DetectEncoding, ReadsTheMarkOrTheDeclaration) {
    using namespace std::string_literals;
    struct Case {
        std::string head;
        FileEncoding expected;
    };
    const Case cases[] = {
        {"<r/>", {"", 0, false}},
        {"\xEF\xBB\xBF<r/>", {"UTF-8", 3, false}},
        {"\xFF\xFE<\0"s, {"UTF-16LE", 2, true}},
        {"\xFE\xFF\0<"s, {"UTF-16BE", 2, true}},
        {"\xFF\xFE\0\0<\0\0\0"s, {"UTF-32LE", 4, true}},
        {"\0\0\xFE\xFF\0\0\0<"s, {"UTF-32BE", 4, true}},
        {"<\0?\0x\0"s, {"UTF-16LE", 0, true}},
        {"\0<\0?\0x"s, {"UTF-16BE", 0, true}},
        {"<\0\0\0?\0\0\0"s, {"UTF-32LE", 0, true}},
        {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><r/>", {"windows-1250", 0, false}},
        {"<?xml version='1.0' encoding = 'Shift_JIS' ?>", {"Shift_JIS", 0, false}},
        {"<?xml version=\"1.0\"?>", {"UTF-8", 0, false}},  // no encoding: XML's default
        {"<?xml version=\"1.0\" standalone=\"yes\"?>", {"UTF-8", 0, false}},
        {"<?xml-stylesheet href=\"a\"?>", {"", 0, false}},                 // not a declaration
        {" <?xml version=\"1.0\" encoding=\"latin1\"?>", {"", 0, false}},  // not at the start
        // The mark wins over a declaration that disagrees with it.
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?>", {"UTF-8", 3, false}},
    };
    for (const Case& c : cases) {
        const FileEncoding got = detectEncoding(c.head);
        EXPECT_EQ(got.name, c.expected.name) << c.head;
        EXPECT_EQ(got.markLength, c.expected.markLength) << c.head;
        EXPECT_EQ(got.wide, c.expected.wide) << c.head;
    }
}

Loaded load(const std::string& bytes, std::size_t blockSize = TextInput::kBlockSize) {
    Loaded got = loadBytes(bytes, false, blockSize);
    EXPECT_TRUE(got.complete);
    return got;
}

const std::u32string kRecords = U"<r>\r\n\t<e><a>T\u00f6</a><b>\U0001F600</b></e>\r\n</r>\r\n";
const Picture kRecordsUtf8{{"a", "b"}, Rows{{"T\xc3\xb6", "\xf0\x9f\x98\x80"}}};

TEST(LoadEncoding, WideFilesAreReadAsUtf8InBothReadings) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::u32string declared32 = U"<?xml version=\"1.0\" encoding=\"UTF-32\"?>" + kRecords;
    const Case cases[] = {
        {"UTF-16 LE with a mark", "\xFF\xFE" + wide(kRecords, 2, false)},
        {"UTF-16 BE with a mark", "\xFE\xFF" + wide(kRecords, 2, true)},
        {"UTF-32 LE with a mark", wide(U"\uFEFF" + kRecords, 4, false)},
        {"UTF-32 BE with a mark", wide(U"\uFEFF" + kRecords, 4, true)},
        {"UTF-16 LE declared",
         wide(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kRecords, 2, false)},
        {"UTF-32 LE declared", wide(declared32, 4, false)},
        {"UTF-32 BE declared", wide(declared32, 4, true)},
        {"UTF-32 LE with a mark and a declaration", wide(U"\uFEFF" + declared32, 4, false)},
    };
    for (const bool xml : {false, true}) {
        for (const Case& c : cases) {
            // Small blocks cut units and surrogate pairs at every possible place.
            for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                      std::size_t{5}, std::size_t{7}, TextInput::kBlockSize}) {
                const Loaded got = loadBytes(c.bytes, xml, block);
                EXPECT_TRUE(got.complete) << c.name << ", block " << block << ", xml " << xml
                                          << ": " << testing::PrintToString(got.messages);
                EXPECT_EQ(got.table, kRecordsUtf8) << c.name << ", block " << block;
                EXPECT_EQ(got.encoding, "UTF-8") << c.name;
                EXPECT_TRUE(got.messages.empty()) << c.name;
            }
        }
    }
}

TEST(LoadEncoding, InvalidWideUnitsBecomeReplacementCharactersWithAWarning) {
    const std::string replacement = "\xEF\xBF\xBD";
    auto warning = [](const std::string& text) {
        return std::vector<Message>{{"Warning", text, MessageIcon::Warning}};
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool xmlToo;  // UTF-32, which the XML reading converts as the tag reading does
        Picture table;
        std::string warning;
    };
    const Case cases[] = {
        // A lone low surrogate, a high surrogate before an ASCII unit, and an odd last byte.
        {"UTF-16 LE",
         "\xFF\xFE" + wide(U"<r><a>", 2, false) + std::string("\x00\xDC", 2) + "x" +
             std::string(1, '\0') + std::string("\x3D\xD8", 2) + wide(U"y</a></r>", 2, false) + "z",
         false,
         {{"a"}, Rows{{replacement + "x" + replacement + "y"}}},
         "3 units of the file in.xml are not valid UTF-16LE (the first: \"" + replacement +
             "\"); each is read as U+FFFD."},
        // A high surrogate before a character that is not a low one.
        {"UTF-16 BE",
         "\xFE\xFF" + wide(U"<r><a>ab", 2, true) + std::string("\xD8\x3D", 2) +
             wide(U"\u00e9</a></r>", 2, true),
         false,
         {{"a"}, Rows{{"ab" + replacement + "\xC3\xA9"}}},
         "1 unit of the file in.xml is not valid UTF-16BE (the first: \"ab" + replacement +
             "\"); it is read as U+FFFD."},
        // A value beyond U+10FFFF, and a surrogate, which UTF-32 cannot hold.
        {"UTF-32 LE",
         wide(U"\uFEFF<r><e><a>c", 4, false) + std::string("\x00\x00\x11\x00", 4) +
             wide(U"d</a></e><e><a>", 4, false) + std::string("\x00\xD8\x00\x00", 4) +
             wide(U"</a></e></r>", 4, false),
         true,
         {{"a"}, Rows{{"c" + replacement + "d"}, {replacement}}},
         "2 units of the file in.xml are not valid UTF-32LE (the first: \"c" + replacement +
             "\"); each is read as U+FFFD."},
    };
    for (const Case& c : cases) {
        for (const bool xml : {false, true}) {
            if (xml && !c.xmlToo) continue;
            for (std::size_t block : {std::size_t{1}, std::size_t{3}, TextInput::kBlockSize}) {
                const Loaded got = loadBytes(c.bytes, xml, block);
                EXPECT_TRUE(got.complete) << c.name;
                EXPECT_EQ(got.table, c.table) << c.name << ", block " << block << ", xml " << xml;
                // Where a small block cuts the text before it, less of it is shown.
                if (block == TextInput::kBlockSize)
                    EXPECT_EQ(got.messages, warning(c.warning)) << c.name << ", xml " << xml;
                else
                    EXPECT_EQ(got.messages.size(), 1u) << c.name << ", block " << block;
            }
        }
    }
}

TEST(LoadEncoding, AsciiCompatibleFilesKeepTheirBytesAndNameTheirEncoding) {
    struct Case {
        const char* name;
        std::string declared;  // the encoding attribute; empty: no declaration
        std::string value;     // the value's bytes in the file, kept as they are
        std::string encoding;  // the table's
        std::u16string text;   // the value decoded with the table's encoding
    };
    const Case cases[] = {
        {"windows-1250", "windows-1250", "T\xf6r\xf6korsz\xe1g", "windows-1250", u"Törökország"},
        {"ISO-8859-1", "ISO-8859-1", "caf\xe9", "windows-1252", u"café"},
        {"Shift_JIS", "Shift_JIS", "\x93\xfa\x96\x7b", "Shift_JIS", u"日本"},
        {"a declaration without an encoding", "-", "T\xc3\xb6", "UTF-8", u"Tö"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF", "T\xc3\xb6", "UTF-8", u"Tö"},
        {"invalid bytes", "windows-1253", "a\xAAz", "windows-1253", u"a\uFFFDz"},
        {"no mark, no declaration", "", "T\xc3\xb6", "", u"Tö"},
    };
    for (const Case& c : cases) {
        std::string file;
        if (c.declared == "-")
            file = "<?xml version=\"1.0\"?>\n";
        else if (c.declared == "\xEF\xBB\xBF")
            file = c.declared;
        else if (!c.declared.empty())
            file = "<?xml version=\"1.0\" encoding=\"" + c.declared + "\"?>\n";
        file += "<r>\n\t<e><a>" + c.value + "</a></e>\n</r>\n";
        const Loaded got = load(file);
        EXPECT_EQ(got.table, (Picture{{"a"}, Rows{{c.value}}})) << c.name;
        EXPECT_EQ(got.encoding, c.encoding) << c.name;
        EXPECT_TRUE(got.messages.empty()) << c.name;
        EXPECT_EQ(automation::widen(c.value, got.encoding), c.text) << c.name;
    }
}

TEST(LoadEncoding, UnsupportedEncodingWarnsAndReadsTheBytesAsTheyStand) {
    // Unknown to iconv; UTF-16 declared in ASCII bytes; encodings in which ASCII bytes can be
    // parts of other characters.
    for (const char* name : {"x-no-such-encoding", "UTF-16", "ISO-2022-JP", "UTF-7", "HZ"}) {
        const std::string file = std::string("<?xml version=\"1.0\" encoding=\"") + name +
                                 "\"?>\n<r><e><a>T\xc3\xb6</a></e></r>";
        const Loaded got = load(file);
        EXPECT_EQ(got.table, (Picture{{"a"}, Rows{{"T\xc3\xb6"}}})) << name;
        EXPECT_EQ(got.encoding, "") << name;
        EXPECT_EQ(got.messages,
                  (std::vector<Message>{{"Warning",
                                         std::string("Unsupported encoding \"") + name +
                                             "\" in the file in.xml; its bytes are read as "
                                             "they stand.",
                                         MessageIcon::Warning}}))
            << name;
    }
}

TEST(LoadEncoding, UnsupportedEncodingNameIsQuotedEscaped) {
    // A declared name that would set the terminal's title and clear it.
    const Loaded got = load(
        "<?xml version=\"1.0\" encoding=\"x\x1b]0;PWNED\x07\x1b[2J\"?>\n"
        "<r><e><a>1</a></e></r>");
    EXPECT_EQ(got.messages,
              (std::vector<Message>{{"Warning",
                                     "Unsupported encoding \"x\\x1b]0;PWNED\\x07\\x1b[2J\" in "
                                     "the file in.xml; its bytes are read as they stand.",
                                     MessageIcon::Warning}}));
}

TEST(LoadEncoding, TabSeparatedTextKeepsTheFilesBytesOrIsUtf8AsXml) {
    // The default reading writes the file's bytes; the XML reading writes UTF-8, with no mark.
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n\t<e><a>caf\xe9</a></e>\n</r>\n";
    for (const auto& [reading, text] : {std::pair{Reading::Tags, std::string("caf\xe9")},
                                        std::pair{Reading::Xml, std::string("caf\xc3\xa9")}}) {
        TempDir dir;
        RecordedMessages messages;
        OSTREL converter(nullptr);
        ResultTable table;
        ASSERT_TRUE(messages.told(converter.LoadFile(table, dir.write("in.xml", file), {reading})));
        ASSERT_TRUE(succeeded(converter.WriteTabText(table, dir.file("out.txt"))));
        EXPECT_EQ(readFile(dir.file("out.txt")), "a\r\n" + text + "\r\n");
    }
}

// UTF-8 for code points.
std::string utf8(std::u32string_view codePoints) {
    std::string out;
    for (const char32_t c : codePoints) text::appendUtf8(out, c);
    return out;
}

TEST(LoadEncoding, LegacyEncodingsDecodeAsBrowsersDoInBothReadings) {
    // For each, bytes on which other tables (glibc's, ICU's under the label's own name)
    // disagree, and the code points of the Encoding Standard's index for them.
    struct Case {
        const char* label;
        std::string value;
        std::u32string text;
        const char* encoding;  // the table's
    };
    const Case cases[] = {
        // Backslash and tilde stay ASCII; 0x80; halfwidth katakana; the wave dash as Windows
        // maps it; NEC and IBM extensions; the user-defined area.
        {"Shift_JIS", "\\~\x80\xA1\xDF\x81\x60\x87\x40\xFA\x40\xF0\x40",
         U"\\~\u0080\uFF61\uFF9F\uFF5E\u2460\u2170\uE000", "Shift_JIS"},
        {"ISO-8859-1", "\x80\x81\x9F\xE9", U"\u20AC\u0081\u0178\u00E9", "windows-1252"},
        {"TIS-620", "\x80\x85\x91\x92\xA1", U"\u20AC\u2026\u2018\u2019\u0E01", "windows-874"},
        // GBK's euro byte and extensions, GB 18030-2022's vertical comma, a four-byte form.
        {"GB2312", "\x80\xA1\xA4\xA1\xAA\x81\x40\xA6\xD9\x81\x30\x81\x30",
         U"\u20AC\u00B7\u2014\u4E02\uFE10\u0080", "GBK"},
        {"EUC-KR", "\x81\x41\xB0\xA1\xA2\xE6", U"\uAC02\uAC00\u20AC", "EUC-KR"},
        // Punctuation, a letter with its mark from one pair, the euro, a Hong Kong character.
        {"Big5", "\xA1\x45\xA1\xC2\xA2\x44\x88\x62\xA3\xE1\x87\x40",
         U"\u2027\u00AF\uFFE5\u00CA\u0304\u20AC\u43F0", "Big5"},
        // Nothing composed, nothing held back: the cell ends in shin and its dot.
        {"windows-1255", "\xCA\xF9\xD1", U"\u05BA\u05E9\u05C1", "windows-1255"},
        {"KOI8-R", "\xC1\xE1\x9A\xBF", U"\u0430\u0410\u00A0\u00A9", "KOI8-R"},
        {"windows-1250", "\x81\x83\x88\x8A\xF6", U"\u0081\u0083\u0088\u0160\u00F6", "windows-1250"},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("<?xml version=\"1.0\" encoding=\"") + c.label +
                                 "\"?>\n<r>\n\t<e><a>" + c.value + "</a></e>\n</r>\n";
        const Loaded tags = load(file);
        EXPECT_EQ(tags.table, (Picture{{"a"}, Rows{{c.value}}})) << c.label;
        EXPECT_EQ(tags.encoding, c.encoding) << c.label;
        EXPECT_EQ(text::toUtf8(automation::widen(c.value, tags.encoding)), utf8(c.text)) << c.label;
        // As XML, in blocks of one byte too, so that characters are cut between blocks.
        for (std::size_t block : {std::size_t{1}, TextInput::kBlockSize}) {
            const Loaded xml = loadBytes(file, true, block);
            EXPECT_TRUE(xml.complete) << c.label;
            EXPECT_TRUE(xml.messages.empty()) << c.label;
            EXPECT_EQ(xml.table, (Picture{{"a"}, Rows{{utf8(c.text)}}})) << c.label << " " << block;
        }
    }
}

TEST(LoadEncoding, ReadingAgainAfterAWideFileStartsPlain) {
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    ASSERT_TRUE(messages.told(
        converter.LoadFile(table, dir.write("a.xml", "\xFF\xFE" + wide(kRecords, 2, false)))));
    ASSERT_TRUE(
        messages.told(converter.LoadFile(table, dir.write("b.xml", "<r><e><a>1</a></e></r>"))));
    EXPECT_EQ(picture(table), (Picture{{"a"}, Rows{{"1"}}}));
    EXPECT_EQ(table.encoding(), "");
}

TEST(LoadEncoding, ScansSeekInAConvertedFile) {
    // In a converted file a seek back converts again.
    TempDir dir;
    TagScanner scanner;
    scanner.input().setBlockSize(3);
    ASSERT_TRUE(scanner.open(dir.write("in.xml", wide(U"<a>x</a><b>", 2, false))));
    ASSERT_TRUE(scanner.input().convertToUtf8("UTF-16LE", 0));
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.ReadText(), "x");
    scanner.seek(0);  // back to the start
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.tags().top(), "<a>");
    scanner.seek(8);  // ahead, to "<b>"
    ASSERT_TRUE(scanner.ReadTag());
    EXPECT_EQ(scanner.tags().top(), "<b>");
}

}  // namespace
}  // namespace nendaro::test
