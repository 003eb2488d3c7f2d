// The recorded sheet: the values the office receives and the formatting changes it applies.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/office/SheetModel.h"

namespace nendaro::office {
namespace {

std::vector<std::tuple<std::uint32_t, std::uint32_t, std::u16string>> visitAll(SheetModel& model) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::u16string>> seen;
    model.forEachValue(
        [&](const CellValue& v) { seen.emplace_back(v.row, v.column, std::u16string(v.text)); });
    return seen;
}

TEST(SheetModel, VisitsTheLastValueOfEachCellInSheetOrder) {
    SheetModel model;
    model.setValue(1, 0, u"b");
    model.setValue(0, 2, u"first");
    model.setValue(0, 1, u"a");
    model.setValue(0, 2, u"second");  // replaces "first"
    model.setValue(2, 0, u"gone");
    model.setValue(2, 0, u"");  // clears the cell
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::u16string>> expected = {
        {0, 1, u"a"}, {0, 2, u"second"}, {1, 0, u"b"}};
    EXPECT_EQ(visitAll(model), expected);
    EXPECT_EQ(model.usedRows(), 3u);
    EXPECT_EQ(model.usedColumns(), 3u);
    EXPECT_EQ(model.value(0, 2), u"second");
}

// Formatting changes are merged as they are recorded; whatever is merged, every cell must end
// with the value of the last change that covered it.
TEST(SheetModel, MergedFormatChangesGiveEveryCellItsLastValue) {
    constexpr std::uint32_t kSize = 6;
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        SheetModel model;
        std::map<std::pair<std::uint32_t, std::uint32_t>, double> expected;
        for (int step = 0; step < 12; ++step) {
            // Mostly single cells along a row or a column, as a writer formats a header.
            const std::uint32_t r = random() % kSize, c = random() % kSize;
            const std::uint32_t r2 = random() % 4 == 0 ? kSize - 1 : r;
            const std::uint32_t c2 = random() % 4 == 0 ? kSize - 1 : c;
            const double value = random() % 2 ? 15 : 3;
            model.setFormat(CellRect{r, c, r2, c2}, CellFormat::InteriorColor, value);
            model.setFormat(CellRect{r, c, r, c}, CellFormat::InteriorPattern, kPatternSolid);
            for (std::uint32_t y = r; y <= r2; ++y)
                for (std::uint32_t x = c; x <= c2; ++x) expected[{y, x}] = value;
        }
        for (std::uint32_t y = 0; y < kSize; ++y) {
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const FormatChange* f = model.formatAt(y, x, CellFormat::InteriorColor);
                const auto e = expected.find({y, x});
                ASSERT_EQ(f != nullptr, e != expected.end()) << round << ": " << y << ", " << x;
                if (f) {
                    ASSERT_EQ(f->number, e->second) << round << ": " << y << ", " << x;
                }
            }
        }
    }
}

TEST(SheetModel, AHeaderFormattedCellByCellIsOneChange) {
    SheetModel model;
    for (std::uint32_t c = 0; c < 10; ++c) {
        model.setFormat(CellRect{0, c, 0, c}, CellFormat::InteriorColor, 15);
        model.setFormat(CellRect{0, c, 0, c}, CellFormat::InteriorPattern, kPatternSolid);
    }
    ASSERT_EQ(model.formatChanges().size(), 2u);
    EXPECT_EQ(model.formatChanges()[0].range, (CellRect{0, 0, 0, 9}));
}

}  // namespace
}  // namespace nendaro::office
