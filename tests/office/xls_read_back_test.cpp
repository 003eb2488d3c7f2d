// Excel 97 workbooks of awkward tables, saved through SaveTable and read back by three
// independent readers (xlrd, LibreOffice, Gnumeric) and a check of their structure
// (read_back.py): texts that cross the string table's record boundaries, every byte of a
// windows-1250 table, characters outside the basic plane, the sheet's full height and width.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "tests/office/WorkbookSaveTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Utf8.h"

namespace nendaro {
namespace {

using test::appendSubItem;
using test::utf8;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Adds a row of values to table: its caption, then its sub-items.
void addRow(ResultTable& table, const std::vector<std::string>& values) {
    const std::size_t r = table.addRow();
    table.setCaption(r, values.empty() ? std::string() : values[0]);
    for (std::size_t k = 1; k < values.size(); ++k) appendSubItem(table, r, values[k]);
}

struct ReadBackCase {
    const char* name;
    const char* encoding;  // of the table's texts, as Python names it
    std::function<void(ResultTable&)> fill;
};

const ReadBackCase kCases[] = {
    {"short", "utf-8",
     [](ResultTable& t) {
         for (const char* c : {"a", "b", "c"}) t.addColumn(c);
         addRow(t, {"1", "", "3"});  // an empty text between two
         addRow(t, {"x"});           // one character, a short row
         addRow(t, {"", "", "z"});
     }},
    {"long", "utf-8",
     [](ResultTable& t) {
         // Texts of 8,224 and 32,767 characters, 8-bit and 16-bit, and 16-bit ones made of
         // surrogate pairs starting at either parity, so that some record boundary falls
         // inside a pair; every one crosses CONTINUE boundaries somewhere.
         const std::string o = utf8(0x151);       // ő: two bytes in the file
         const std::string clef = utf8(0x1D11E);  // 𝄞: a surrogate pair
         const std::vector<std::string> texts = {
             std::string(8224, 'a'),     repeat(o, 8224),           std::string(32767, 'b'),
             repeat(o, 32767),           repeat(clef, 16383) + "c", "d" + repeat(clef, 16383),
             std::string(8223, 'e') + o,
         };
         t.addColumn("text");
         t.addColumn("length");
         for (const std::string& text : texts) addRow(t, {text, std::to_string(text.size())});
     }},
    {"cp1250", "windows-1250",
     [](ResultTable& t) {
         // Every byte but the tab, the line ends and 0, alone and all together; the bytes that
         // windows-1250 leaves undefined are the C1 controls of their values, as browsers read
         // them.
         t.setEncoding("WINDOWS-1250");
         std::vector<std::string> bytes;
         for (int b = 1; b < 256; ++b)
             if (b != '\t' && b != '\n' && b != '\r') bytes.emplace_back(1, static_cast<char>(b));
         std::string all;
         for (const std::string& b : bytes) all += b;
         for (int c = 0; c < 16; ++c) t.addColumn("k\xb9\xe8" + std::to_string(c));  // kšč
         addRow(t, {all});
         for (std::size_t i = 0; i < bytes.size(); i += 16)
             addRow(t, std::vector<std::string>(bytes.begin() + i,
                                                bytes.begin() + std::min(i + 16, bytes.size())));
     }},
    {"astral", "utf-8",
     [](ResultTable& t) {
         t.addColumn(utf8(0x1F600) + " face");
         t.addColumn(utf8(0x20BB7));
         addRow(t, {utf8(0x1D11E), "a" + utf8(0x10FFFF) + "b"});
         addRow(t, {utf8(0x4E2D) + utf8(0x6587) + utf8(0x1F468) + utf8(0x200D) + utf8(0x1F469),
                    utf8(0xFFFD) + utf8(0xE000)});
     }},
    {"rows", "utf-8",
     [](ResultTable& t) {
         // The sheet's every row (the header's included); one column repeats a few values.
         t.addColumn("n");
         t.addColumn("repeated");
         for (int r = 0; r < 65535; ++r)
             addRow(t, {std::to_string(r), "v" + std::to_string(r % 7)});
     }},
    {"columns", "utf-8",
     [](ResultTable& t) {
         for (int c = 0; c < 256; ++c) t.addColumn("c" + std::to_string(c));
         for (int r = 0; r < 3; ++r) {
             std::vector<std::string> values;
             for (int c = 0; c < 256; ++c) values.push_back(std::to_string(r * 256 + c));
             addRow(t, values);
         }
     }},
};

class XlsReadBackTest : public test::WorkbookSaveTest {};

TEST_F(XlsReadBackTest, ThreeReadersSeeEveryTable) {
    std::string command =
        std::string("/usr/bin/python3 '") + NENDARO_READ_BACK + "' '" + dir_.path().string() + "'";
    for (const ReadBackCase& c : kCases) {
        ResultTable table;
        c.fill(table);
        ASSERT_TRUE(save(table, dir_.file(std::string(c.name) + ".xls"))) << c.name;
        ASSERT_TRUE(test::succeeded(
            converter_.WriteTabText(table, dir_.file(std::string(c.name) + ".txt"))))
            << c.name;
        command += std::string(" ") + c.name + ":" + c.encoding;
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace nendaro
