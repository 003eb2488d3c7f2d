// The standard-XML reading: what a parser reads that the tag scanner does not, the same table
// rules, malformed input, and files that try to reach outside themselves.

#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Loaded loadXml(const std::string& bytes, bool xml = true) {
    return loadBytes(bytes, xml);
}

struct XmlCase {
    const char* name;
    std::string input;
    Picture expected;
    std::uint64_t replaced = 0;  // values replaced by a later one in their row
};

const XmlCase kCases[] = {
    {"EntitiesAreDecoded",
     "<r><e><a>x &amp; y &lt;z&gt; &quot;&apos;</a></e></r>",
     {{"a"}, Rows{{"x & y <z> \"'"}}}},
    {"NumericReferencesAreDecoded",
     "<r><e><a>&#84;&#xF6;&#x1F600;</a></e></r>",
     {{"a"}, Rows{{"T\xc3\xb6\xf0\x9f\x98\x80"}}}},
    {"CdataIsText", "<r><e><a><![CDATA[p<q]]>!</a></e></r>", {{"a"}, Rows{{"p<q!"}}}},
    {"CommentsAreSkipped",
     "<r>\n<!-- c > d -->\n<e><a>1<!-- in -->2</a></e></r>",
     {{"a"}, Rows{{"12"}}}},
    {"ProcessingInstructionsAreSkipped",
     "<?xml version=\"1.0\"?>\n<?app do this?>\n<r><e><?app x?><a>1</a></e></r>",
     {{"a"}, Rows{{"1"}}}},
    {"DoctypeWithInternalSubset",
     "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ENTITY who \"Anna &amp; Bo\">\n]>\n"
     "<r><e><a>&who;</a></e></r>",
     {{"a"}, Rows{{"Anna & Bo"}}}},
    {"AttributesAreFields",
     "<t>\n  <row id=\"7\" name=\"Anna\"/>\n  <row id=\"8\" name=\"B&amp;o\"/>\n</t>",
     {{"id", "name"}, Rows{{"7", "Anna"}, {"8", "B&o"}}}},
    {"AttributesBeforeChildElements",
     "<t><rec id=\"1\"><a>x</a></rec><rec id=\"2\" note=\" \"><a>y</a></rec></t>",
     {{"id", "a"}, Rows{{"1", "x"}, {"2", "y"}}}},
    {"AttributesAloneEndARecord",
     "<t><rec><a x=\"1\">v</a></rec><rec><a x=\"2\">w</a></rec></t>",
     {{"x", "a"}, Rows{{"1", "v"}, {"2", "w"}}}},
    {"SelfClosingElementsHoldNothing",
     "<t><r><a>1</a><b/></r><r><a>2</a><b /></r></t>",
     {{"a"}, Rows{{"1"}, {"2"}}}},
    {"PrefixesStayAsWritten",
     "<x:t xmlns:x=\"urn:x\" xmlns=\"urn:d\"><x:r><x:a>1</x:a><b>2</b></x:r></x:t>",
     {{"x:a", "b"}, Rows{{"1", "2"}}}},
    {"UndeclaredPrefixesAreKept",
     "<t><r><p:a p:k=\"v\">1</p:a></r></t>",
     {{"p:k", "p:a"}, Rows{{"v", "1"}}}},
    {"BlankTextIsNotAValue",
     "<t>\n    <r>\n        <a>1</a>\n        <b>   </b>\n    </r>\n</t>\n",
     {{"a"}, Rows{{"1"}}}},
    {"BlanksBeforeMoreTextAreKept",
     "<t><r><a> &amp;b</a><b> <!-- c --> x</b><c> <![CDATA[ ]]></c></r></t>",
     {{"a", "b"}, Rows{{" &b", "  x"}}}},
    {"ValuesKeepBlanksAndLoseLineBreaks",
     "<t><r><a> x\r\n\ty </a></r></t>",
     {{"a"}, Rows{{" xy "}}}},
    {"MixedContentKeepsTheLastText", "<p>a<b>x</b>c</p>", {{"p", "b"}, Rows{{"c", "x"}}}, 1},
    {"TextAfterARecordBelongsToIt",
     "<t><r><e><a>1</a></e>tail</r><r><e><a>2</a></e></r></t>",
     {{"a", "r"}, Rows{{"1", "tail"}, {"2", ""}}}},
    {"DeclaredEncodingIsDecoded",
     "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r><e><a>T\xf6r\xf6korsz\xe1g</a></e></r>",
     {{"a"}, Rows{{"T\xc3\xb6r\xc3\xb6korsz\xc3\xa1g"}}}},
    {"Utf16WithAMark",
     std::string("\xFF\xFE<\0r\0>\0<\0a\0>\0\xF6\0<\0/\0a\0>\0<\0/\0r\0>\0", 32),
     {{"a"}, Rows{{"\xc3\xb6"}}}},
};

class XmlCaseTest : public testing::TestWithParam<XmlCase> {};

