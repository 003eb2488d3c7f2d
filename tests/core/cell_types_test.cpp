// Which cell texts become numbers and dates, with which value and format: each case is one
// text a workbook must show exactly as the file writes it, or keep as text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/CellTypes.h"

namespace nendaro {
namespace {

struct Case {
    const char* text;
    CellKind kind;
    double value;
    const char* format;
};

constexpr CellKind T = CellKind::Text, N = CellKind::Number, D = CellKind::Date,
                   DT = CellKind::DateTime;

const Case kCases[] = {
    // Numbers, each with the format that shows its digits.
    {"0", N, 0, "0"},
    {"7", N, 7, "0"},
    {"-7", N, -7, "0"},
    {"1.50", N, 1.5, "0.00"},
    {"0.5", N, 0.5, "0.0"},
    {"-0.25", N, -0.25, "0.00"},
    {"0.00", N, 0, "0.00"},
    {"123456789012345", N, 123456789012345.0, "0"},
    {"-12345678901234.5", N, -12345678901234.5, "0.0"},
    {"0.000000000000001", N, 1e-15, "0.000000000000000"},
    {"0.000123456789012345", T, 0, "@"},  // 18 digits after the point
    {"0.1", N, 0.1, "0.0"},
    {"9007199254740.99", N, 9007199254740.99, "0.00"},
    // What other tools change, and what a format cannot show as written.
    {"0123", T, 0, "@"},
    {"00", T, 0, "@"},
    {"-0", T, 0, "@"},  // shows as 0
    {"-0.0", T, 0, "@"},
    {"1e5", T, 0, "@"},
    {"+5", T, 0, "@"},
    {" 5", T, 0, "@"},
    {"5 ", T, 0, "@"},
    {"1,000", T, 0, "@"},
    {"1/2", T, 0, "@"},
    {"3/4", T, 0, "@"},
    {"50%", T, 0, "@"},
    {"TRUE", T, 0, "@"},
    {"1.", T, 0, "@"},
    {".5", T, 0, "@"},
    {"-", T, 0, "@"},
    {"-.5", T, 0, "@"},
    {"1.2.3", T, 0, "@"},
    {"1234567890123456", T, 0, "@"},     // 16 significant digits
    {"1234567890123456789", T, 0, "@"},  // an id
    {"123456789012345.0", T, 0, "@"},    // 16 digits shown
    {"0x1F", T, 0, "@"},
    {"", T, 0, "@"},
    {"1\xC2\xA0", T, 0, "@"},
    {"\xEF\xBC\x91", T, 0, "@"},  // a full-width 1
    // Dates: serials as Excel and LibreOffice count them (day 0 is 1899-12-30).
    {"1900-03-01", D, 61, "yyyy-mm-dd"},
    {"2024-02-29", D, 45351, "yyyy-mm-dd"},
    {"2000-02-29", D, 36585, "yyyy-mm-dd"},
    {"9999-12-31", D, 2958465, "yyyy-mm-dd"},
    {"1970-01-01", D, 25569, "yyyy-mm-dd"},
    {"1900-02-28", T, 0, "@"},  // Excel would show 1900-03-01 (it counts a 29 Feb 1900)
    {"1900-01-01", T, 0, "@"},
    {"1899-12-31", T, 0, "@"},
    {"1900-02-29", T, 0, "@"},
    {"2023-02-29", T, 0, "@"},
    {"2100-02-29", T, 0, "@"},
    {"2024-04-31", T, 0, "@"},
    {"2024-13-01", T, 0, "@"},
    {"2024-00-10", T, 0, "@"},
    {"2024-1-01", T, 0, "@"},
    {"2024/01/01", T, 0, "@"},
    {"20240101", N, 20240101, "0"},
    {"10000-01-01", T, 0, "@"},
    // Date-times, no zone.
    // The nearest double's 16 digits, 45351.54524305555, are below the second: one step up.
    {"2024-02-29T13:05:09", DT, std::nextafter(45351 + (13 * 3600 + 5 * 60 + 9) / 86400.0, 1e9),
     "yyyy-mm-dd\"T\"hh:mm:ss"},
    {"1900-03-01T00:00:00", DT, 61, "yyyy-mm-dd\"T\"hh:mm:ss"},
    {"9999-12-31T23:59:59", DT, 2958465 + 86399 / 86400.0, "yyyy-mm-dd\"T\"hh:mm:ss"},
    {"2024-02-29T24:00:00", T, 0, "@"},
    {"2024-02-29T12:60:00", T, 0, "@"},
    {"2024-02-29T12:00:60", T, 0, "@"},
    {"2024-02-29 12:00:00", T, 0, "@"},
    {"2024-02-29T12:00:00Z", T, 0, "@"},
    {"2024-02-29T12:00:00+01:00", T, 0, "@"},
    {"2024-02-29T12:00", T, 0, "@"},
    {"2024-02-29T12:00:00.5", T, 0, "@"},
};

TEST(CellTypes, ClassifiesEachTextAsItsFormatShowsIt) {
    for (const Case& c : kCases) {
        const TypedCell cell = classifyCell(c.text);
        EXPECT_EQ(cell.kind, c.kind) << c.text;
        EXPECT_EQ(std::string(numberFormatOf(cell)), c.format) << c.text;
        if (c.kind != CellKind::Text) {
            EXPECT_EQ(cell.value, c.value) << c.text;
        }
    }
}

TEST(CellTypes, NumbersAreTheDoublesNearestTheirDigits) {
    // The value is the double a correctly rounding parser gives, for every number of digits.
    const char* texts[] = {"0.3",
                           "2.675",
                           "1.005",
                           "999999999999999",
                           "0.000000000000009",
                           "-98765.4321",
                           "314159265358.979",
                           "1.10"};
    for (const char* text : texts) EXPECT_EQ(classifyCell(text).value, std::stod(text)) << text;
}

// A date-time's serial shows its own second in a reader that truncates to the second (as
// LibreOffice does: the day's fraction in seconds, rounded to nanoseconds, then cut), both as
// the double an .xls keeps and as the 16 significant digits an .xlsx keeps; and it is within
// half a millisecond of the exact serial, for readers that round to milliseconds (xlrd). Over every
// year and second of a day.
TEST(CellTypes, DateTimesShowTheirSecondWhenTruncated) {
    const auto truncatedSecond = [](double serial) {
        const double seconds = (serial - std::floor(serial)) * 86400.0;
        return static_cast<long>(std::floor(std::round(seconds * 1e9) / 1e9));
    };
    for (long k = 0; k < 200000; ++k) {
        const int year = 1901 + static_cast<int>(k * 37 % 8099);
        const int month = 1 + static_cast<int>(k % 12), day = 1 + static_cast<int>(k * 7 % 28);
        const long second = (k * 104729 + k / 7) % 86400;
        char text[80];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02ld:%02ld:%02ld", year, month, day,
                      second / 3600, second / 60 % 60, second % 60);
        const TypedCell cell = classifyCell(text);
        ASSERT_EQ(cell.kind, CellKind::DateTime) << text;
        const double date = std::floor(cell.value);
        EXPECT_NEAR(cell.value, date + second / 86400.0, 0.5e-3 / 86400) << text;
        EXPECT_EQ(truncatedSecond(cell.value), second) << text;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.16G", cell.value);
        EXPECT_EQ(truncatedSecond(std::strtod(digits, nullptr)), second) << text << " " << digits;
    }
    EXPECT_EQ(classifyCell("1967-12-20T11:01:26").value,
              std::nextafter(24826 + 39686 / 86400.0, 1e9));
}

TEST(CellTypes, OnlyTheBytesGivenAreRead) {
    // A value is a view into a row: what follows it is another cell's text.
    const std::string row = "12\t2024-02-29T13:05:09";
    EXPECT_EQ(classifyCell(std::string_view(row).substr(0, 2)).value, 12);
    EXPECT_EQ(classifyCell(std::string_view(row).substr(3, 10)).kind, CellKind::Date);
    EXPECT_EQ(classifyCell(std::string_view(row).substr(0, 1)).kind, CellKind::Number);
}

}  // namespace
}  // namespace nendaro
