#pragma once
// The styles of an Excel 97 workbook: the fonts, number formats and cell formats (XF records)
// its cells' formats need, each cell format known by its XF index.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/office/WorkbookEngine.h"

namespace nendaro::office::biff {

class Records;

// Excel's fill pattern (BIFF fls) for an automation pattern constant; solid for the rest.
unsigned fillPattern(int pattern);
// A colour index for an automation colour (a palette index, or automatic).
unsigned colourIndex(int color, unsigned automatic);

class Styles {
public:
    // Cell formats 0-14 are styles, 15 is the default cell format, those added follow.
    static constexpr std::uint16_t kDefaultCellFormat = 15;
    static constexpr std::uint16_t kFirstCellFormat = 16;
    // The most cell formats a workbook holds.
    static constexpr std::size_t kMaxCellFormats = 4050;

    // The XF index of a new cell format (the default one for the empty key). Throws
    // OfficeError when the workbook holds no more.
    std::uint16_t add(const FormatKey& key);
    // The FONT, FORMAT, XF and STYLE records of the workbook's globals.
    void write(Records& r) const;

    // A cell format as its XF record gives it: font and number format indexes, fill pattern,
    // foreground and background colour indexes.
    struct Xf {
        unsigned font, format;
        unsigned fill, fore, back;
        friend bool operator==(const Xf&, const Xf&) = default;
    };
    const std::vector<Xf>& cellFormats() const noexcept { return xfs_; }

private:
    struct Font {
        std::u16string name;
        double size;
    };
    std::vector<Font> fonts_;            // fonts 0-3 are the default ones (4 does not exist)
    std::vector<std::u16string> codes_;  // number formats from kFirstOwnFormat
    std::vector<Xf> xfs_;                // from kFirstCellFormat
};

}  // namespace nendaro::office::biff