TEST_P(XmlCaseTest, GivesColumnsAndRows) {
    const Loaded got = loadXml(GetParam().input);
    EXPECT_TRUE(got.complete);
    // Nothing is told but the values replaced in a row.
    EXPECT_EQ(got.messages.size(), got.losses.replaced != 0 ? 1u : 0u);
    EXPECT_EQ(got.losses.replaced, GetParam().replaced);
    EXPECT_EQ(got.table, GetParam().expected);
    EXPECT_EQ(got.encoding, "UTF-8");
}

INSTANTIATE_TEST_SUITE_P(Inputs, XmlCaseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReading, TabIndentedRecordsReadAlikeBothWaysAndSoDoesTheSpaceIndentedTwin) {
    const std::string tabs =
        "<?xml version=\"1.0\"?>\r\n<db>\r\n\t<t>\r\n\t\t<r>\r\n\t\t\t<a>1</a>\r\n\t\t\t<b>x "
        "y</b>\r\n\t\t</r>\r\n\t\t<r>\r\n\t\t\t<a>2</a>\r\n\t\t\t<c>3</c>\r\n\t\t</r>\r\n\t</t>\r\n"
        "\t<t>\r\n\t\t<r>\r\n\t\t\t<b></b>\r\n\t\t\t<a>4</a>\r\n\t\t</r>\r\n\t</t>\r\n</db>\r\n";
    std::string spaces;
    for (const char c : tabs) spaces += c == '\t' ? std::string("    ") : std::string(1, c);
    const Loaded scanned = loadXml(tabs, false);
    ASSERT_EQ(scanned.table,
              (Picture{{"a", "b", "c"}, Rows{{"1", "x y"}, {"2", "", "3"}, {"4", "", ""}}}));
    EXPECT_EQ(loadXml(tabs).table, scanned.table);
    EXPECT_EQ(loadXml(spaces).table, scanned.table);
    EXPECT_EQ(loadXml(kSampleXml).table, loadXml(kSampleXml, false).table);
}

TEST(XmlReading, ReadsAcrossTheParsersBlocks) {
    // Far more than one read block, with multi-byte characters and references everywhere.
    std::string file = "<t>\n";
    Rows rows;
    for (int i = 0; i < 30000; ++i) {
        const std::string n = std::to_string(i);
        file += "  <r id=\"" + n + "\"><a>\xc3\xb6" + n + " &amp; \xe2\x82\xac</a></r>\n";
        rows.push_back({n, "\xc3\xb6" + n + " & \xe2\x82\xac"});
    }
    file += "</t>\n";
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    const Loaded got = loadXml(file);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.table, (Picture{{"id", "a"}, rows}));
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(XmlReading, MalformedInputStopsWithTheLineColumnAndReasonAndKeepsTheRows) {
    struct Case {
        const char* name;
        std::string input;
        std::string where;  // "line L, column C"
        Rows kept;
        const char* means;  // what the message says it means, in our words
    };
    const std::string first = "<t>\n<r><a>1</a></r>\n";
    const char* const mismatch = "a closing tag does not match the element it closes (libxml2: ";
    const Case cases[] = {
        {"mismatched end tag",
         first + "<r><a>2</b></r></t>",
         "line 3, column 12",
         {{"1"}},
         mismatch},
        {"end of file inside an element",
         first,
         "line 3, column 1",
         {{"1"}},
         "the file ends, or a tag is broken, before an element is closed (libxml2: "},
        {"attribute without quotes",
         first + "<r a=1/>",
         "line 3, column 6",
         {{"1"}},
         "an attribute is not written as name=\"value\" (libxml2: "},
        {"bare ampersand",
         first + "<r><a>x & y</a></r>",
         "line 3, column 10",
         {{"1"}},
         "an '&' or '<' that begins nothing XML knows"},
        {"undeclared entity",
         first + "<r><a>&nope;</a></r>",
         "line 3, column 13",
         {{"1"}},
         "a reference to an entity the file does not declare (libxml2: Entity 'nope' not "
         "defined)"},
        {"control byte",
         first + "<r><a>x\x1a</a></r>",
         "line 3, column 8",
         {{"1"}},
         "a character that XML does not allow (libxml2: "},
        {"two roots",
         first + "</t><t/>",
         "line 3, column 5",
         {{"1"}},
         "more follows the end of the file's outermost element"},
        // The parser runs on a thread with a small stack: nesting beyond its limit is an error.
        {"nesting too deep", first + repeat("<a>", 100000), "line 3", {{"1"}}, "depth"},
        {"nothing but text",
         "no tags here",
         "line 1, column 1",
         {},
         "the file does not begin with an element: it may not be XML (libxml2: "},
        {"not UTF-8, with no declaration",
         first + "<r><a>caf\xe9 au lait</a></r>",
         "line 3, column 10",
         {{"1"}},
         "the text is not valid UTF-8, and the file declares no other encoding (libxml2: Input "
         "is not proper UTF-8, indicate encoding ! Bytes: 0xE9 0x20 0x61 0x75)"},
        {"unknown encoding",
         "<?xml version=\"1.0\" encoding=\"x-none\"?><t/>",
         "line 1",
         {},
         "encoding"},
        {"bytes not valid in the declared encoding",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + first + "<r><a>\x93\xfa\xA0</a></r>",
         "line 4, column 8: the byte 0xA0 is not valid in",
         {{"1"}},
         "Shift_JIS"},
        {"a character cut by the end of the file",
         "<?xml version=\"1.0\" encoding=\"Big5\"?>\n" + first + "<r><a>\xA4",
         "line 4, column 7: the byte 0xA4 is not",
         {{"1"}},
         "Big5"},
        {"lone surrogate in UTF-16",
         std::string("\xFF\xFE<\0r\0>\0\0\xD8"
                     "a\0<\0/\0r\0>\0",
                     18),
         "line 1, column 4: input conversion failed",
         {},
         "conversion failed"},
    };
    for (const Case& c : cases) {
        const Loaded got = loadXml(c.input);
        EXPECT_FALSE(got.complete) << c.name;
        EXPECT_EQ(got.table.rows, c.kept) << c.name;
        ASSERT_EQ(got.messages.size(), 1u) << c.name;
        const Message& m = got.messages[0];
        EXPECT_EQ(m.caption, "Warning");
        EXPECT_EQ(m.icon, MessageIcon::Warning);
        const std::string prefix = "Unable to read the file as XML: in.xml, " + c.where;
        EXPECT_EQ(m.text.substr(0, prefix.size()), prefix) << c.name << ": " << m.text;
        EXPECT_NE(m.text.find(c.means), std::string::npos) << c.name << ": " << m.text;
        // One line: libxml2's line breaks are gone, not escaped.
        EXPECT_EQ(m.text.find("\\x0a"), std::string::npos) << c.name << ": " << m.text;
    }
}

