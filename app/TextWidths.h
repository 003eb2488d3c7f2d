#pragma once
// Cheap bounds on the width a cell's text is drawn with, so that a column can be fitted to
// the widest of a million cells while measuring only a few of them with the font.
//
// The list font is set not to kern and not to shape text that needs no shaping, so a string
// in a simple script (Latin, Greek, Cyrillic, CJK, ...) is drawn exactly as wide as the sum of
// its characters' advances: for such text the bounds are exact. Text that shaping can change
// (combining marks, complex scripts, emoji sequences, control characters, invalid UTF-8) gets
// wide bounds, and is measured when it could be the widest.

#include <QFont>
#include <QFontMetricsF>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nendaro {

class TextWidths {
public:
    explicit TextWidths(const QFont& font);

    struct Bounds {
        double lower = 0;    // the text is at least this wide
        double upper = 0;    // and at most this wide
        bool exact = false;  // lower == upper: the width is known without measuring
    };
    // Bounds of the width of text, given as UTF-8.
    Bounds bounds(std::string_view text);
    // The same for text in encoding (an iconv name; empty: the locale's), decoded as the list
    // decodes it when it is not UTF-8.
    Bounds bounds(std::string_view text, const std::string& encoding);
    // The exact width of text as the font draws it.
    double measure(std::string_view text) const;
    // The same for text in an encoding other than the locale's (an iconv name; empty: the
    // locale's).
    double measure(std::string_view text, const std::string& encoding) const;

private:
    double advance(char32_t codePoint);  // advance of one character, cached
    static bool isSimple(char32_t codePoint);

    QFont font_;
    QFontMetricsF metrics_;
    // Per byte: the advance of an ASCII character in 1/64 pixel (Qt's advances are whole
    // multiples of it, so sums are exact integers), and flags: kNotSimple for control
    // characters, kMultiByte from 0x80 up.
    std::uint32_t byteAdvance64_[256];
    unsigned char byteFlags_[256];
    static constexpr unsigned char kNotSimple = 1;
    static constexpr unsigned char kMultiByte = 2;
    std::vector<float> bmp_;              // advances of other BMP characters; NaN: not yet
    std::vector<signed char> bmpSimple_;  // -1: not yet known
    std::unordered_map<char32_t, double> astral_;
    double slack_;  // added to the upper bound of uncertain text
};

}  // namespace nendaro
