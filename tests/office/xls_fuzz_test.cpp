// The Excel 97 writer fed random tables: sparse and dense, narrow and 256 columns wide, texts
// of every kind of character (lone surrogates included) and length, repeats, cells set again
// and cleared, random widths, heights and formats. Each workbook must pass the structural
// check and read back with xlrd as exactly the cells set (fuzz_read_back.py). The seeds and
// their number are fixed, so every machine writes and checks the same tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/office/SheetModel.h"
#include "platform/office/XlsWorkbook.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Utf8.h"

namespace nendaro::office {
namespace {

constexpr unsigned kSeeds = 88;
constexpr unsigned kBatch = 8;  // tables read back by one run of the reader
static_assert(kSeeds % kBatch == 0);

using Cells = std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string>;

// A random text: mostly short, now and then long; of one kind of character or mixed.
std::u16string randomText(std::mt19937& random, std::vector<std::u16string>& seen) {
    const auto pick = [&](unsigned n) {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(random);
    };
    if (!seen.empty() && pick(10) < 3) return seen[pick(static_cast<unsigned>(seen.size()))];
    const unsigned size = pick(100) < 4    ? 300 + pick(32767 - 300 + 1)
                          : pick(100) < 15 ? pick(300)
                                           : pick(21);
    const unsigned kind = pick(6);
    std::u16string text;
    while (text.size() < size) {
        const unsigned k = kind == 5 ? pick(5) : kind;
        switch (k) {
            case 0:
                text += static_cast<char16_t>(0x20 + pick(0x5F));
                break;  // ASCII
            case 1:
                text += static_cast<char16_t>(0x01 + pick(0xFF));
                break;  // 8-bit
            case 2:
                text += static_cast<char16_t>(0x100 + pick(0xD700));
                break;  // wide
            case 3:     // pair
                if (text.size() + 2 > size) {
                    text += u'p';
                    break;
                }
                text += static_cast<char16_t>(0xD800 + pick(0x400));
                text += static_cast<char16_t>(0xDC00 + pick(0x400));
                break;
            default:
                text += static_cast<char16_t>(0xD800 + pick(0x800));
                break;  // lone
        }
    }
    seen.push_back(text);
    return text;
}

// UTF-8 of text as the workbook keeps it: a lone surrogate becomes U+FFFD.
std::string keptUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        test::appendUtf8(out, c);
    }
    return out;
}

// Writes the workbook of one seed at path, and returns the cells it must show.
Cells writeRandomWorkbook(unsigned seed, const std::string& path) {
    std::mt19937 random(seed);
    const auto pick = [&](unsigned n) {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(random);
    };
    SheetModel layout;
    const std::uint32_t columns = pick(8) == 0 ? 256 : 1 + pick(12);
    const std::uint32_t rows = pick(10) == 0 ? 1 + pick(3000) : pick(60);
    const unsigned density = 1 + pick(100);

    // Formatting first, as it must precede the values it concerns.
    if (pick(2)) layout.setFormat(layout.allCells(), CellFormat::FontName, u"Liberation Sans");
    if (pick(2)) layout.setFormat(layout.allCells(), CellFormat::FontSize, 6 + pick(30));
    if (pick(3))
        layout.setFormat(layout.allCells(), CellFormat::NumberFormat, pick(2) ? u"@" : u"0.00");
    if (pick(2)) {
        const CellRect header{0, 0, 0, pick(columns)};
        layout.setFormat(header, CellFormat::InteriorColor, 1 + pick(56));
        layout.setFormat(header, CellFormat::InteriorPattern, pick(2) ? kPatternSolid : 10);
    }
    for (std::uint32_t c = 0; c < columns; ++c)
        if (pick(3) == 0) layout.setColumnWidth(c, c, pick(256));
    for (std::uint32_t r = 0; r < rows; ++r)
        if (pick(3) == 0) layout.setRowHeight(r, r, pick(410));

    XlsWorkbook book(layout);
    Cells cells;
    std::vector<std::u16string> seen;
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (pick(10) == 0) continue;  // a row left empty
        for (unsigned n = pick(columns * 2) * density / 100 + 1; n-- > 0;) {
            const std::uint32_t c = pick(columns);
            const std::u16string text = pick(20) == 0 ? std::u16string() : randomText(random, seen);
            book.setValue(r, c, text);
            if (text.empty())
                cells.erase({r, c});
            else
                cells[{r, c}] = text;
        }
    }
    book.save(path);
    return cells;
}

TEST(XlsFuzz, RandomTablesReadBackAsWritten) {
    test::TempDir dir;
    unsigned seed = 1;
    while (seed <= kSeeds) {
        std::string command = std::string("/usr/bin/python3 '") + NENDARO_FUZZ_READ_BACK + "' '" +
                              dir.path().string() + "'";
        const unsigned first = seed;
        for (; seed < first + kBatch; ++seed) {
            const std::string name = "seed" + std::to_string(seed);
            const Cells cells = writeRandomWorkbook(seed, dir.file(name + ".xls"));
            std::ofstream out(dir.file(name + ".cells"));
            for (const auto& [at, text] : cells) {
                out << at.first << '\t' << at.second << '\t';
                for (const unsigned char b : keptUtf8(text)) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", b);
                    out << hex;
                }
                out << '\n';
            }
            command += " " + name;
        }
        ASSERT_EQ(std::system(command.c_str()), 0) << "seeds " << first << " to " << seed - 1;
        for (unsigned s = first; s < seed; ++s) {
            std::remove(dir.file("seed" + std::to_string(s) + ".xls").c_str());
            std::remove(dir.file("seed" + std::to_string(s) + ".cells").c_str());
        }
    }
    RecordProperty("seeds", static_cast<int>(seed - 1));
    std::printf("%u seeds read back alike\n", seed - 1);
}

}  // namespace
}  // namespace nendaro::office