TEST(XmlReading, RefusesEntityExpansionBombsAndExternalEntities) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            for (int k = 0; k < 10; ++k) ten += "&lol" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">\n";
    laughs += "]>\n<lolz><r><a>&lol9;</a></r></lolz>\n";
    // One entity of 100,000 bytes referenced 700 times: no nesting, 70 MB of text.
    std::string amplified =
        "<!DOCTYPE t [<!ENTITY e \"" + std::string(100000, 'A') + "\">]>\n<t>\n";
    for (int i = 0; i < 700; ++i) amplified += "<r><a>&e;</a></r>\n";
    amplified += "</t>\n";
    const auto withAttributes = [](int count) {
        std::string element = "<t><r";
        for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"1\"";
        return element + "/></t>";
    };
    struct Case {
        const char* name;
        std::string input;
        std::string reason;  // part of the message
    };
    const Case cases[] = {
        {"billion laughs", laughs, "entity"},
        {"external entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><e><a>&x;</a></e></r>",
         "external entity or DTD (\"file:///etc/passwd\"), which is not loaded"},
        {"external entity by path",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"/etc/passwd\">]><r><e><a>&x;</a></e></r>",
         "which is not loaded"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"/etc/passwd\"> %p;]><r><e><a>1</a></e></r>",
         "which is not loaded"},
        {"one entity referenced many times", amplified,
         "entity references expand to more than 64 MB of text"},
        // libxml2 takes minutes over an element of a million.
        {"too many attributes", withAttributes(10001),
         "an element has more than 10000 attributes, the most an element may have"},
    };
    for (const Case& c : cases) {
        const Loaded got = loadXml(c.input);
        EXPECT_FALSE(got.complete) << c.name;
        ASSERT_EQ(got.messages.size(), 1u) << c.name;
        EXPECT_NE(got.messages[0].text.find(c.reason), std::string::npos)
            << c.name << ": " << got.messages[0].text;
        for (const auto& row : got.table.rows)
            for (const auto& cell : row) EXPECT_EQ(cell.find("root:"), std::string::npos);
    }
}

TEST(XmlReading, ElementOfAsManyAttributesAsAllowedIsRead) {
    std::string element = "<t><r";
    for (int i = 0; i < 10000; ++i) element += " a" + std::to_string(i) + "=\"1\"";
    const Loaded got = loadXml(element + "/></t>");
    EXPECT_TRUE(got.complete);
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(got.table.columns.size(), 10000u);
}

TEST(XmlReading, ExternalDtdIsNotReadAndDoesNotStopTheLoad) {
    const Loaded got = loadXml("<!DOCTYPE r SYSTEM \"/nonexistent/r.dtd\"><r><e><a>1</a></e></r>");
    EXPECT_TRUE(got.complete);
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(got.table, (Picture{{"a"}, Rows{{"1"}}}));
}

}  // namespace
}  // namespace nendaro::test
