// Cell texts a workbook stores as numbers or dates: one pass over the characters, no
// allocation, as it runs on every cell of a save.

#include "core/CellTypes.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace nendaro {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of n digits at p, all of which must be digits; -1 otherwise.
int digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i])) return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1899-12-30 (the OLE date's day 0) to y-m-d of the proleptic Gregorian calendar.
std::int64_t oleDay(int y, int m, int d) {
    // Days from 1970-01-01 (H. Hinnant's days_from_civil), then shifted.
    y -= m <= 2;
    const int era = y / 400;  // y >= 1899 here
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t{era} * 146097 + doe - 719468 + 25569;
}

// The first day whose serial every spreadsheet shows as its date: before 1900-03-01, Excel
// counts a 29 February 1900 that never was and shows each serial a day later than it is.
constexpr std::int64_t kFirstSafeDay = 61;

// A valid YYYY-MM-DD at p, years 1900-9999 from 1900-03-01: its serial, else -1.
std::int64_t dateAt(const char* p) {
    if (p[4] != '-' || p[7] != '-') return -1;
    const int y = digits(p, 4), m = digits(p + 5, 2), d = digits(p + 8, 2);
    if (y < 1900 || m < 1 || m > 12 || d < 1) return -1;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > kDays[m - 1] + (m == 2 && isLeapYear(y))) return -1;
    const std::int64_t day = oleDay(y, m, d);
    return day >= kFirstSafeDay ? day : -1;
}

// Whether serial, a date-time's serial, is below the exact one of seconds from day 0. The
// product and difference are worked out exactly before a single rounding, so the sign is right.
bool isBelow(double serial, double seconds) {
    return std::fma(serial, 86400.0, -seconds) < 0;
}

// The serial of a date-time, day and second, as a double that every reader shows as that
// second: one not below the exact serial, since LibreOffice truncates to the second and the
// nearest double may sit just below it; and one whose 16 significant digits (an .xlsx keeps
// numbers so) read back as a double not below it either. Usually the nearest double, otherwise
// a few steps above it: at most some 0.1 ms late for readers that round (to the millisecond,
// as xlrd does, or to the second).
double dateTimeSerial(std::int64_t day, int second) {
    const double seconds = static_cast<double>(day * 86400 + second);
    double serial = static_cast<double>(day) + second / 86400.0;
    for (;;) {
        if (!isBelow(serial, seconds)) {
            char digits[32];
            const auto written = std::to_chars(digits, digits + sizeof digits, serial,
                                               std::chars_format::general, 16);
            double read = 0;
            std::from_chars(digits, written.ptr, read);
            if (!isBelow(read, seconds)) return serial;
        }
        serial = std::nextafter(serial, HUGE_VAL);
    }
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

TypedCell classifyCell(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n == 0) return {};
    // Dates: exactly YYYY-MM-DD, or YYYY-MM-DDThh:mm:ss with no zone.
    if ((n == 10 || n == 19) && p[4] == '-') {
        const std::int64_t day = dateAt(p);
        if (day < 0) return {};
        if (n == 10) return {CellKind::Date, 0, static_cast<double>(day)};
        if (p[10] != 'T' || p[13] != ':' || p[16] != ':') return {};
        const int h = digits(p + 11, 2), mi = digits(p + 14, 2), s = digits(p + 17, 2);
        if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return {};
        return {CellKind::DateTime, 0, dateTimeSerial(day, h * 3600 + mi * 60 + s)};
    }
    // Numbers: -?(0|[1-9][0-9]*)(\.[0-9]+)?, at most 15 digits from the first that is not 0.
    std::size_t i = 0;
    const bool negative = p[0] == '-';
    if (negative) ++i;
    if (i == n || !isDigit(p[i])) return {};
    std::int64_t mantissa = 0;  // every digit, the point left out: exact in a double
    int significant = 0;
    const auto take = [&](char c) {
        mantissa = mantissa * 10 + (c - '0');
        if (mantissa != 0) ++significant;
    };
    if (p[i] == '0') {
        ++i;  // a single 0 before the point or alone
    } else {
        for (; i < n && isDigit(p[i]); ++i) {
            take(p[i]);
            if (significant > kMaxSignificantDigits) return {};
        }
    }
    int decimals = 0;
    if (i < n) {
        if (p[i] != '.') return {};
        ++i;
        for (; i < n && isDigit(p[i]); ++i) {
            take(p[i]);
            if (++decimals > kMaxDecimals || significant > kMaxSignificantDigits) return {};
        }
        if (decimals == 0 || i != n) return {};
    }
    // -0 would show as 0, without its sign.
    if (negative && mantissa == 0) return {};
    // Both operands are exact, so the quotient is the double nearest the decimal.
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    return {CellKind::Number, static_cast<std::uint8_t>(decimals), negative ? -value : value};
}

const char* numberFormatOf(const TypedCell& cell) noexcept {
    static constexpr const char* kNumberFormats[] = {
        "0",
        "0.0",
        "0.00",
        "0.000",
        "0.0000",
        "0.00000",
        "0.000000",
        "0.0000000",
        "0.00000000",
        "0.000000000",
        "0.0000000000",
        "0.00000000000",
        "0.000000000000",
        "0.0000000000000",
        "0.00000000000000",
        "0.000000000000000",
    };
    switch (cell.kind) {
        case CellKind::Number:
            return kNumberFormats[cell.decimals];
        case CellKind::Date:
            return "yyyy-mm-dd";
        case CellKind::DateTime:
            return "yyyy-mm-dd\"T\"hh:mm:ss";
        case CellKind::Text:
            break;
    }
    return "@";
}

}  // namespace nendaro
