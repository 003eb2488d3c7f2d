#pragma once
// BIFF8 records, the units of an Excel 97 workbook's stream: their numbers, and the writing of
// their little-endian values. Each record is [number][length][data], 16 bits each for the
// first two; data longer than kMaxRecordData continues in CONTINUE records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nendaro::office::biff {

// Record numbers.
enum : std::uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kInterfaceHdr = 0x00E1,
    kMms = 0x00C1,
    kInterfaceEnd = 0x00E2,
    kWriteAccess = 0x005C,
    kCodePage = 0x0042,
    kDsf = 0x0161,
    kTabId = 0x013D,
    kFnGroupCount = 0x009C,
    kWindowProtect = 0x0019,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kProt4Rev = 0x01AF,
    kProt4RevPass = 0x01BC,
    kWindow1 = 0x003D,
    kBackup = 0x0040,
    kHideObj = 0x008D,
    kDateMode = 0x0022,
    kPrecision = 0x000E,
    kRefreshAll = 0x01B7,
    kBookBool = 0x00DA,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kUsesElfs = 0x0160,
    kBoundSheet = 0x0085,
    kCountry = 0x008C,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kIndex = 0x020B,
    kDefaultRowHeightRecord = 0x0225,
    kWsBool = 0x0081,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kDimensions = 0x0200,
    kRow = 0x0208,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kBlank = 0x0201,
    kMulBlank = 0x00BE,
    kDbCell = 0x00D7,
    kWindow2 = 0x023E,
};

// Longest record data; longer data continues in CONTINUE records.
constexpr std::uint32_t kMaxRecordData = 8224;
// A workbook stream's positions are 32-bit.
constexpr std::uint64_t kMaxStream = 0xFFFFFFFF;
// Colour indexes of the system's window text and window background colours.
constexpr std::uint16_t kSystemText = 64;
constexpr std::uint16_t kSystemBackground = 65;

// The halves of a UTF-16 surrogate pair.
inline bool isHigh(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
inline bool isLow(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// Little-endian values appended to a byte string, written over one, and read from one.
inline void put8(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v));
}
inline void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void patch32(std::string& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
inline std::uint32_t get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
inline std::uint16_t get16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8));
}

// Records built one after another into a byte string.
class Records {
public:
    explicit Records(std::string& out) : out_(out) {}
    // Starts a record; its length is filled in by end().
    Records& begin(std::uint16_t id) {
        start_ = out_.size();
        put16(out_, id);
        put16(out_, 0);
        return *this;
    }
    void end() {
        const std::size_t length = out_.size() - start_ - 4;
        out_[start_ + 2] = static_cast<char>(length);
        out_[start_ + 3] = static_cast<char>(length >> 8);
    }
    // A record of 16-bit values.
    void simple(std::uint16_t id, std::initializer_list<unsigned> values) {
        begin(id);
        for (const unsigned v : values) put16(out_, v);
        end();
    }
    Records& u8(unsigned v) {
        put8(out_, v);
        return *this;
    }
    Records& u16(unsigned v) {
        put16(out_, v);
        return *this;
    }
    Records& u32(std::uint64_t v) {
        put32(out_, v);
        return *this;
    }
    // An IEEE 754 double, little-endian.
    Records& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        put32(out_, bits & 0xFFFFFFFF);
        put32(out_, bits >> 32);
        return *this;
    }
    // A string with its length in lengthBytes (1 or 2) and its flags byte: 8-bit characters
    // when every one fits, else UTF-16.
    Records& text(std::u16string_view s, int lengthBytes) {
        if (lengthBytes == 1)
            put8(out_, static_cast<unsigned>(s.size()));
        else
            put16(out_, static_cast<unsigned>(s.size()));
        const bool wide = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
        put8(out_, wide ? 1 : 0);
        for (const char16_t c : s) wide ? put16(out_, c) : put8(out_, c);
        return *this;
    }
    std::size_t size() const { return out_.size(); }

private:
    std::string& out_;
    std::size_t start_ = 0;
};

}  // namespace nendaro::office::biff
