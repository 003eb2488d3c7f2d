#include "platform/office/BiffStyles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/office/BiffRecords.h"
#include "platform/office/OfficeError.h"
#include "platform/office/SheetModel.h"

namespace nendaro::office::biff {
namespace {

// Number formats: built in, and the first of a workbook's own.
constexpr std::uint16_t kGeneralFormat = 0;
constexpr std::uint16_t kTextFormat = 49;  // "@"
constexpr std::uint16_t kFirstOwnFormat = 164;
// Colour indexes: palette entry n (1-56) is index n + 7.
constexpr int kPaletteOffset = 7;

}  // namespace

unsigned fillPattern(int pattern) {
    switch (pattern) {
        case -4125:
            return 2;  // xlPatternGray50
        case -4126:
            return 3;  // xlPatternGray75
        case -4124:
            return 4;  // xlPatternGray25
        case -4128:
            return 5;  // xlPatternHorizontal
        case -4166:
            return 6;  // xlPatternVertical
        case -4121:
            return 7;  // xlPatternDown
        case -4162:
            return 8;  // xlPatternUp
        default:
            return pattern >= 9 && pattern <= 18 ? static_cast<unsigned>(pattern) : 1;
    }
}

unsigned colourIndex(int color, unsigned automatic) {
    return paletteColor(color) ? static_cast<unsigned>(color + kPaletteOffset) : automatic;
}

std::uint16_t Styles::add(const FormatKey& key) {
    if (key == FormatKey{}) return kDefaultCellFormat;
    if (xfs_.size() + kFirstCellFormat >= kMaxCellFormats)
        throw OfficeError("more cell formats than an Excel 97 workbook holds", E2BIG);
    // Fonts from 5, and number formats of our own from 164, in the order first met.
    const auto& [name, size, code, color, pattern, patternColor] = key;
    Xf xf{0, kGeneralFormat, 0, kSystemText, kSystemBackground};
    const Font font{name.empty() ? u"Arial" : name, size > 0 ? size : 10};
    if (font.name != u"Arial" || font.size != 10) {
        auto it = std::find_if(fonts_.begin(), fonts_.end(), [&](const Font& f) {
            return f.name == font.name && f.size == font.size;
        });
        if (it == fonts_.end()) it = fonts_.insert(fonts_.end(), font);
        xf.font = 5 + static_cast<unsigned>(it - fonts_.begin());
    }
    if (code == u"@") {
        xf.format = kTextFormat;
    } else if (!code.empty() && code != u"General") {
        auto it = std::find(codes_.begin(), codes_.end(), code);
        if (it == codes_.end()) it = codes_.insert(codes_.end(), code);
        xf.format = kFirstOwnFormat + static_cast<unsigned>(it - codes_.begin());
    }
    if (color) {
        // A solid fill shows its foreground colour; other patterns draw the pattern colour
        // over the cell's colour.
        xf.fill = fillPattern(pattern);
        if (xf.fill == 1) {
            xf.fore = colourIndex(color, kSystemText);
            xf.back = colourIndex(patternColor, kSystemText);
        } else {
            xf.fore = colourIndex(patternColor, kSystemText);
            xf.back = colourIndex(color, kSystemBackground);
        }
    }
    xfs_.push_back(xf);
    return static_cast<std::uint16_t>(kFirstCellFormat + xfs_.size() - 1);
}

void Styles::write(Records& r) const {
    const auto font = [&](std::u16string_view name, double size) {
        r.begin(kFont).u16(static_cast<unsigned>(std::lround(size * 20))).u16(0).u16(0x7FFF);
        r.u16(400).u16(0).u8(0).u8(0).u8(0).u8(0);
        // Excel's font names have at most 31 characters.
        r.text(name.substr(0, 31), 1).end();
    };
    for (int i = 0; i < 4; ++i) font(u"Arial", 10);
    for (const Font& f : fonts_) font(f.name, f.size);

    // The currency formats Excel always lists (they depend on the locale), then ours.
    static const char16_t* const kCurrencyFormats[][2] = {
        {u"\x05", u"\"$\"#,##0_);\\(\"$\"#,##0\\)"},
        {u"\x06", u"\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
        {u"\x07", u"\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
        {u"\x08", u"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
        {u"\x2A", u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
        {u"\x29", u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
        {u"\x2C", u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
        {u"\x2B", u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    };
    for (const auto& [index, code] : kCurrencyFormats)
        r.begin(kFormat).u16(index[0]).text(code, 2).end();
    for (std::size_t i = 0; i < codes_.size(); ++i)
        r.begin(kFormat).u16(kFirstOwnFormat + static_cast<unsigned>(i)).text(codes_[i], 2).end();

    // Style formats: Normal, then the outline levels' (fonts 1 and 2 for the first two),
    // all of whose attributes but the font are the parent's; then the default cell format.
    const auto xf = [&](unsigned font, unsigned format, unsigned flags, unsigned used,
                        unsigned fill, unsigned fore, unsigned back) {
        r.begin(kXf).u16(font).u16(format).u16(flags).u8(0x20).u8(0).u8(0).u8(used);
        r.u32(0).u32(std::uint64_t{fill} << 26).u16(fore | (back << 7)).end();
    };
    xf(0, 0, 0xFFF5, 0x00, 0, kSystemText, kSystemBackground);
    for (unsigned i = 1; i < 15; ++i)
        xf(i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, 0xFFF5, 0xF4, 0, kSystemText, kSystemBackground);
    xf(0, 0, 0x0001, 0x00, 0, kSystemText, kSystemBackground);
    // Ours: locked like every cell, the Normal style's child; the used-attribute bits say
    // what differs from it.
    for (const Xf& x : xfs_) {
        const unsigned used = (x.format ? 0x04 : 0) | (x.font ? 0x08 : 0) | (x.fill ? 0x40 : 0);
        xf(x.font, x.format, 0x0001, used, x.fill, x.fore, x.back);
    }
    r.begin(kStyle).u16(0x8000).u8(0).u8(0xFF).end();  // Normal, built in
}

}  // namespace nendaro::office::biff
