#include "platform/text/WebEncoding.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/text/Text.h"

namespace nendaro::text {

namespace {

// --- The label table ----------------------------------------------------------------------

// Every encoding of the table; the single-byte ones are numbered by their tables.
constexpr WebEncoding kEncodings[] = {
    {"UTF-8", Family::Utf8},
    {"IBM866", Family::SingleByte, 0},
    {"ISO-8859-2", Family::SingleByte, 1},
    {"ISO-8859-3", Family::SingleByte, 2},
    {"ISO-8859-4", Family::SingleByte, 3},
    {"ISO-8859-5", Family::SingleByte, 4},
    {"ISO-8859-6", Family::SingleByte, 5},
    {"ISO-8859-7", Family::SingleByte, 6},
    {"ISO-8859-8", Family::SingleByte, 7},
    {"ISO-8859-8-I", Family::SingleByte, 7},
    {"ISO-8859-10", Family::SingleByte, 8},
    {"ISO-8859-13", Family::SingleByte, 9},
    {"ISO-8859-14", Family::SingleByte, 10},
    {"ISO-8859-15", Family::SingleByte, 11},
    {"ISO-8859-16", Family::SingleByte, 12},
    {"KOI8-R", Family::SingleByte, 13},
    {"KOI8-U", Family::SingleByte, 14},
    {"macintosh", Family::SingleByte, 15},
    {"windows-874", Family::SingleByte, 16},
    {"windows-1250", Family::SingleByte, 17},
    {"windows-1251", Family::SingleByte, 18},
    {"windows-1252", Family::SingleByte, 19},
    {"windows-1253", Family::SingleByte, 20},
    {"windows-1254", Family::SingleByte, 21},
    {"windows-1255", Family::SingleByte, 22},
    {"windows-1256", Family::SingleByte, 23},
    {"windows-1257", Family::SingleByte, 24},
    {"windows-1258", Family::SingleByte, 25},
    {"x-mac-cyrillic", Family::SingleByte, 26},
    {"GBK", Family::Gb18030},
    {"gb18030", Family::Gb18030},
    {"Big5", Family::Big5},
    {"EUC-JP", Family::EucJp},
    {"ISO-2022-JP", Family::Iso2022Jp},
    {"Shift_JIS", Family::ShiftJis},
    {"EUC-KR", Family::EucKr},
    {"replacement", Family::Replacement},
    {"UTF-16BE", Family::Utf16BE},
    {"UTF-16LE", Family::Utf16LE},
    {"x-user-defined", Family::XUserDefined},
};

struct Label {
    std::string_view label;
    std::uint8_t encoding;  // in kEncodings
};

// The Standard's labels, sorted for a binary search.
// clang-format off
constexpr Label kLabels[] = {
    {"866", 1}, {"ansi_x3.4-1968", 21}, {"arabic", 6}, {"ascii", 21}, {"asmo-708", 6},
    {"big5", 31}, {"big5-hkscs", 31}, {"chinese", 29}, {"cn-big5", 31}, {"cp1250", 19},
    {"cp1251", 20}, {"cp1252", 21}, {"cp1253", 22}, {"cp1254", 23}, {"cp1255", 24},
    {"cp1256", 25}, {"cp1257", 26}, {"cp1258", 27}, {"cp819", 21}, {"cp866", 1},
    {"csbig5", 31}, {"cseuckr", 35}, {"cseucpkdfmtjapanese", 32}, {"csgb2312", 29},
    {"csibm866", 1}, {"csiso2022jp", 33}, {"csiso2022kr", 36}, {"csiso58gb231280", 29},
    {"csiso88596e", 6}, {"csiso88596i", 6}, {"csiso88598e", 8}, {"csiso88598i", 9},
    {"csisolatin1", 21}, {"csisolatin2", 2}, {"csisolatin3", 3}, {"csisolatin4", 4},
    {"csisolatin5", 23}, {"csisolatin6", 10}, {"csisolatin9", 13}, {"csisolatinarabic", 6},
    {"csisolatincyrillic", 5}, {"csisolatingreek", 7}, {"csisolatinhebrew", 8},
    {"cskoi8r", 15}, {"csksc56011987", 35}, {"csmacintosh", 17}, {"csshiftjis", 34},
    {"csunicode", 38}, {"cyrillic", 5}, {"dos-874", 18}, {"ecma-114", 6}, {"ecma-118", 7},
    {"elot_928", 7}, {"euc-jp", 32}, {"euc-kr", 35}, {"gb18030", 30}, {"gb2312", 29},
    {"gb_2312", 29}, {"gb_2312-80", 29}, {"gbk", 29}, {"greek", 7}, {"greek8", 7},
    {"hebrew", 8}, {"hz-gb-2312", 36}, {"ibm819", 21}, {"ibm866", 1}, {"iso-10646-ucs-2", 38},
    {"iso-2022-cn", 36}, {"iso-2022-cn-ext", 36}, {"iso-2022-jp", 33}, {"iso-2022-kr", 36},
    {"iso-8859-1", 21}, {"iso-8859-10", 10}, {"iso-8859-11", 18}, {"iso-8859-13", 11},
    {"iso-8859-14", 12}, {"iso-8859-15", 13}, {"iso-8859-16", 14}, {"iso-8859-2", 2},
    {"iso-8859-3", 3}, {"iso-8859-4", 4}, {"iso-8859-5", 5}, {"iso-8859-6", 6},
    {"iso-8859-6-e", 6}, {"iso-8859-6-i", 6}, {"iso-8859-7", 7}, {"iso-8859-8", 8},
    {"iso-8859-8-e", 8}, {"iso-8859-8-i", 9}, {"iso-8859-9", 23}, {"iso-ir-100", 21},
    {"iso-ir-101", 2}, {"iso-ir-109", 3}, {"iso-ir-110", 4}, {"iso-ir-126", 7},
    {"iso-ir-127", 6}, {"iso-ir-138", 8}, {"iso-ir-144", 5}, {"iso-ir-148", 23},
    {"iso-ir-149", 35}, {"iso-ir-157", 10}, {"iso-ir-58", 29}, {"iso8859-1", 21},
    {"iso8859-10", 10}, {"iso8859-11", 18}, {"iso8859-13", 11}, {"iso8859-14", 12},
    {"iso8859-15", 13}, {"iso8859-2", 2}, {"iso8859-3", 3}, {"iso8859-4", 4}, {"iso8859-5", 5},
    {"iso8859-6", 6}, {"iso8859-7", 7}, {"iso8859-8", 8}, {"iso8859-9", 23}, {"iso88591", 21},
    {"iso885910", 10}, {"iso885911", 18}, {"iso885913", 11}, {"iso885914", 12},
    {"iso885915", 13}, {"iso88592", 2}, {"iso88593", 3}, {"iso88594", 4}, {"iso88595", 5},
    {"iso88596", 6}, {"iso88597", 7}, {"iso88598", 8}, {"iso88599", 23}, {"iso_8859-1", 21},
    {"iso_8859-15", 13}, {"iso_8859-1:1987", 21}, {"iso_8859-2", 2}, {"iso_8859-2:1987", 2},
    {"iso_8859-3", 3}, {"iso_8859-3:1988", 3}, {"iso_8859-4", 4}, {"iso_8859-4:1988", 4},
    {"iso_8859-5", 5}, {"iso_8859-5:1988", 5}, {"iso_8859-6", 6}, {"iso_8859-6:1987", 6},
    {"iso_8859-7", 7}, {"iso_8859-7:1987", 7}, {"iso_8859-8", 8}, {"iso_8859-8:1988", 8},
    {"iso_8859-9", 23}, {"iso_8859-9:1989", 23}, {"koi", 15}, {"koi8", 15}, {"koi8-r", 15},
    {"koi8-ru", 16}, {"koi8-u", 16}, {"koi8_r", 15}, {"korean", 35}, {"ks_c_5601-1987", 35},
    {"ks_c_5601-1989", 35}, {"ksc5601", 35}, {"ksc_5601", 35}, {"l1", 21}, {"l2", 2},
    {"l3", 3}, {"l4", 4}, {"l5", 23}, {"l6", 10}, {"l9", 13}, {"latin1", 21}, {"latin2", 2},
    {"latin3", 3}, {"latin4", 4}, {"latin5", 23}, {"latin6", 10}, {"logical", 9}, {"mac", 17},
    {"macintosh", 17}, {"ms932", 34}, {"ms_kanji", 34}, {"shift-jis", 34}, {"shift_jis", 34},
    {"sjis", 34}, {"sun_eu_greek", 7}, {"tis-620", 18}, {"ucs-2", 38}, {"unicode", 38},
    {"unicode-1-1-utf-8", 0}, {"unicode11utf8", 0}, {"unicode20utf8", 0}, {"unicodefeff", 38},
    {"unicodefffe", 37}, {"us-ascii", 21}, {"utf-16", 38}, {"utf-16be", 37}, {"utf-16le", 38},
    {"utf-8", 0}, {"utf8", 0}, {"visual", 8}, {"windows-1250", 19}, {"windows-1251", 20},
    {"windows-1252", 21}, {"windows-1253", 22}, {"windows-1254", 23}, {"windows-1255", 24},
    {"windows-1256", 25}, {"windows-1257", 26}, {"windows-1258", 27}, {"windows-31j", 34},
    {"windows-874", 18}, {"windows-949", 35}, {"x-cp1250", 19}, {"x-cp1251", 20},
    {"x-cp1252", 21}, {"x-cp1253", 22}, {"x-cp1254", 23}, {"x-cp1255", 24}, {"x-cp1256", 25},
    {"x-cp1257", 26}, {"x-cp1258", 27}, {"x-euc-jp", 32}, {"x-gbk", 29},
    {"x-mac-cyrillic", 28}, {"x-mac-roman", 17}, {"x-mac-ukrainian", 28}, {"x-sjis", 34},
    {"x-unicode20utf8", 0}, {"x-user-defined", 39}, {"x-x-big5", 31},
};
// clang-format on

static_assert(std::ranges::is_sorted(kLabels, {}, &Label::label));

// --- Tables filled from the system's converters ------------------------------------------

// A converter's name, in ICU or in glibc's iconv.
struct Source {
    const char* name;
    bool icu;
};

// Decodes bytes by one source; no code point when they are not one character there.
class SourceDecoder {
public:
    explicit SourceDecoder(Source source) {
        if (source.icu) {
            UErrorCode error = U_ZERO_ERROR;
            icu_ = ucnv_open(source.name, &error);
            if (U_FAILURE(error)) icu_ = nullptr;
            if (icu_)
                ucnv_setToUCallBack(icu_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                                    &error);
        } else {
            iconv_ = iconv_open("UTF-32LE", source.name);
        }
    }
    ~SourceDecoder() {
        if (icu_) ucnv_close(icu_);
        if (iconv_ != kNoIconv) iconv_close(iconv_);
    }
    SourceDecoder(const SourceDecoder&) = delete;
    SourceDecoder& operator=(const SourceDecoder&) = delete;

    // The code point of bytes, or 0 when they decode to anything but one character.
    char32_t operator()(std::string_view bytes) {
        char32_t got[4];
        std::size_t count = 0;
        if (icu_) {
            ucnv_reset(icu_);
            UChar units[8];
            UErrorCode error = U_ZERO_ERROR;
            const int32_t n = ucnv_toUChars(icu_, units, 8, bytes.data(),
                                            static_cast<int32_t>(bytes.size()), &error);
            if (U_FAILURE(error)) return 0;
            for (int32_t i = 0; i < n && count < 4;) {
                UChar32 c;
                U16_NEXT(units, i, n, c);
                got[count++] = static_cast<char32_t>(c);
            }
        } else if (iconv_ != kNoIconv) {
            iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(bytes.data());
            std::size_t inLeft = bytes.size();
            char* out = reinterpret_cast<char*>(got);
            std::size_t outLeft = sizeof got;
            if (iconv(iconv_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
                iconv(iconv_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
                return 0;
            count = (sizeof got - outLeft) / sizeof(char32_t);
        }
        return count == 1 ? got[0] : 0;
    }

private:
    static inline const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
    UConverter* icu_ = nullptr;
    iconv_t iconv_ = kNoIconv;
};

// A place in an index and the code point the Standard's index gives it (0: none).
struct Correction {
    std::uint32_t pointer;
    char32_t codePoint;
};

// Single-byte tables: bytes 0x80-0xFF, 0 where a byte is not valid.
using ByteTable = std::array<char16_t, 128>;

// Each single-byte encoding's source. ICU's tables match the Standard's indexes but for the
// corrections below (KOI8-U's Belarusian letters, bytes ICU gives to private use or leaves out);
// ICU has no ISO-8859-16, glibc's matches. glibc's CP1255 and CP1258 compose letters with their
// marks and hold the last letter back, which is why those are not taken from it.
const Source kSingleByteSources[] = {
    {"ibm-866_P100-1995", true}, {"ISO-8859-2", true},   {"ISO-8859-3", true},
    {"ISO-8859-4", true},        {"ISO-8859-5", true},   {"ISO-8859-6", true},
    {"ISO-8859-7", true},        {"ISO-8859-8", true},   {"ISO-8859-10", true},
    {"ISO-8859-13", true},       {"ISO-8859-14", true},  {"ISO-8859-15", true},
    {"ISO-8859-16", false},      {"KOI8-R", true},       {"KOI8-U", true},
    {"macintosh", true},         {"windows-874", true},  {"windows-1250", true},
    {"windows-1251", true},      {"windows-1252", true}, {"windows-1253", true},
    {"windows-1254", true},      {"windows-1255", true}, {"windows-1256", true},
    {"windows-1257", true},      {"windows-1258", true}, {"x-mac-cyrillic", true},
};
constexpr std::size_t kSingleByteTables = std::size(kSingleByteSources);

// Where a single-byte source differs from the index: a table, a byte and its code point (0:
// not valid).
struct ByteCorrection {
    std::uint8_t table;
    unsigned char byte;
    char16_t codePoint;
};
constexpr ByteCorrection kByteCorrections[] = {
    {14, 0xAE, 0x045E}, {14, 0xBE, 0x040E},                                // KOI8-U
    {16, 0xDB, 0},      {16, 0xDC, 0},      {16, 0xDD, 0}, {16, 0xDE, 0},  // windows-874
    {16, 0xFC, 0},      {16, 0xFD, 0},      {16, 0xFE, 0}, {16, 0xFF, 0},
    {20, 0xAA, 0},       // windows-1253
    {22, 0xCA, 0x05BA},  // windows-1255
};

const ByteTable& singleByteTable(std::size_t index) {
    static std::array<ByteTable, kSingleByteTables> tables;
    static std::array<std::once_flag, kSingleByteTables> filled;
    std::call_once(filled[index], [index] {
        SourceDecoder decode(kSingleByteSources[index]);
        ByteTable& table = tables[index];
        for (int b = 0; b < 128; ++b) {
            const char byte = static_cast<char>(0x80 + b);
            const char32_t c = decode(std::string_view(&byte, 1));
            table[b] = c < 0x10000 ? static_cast<char16_t>(c) : 0;
        }
        for (const ByteCorrection& c : kByteCorrections)
            if (c.table == index) table[c.byte - 0x80] = c.codePoint;
    });
    return tables[index];
}

// A two-byte index by pointer, as the Standard numbers it, filled once: fill(table) sets each
// place from its source, then the corrections are applied.
template <typename Unit, std::size_t Size>
class Index {
public:
    template <typename Fill>
    const std::array<Unit, Size>& get(Fill&& fill, std::span<const Correction> corrections = {}) {
        std::call_once(filled_, [&] {
            table_ = std::make_unique<std::array<Unit, Size>>();
            table_->fill(0);
            fill(*table_);
            for (const Correction& c : corrections)
                (*table_)[c.pointer] = static_cast<Unit>(c.codePoint);
        });
        return *table_;
    }

private:
    std::once_flag filled_;
    std::unique_ptr<std::array<Unit, Size>> table_;
};

// Fills table[pointer] from the source for every lead and trail in the ranges given, the
// pointer counted from pointerBase by lead, then by the trail's place among the trails.
template <typename Table>
void fillPairs(Table& table, Source source, std::string_view prefix, int leadFirst, int leadLast,
               std::initializer_list<std::pair<int, int>> trails, std::size_t pointerBase = 0) {
    using Unit = typename Table::value_type;
    constexpr char32_t kEnd = sizeof(Unit) == 2 ? 0x10000 : 0x110000;
    SourceDecoder decode(source);
    std::string bytes(prefix);
    bytes.resize(prefix.size() + 2);
    std::size_t pointer = pointerBase;
    for (int lead = leadFirst; lead <= leadLast; ++lead) {
        for (const auto& [first, last] : trails) {
            for (int trail = first; trail <= last; ++trail, ++pointer) {
                bytes[prefix.size()] = static_cast<char>(lead);
                bytes[prefix.size() + 1] = static_cast<char>(trail);
                const char32_t c = decode(bytes);
                if (c < kEnd) table[pointer] = static_cast<Unit>(c);
            }
        }
    }
}

// JIS X 0208 with the NEC and IBM extensions, by Shift_JIS pointer (the same as EUC-JP's):
// ICU's Windows-31J table matches the Standard's index in every pair. The pointers of the
// user-defined area are left out: the decoder maps them itself.
constexpr std::size_t kJis0208Size = 11280;
const std::array<char16_t, kJis0208Size>& jis0208() {
    static Index<char16_t, kJis0208Size> index;
    return index.get([](auto& table) {
        constexpr Source kWindows31j{"ibm-943_P15A-2003", true};
        fillPairs(table, kWindows31j, {}, 0x81, 0x9F, {{0x40, 0x7E}, {0x80, 0xFC}});
        fillPairs(table, kWindows31j, {}, 0xE0, 0xFC, {{0x40, 0x7E}, {0x80, 0xFC}}, 31 * 188);
        std::fill(table.begin() + 8836, table.begin() + 10716, 0);
    });
}

// JIS X 0212, for EUC-JP's three-byte characters: glibc's EUC-JP matches the index.
constexpr std::size_t kJis0212Size = 94 * 94;
const std::array<char16_t, kJis0212Size>& jis0212() {
    static Index<char16_t, kJis0212Size> index;
    return index.get([](auto& table) {
        fillPairs(table, {"EUC-JP", false}, "\x8F", 0xA1, 0xFE, {{0xA1, 0xFE}});
    });
}

// The two-byte part of gb18030 (and GBK): ICU's gb18030 table, with 0xA3A0 as U+3000 and the
// eighteen characters that GB 18030-2022 moved out of private use, as the index has them now.
constexpr std::uint32_t gbPointer(int lead, int trail) {
    return static_cast<std::uint32_t>((lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41));
}
// clang-format off
constexpr Correction kGb18030Corrections[] = {
    {gbPointer(0xA3, 0xA0), 0x3000},
    {gbPointer(0xA6, 0xD9), 0xFE10}, {gbPointer(0xA6, 0xDA), 0xFE12}, {gbPointer(0xA6, 0xDB), 0xFE11},
    {gbPointer(0xA6, 0xDC), 0xFE13}, {gbPointer(0xA6, 0xDD), 0xFE14}, {gbPointer(0xA6, 0xDE), 0xFE15},
    {gbPointer(0xA6, 0xDF), 0xFE16}, {gbPointer(0xA6, 0xEC), 0xFE17}, {gbPointer(0xA6, 0xED), 0xFE18},
    {gbPointer(0xA6, 0xF3), 0xFE19}, {gbPointer(0xFE, 0x59), 0x9FB4}, {gbPointer(0xFE, 0x61), 0x9FB5},
    {gbPointer(0xFE, 0x66), 0x9FB6}, {gbPointer(0xFE, 0x67), 0x9FB7}, {gbPointer(0xFE, 0x6D), 0x9FB8},
    {gbPointer(0xFE, 0x7E), 0x9FB9}, {gbPointer(0xFE, 0x90), 0x9FBA}, {gbPointer(0xFE, 0xA0), 0x9FBB},
};
// clang-format on
constexpr std::size_t kGb18030Size = 126 * 190;
const std::array<char16_t, kGb18030Size>& gb18030() {
    static Index<char16_t, kGb18030Size> index;
    return index.get(
        [](auto& table) {
            fillPairs(table, {"gb18030", true}, {}, 0x81, 0xFE, {{0x40, 0x7E}, {0x80, 0xFE}});
        },
        kGb18030Corrections);
}

// gb18030's four-byte characters of the Basic Multilingual Plane, by pointer: ICU's gb18030
// follows the index's ranges.
constexpr std::size_t kGb18030RangesSize = 39420;
constexpr Correction kGb18030FourByteCorrections[] = {{7457, 0xE7C7}};
const std::array<char16_t, kGb18030RangesSize>& gb18030Ranges() {
    static Index<char16_t, kGb18030RangesSize> index;
    return index.get(
        [](auto& table) {
            SourceDecoder decode({"gb18030", true});
            char bytes[4];
            for (std::size_t pointer = 0; pointer < kGb18030RangesSize; ++pointer) {
                bytes[0] = static_cast<char>(0x81 + pointer / 12600);
                bytes[1] = static_cast<char>(0x30 + pointer / 1260 % 10);
                bytes[2] = static_cast<char>(0x81 + pointer / 10 % 126);
                bytes[3] = static_cast<char>(0x30 + pointer % 10);
                const char32_t c = decode(std::string_view(bytes, 4));
                table[pointer] = c < 0x10000 ? static_cast<char16_t>(c) : 0;
            }
        },
        kGb18030FourByteCorrections);
}

// Big5 with the Hong Kong additions: glibc's BIG5-HKSCS, the closest table, and the places
// where the index differs from it (compatibility characters HKSCS-2008 dropped, control
// pictures, the euro and a few punctuation marks).
// clang-format off
constexpr Correction kBig5Corrections[] = {
    {2082, 0x7BB8}, {2088, 0x7C06}, {2103, 0x7CCE}, {2114, 0x7DD2}, {2123, 0x7E1D}, {2148, 0x8005},
    {2151, 0x8028}, {2221, 0x83C1}, {2239, 0x84A8}, {2244, 0x840F}, {2303, 0x89A6}, {2304, 0x89A9},
    {2354, 0x8D77}, {2400, 0x90FD}, {2413, 0x92B9}, {2477, 0x975C}, {2498, 0x97FF}, {2605, 0x9F16},
    {2673, 0x8503}, {2746, 0x5159}, {2747, 0x515B}, {2748, 0x515D}, {2749, 0x515E}, {2771, 0x936E},
    {2780, 0x7479}, {2990, 0x6D67}, {3087, 0x799B}, {3259, 0x9097}, {3301, 0x975D}, {3436, 0x701E},
    {3451, 0x5B28}, {4136, 0x7201}, {4138, 0x77D7}, {4141, 0x7E87}, {4182, 0x99D6}, {4206, 0x91D4},
    {4220, 0x60DE}, {4230, 0x6FB6}, {4241, 0x8F36}, {4258, 0x4FBB}, {4273, 0x71DF}, {4279, 0x9104},
    {4282, 0x9DF0}, {4294, 0x83CF}, {4329, 0x5C10}, {4330, 0x79E3}, {4349, 0x5A67}, {4419, 0x8F0B},
    {4422, 0x7B51}, {4494, 0x62D0}, {4624, 0x6062}, {4694, 0x75F9}, {4708, 0x6C4A}, {4742, 0x9B2E},
    {4748, 0x9F17}, {4815, 0x50ED}, {4828, 0x5F0C}, {4902, 0x880F}, {4922, 0x62CE}, {4982, 0x7468},
    {4992, 0x7162}, {4997, 0x7250}, {5029, 0x2027}, {5038, 0xFE51}, {5050, 0x2574}, {5120, 0xAF},
    {5121, 0xFFE3}, {5123, 0x2CD}, {5153, 0xFF5E}, {5168, 0x2295}, {5169, 0x2299}, {5180, 0xFF0F},
    {5181, 0xFF3C}, {5182, 0x2215}, {5183, 0xFE68}, {5185, 0xFFE5}, {5187, 0xFFE0}, {5188, 0xFFE1},
    {5287, 0x5341}, {5289, 0x5345}, {5432, 0x2400}, {5433, 0x2401}, {5434, 0x2402}, {5435, 0x2403},
    {5436, 0x2404}, {5437, 0x2405}, {5438, 0x2406}, {5439, 0x2407}, {5440, 0x2408}, {5441, 0x2409},
    {5442, 0x240A}, {5443, 0x240B}, {5444, 0x240C}, {5445, 0x240D}, {5446, 0x240E}, {5447, 0x240F},
    {5448, 0x2410}, {5449, 0x2411}, {5450, 0x2412}, {5451, 0x2413}, {5452, 0x2414}, {5453, 0x2415},
    {5454, 0x2416}, {5455, 0x2417}, {5456, 0x2418}, {5457, 0x2419}, {5458, 0x241A}, {5459, 0x241B},
    {5460, 0x241C}, {5461, 0x241D}, {5462, 0x241E}, {5463, 0x241F}, {5464, 0x2421}, {5465, 0x20AC},
    {10942, 0x5EF4}, {10946, 0x65E0}, {10948, 0x7676}, {10950, 0x96B6}, {10957, 0x3003},
    {10958, 0x4EDD}, {19028, 0x5029}, {19035, 0x507D}, {19088, 0x5305}, {19096, 0x5344},
    {19112, 0x537F}, {19162, 0x5605}, {19240, 0x5A77}, {19299, 0x5E75}, {19305, 0x5ED0},
    {19326, 0x5F58}, {19355, 0x60A4}, {19398, 0x6490}, {19439, 0x6674}, {19454, 0x675E},
    {19553, 0x6C9C}, {19554, 0x6E1D}, {19557, 0x6E2F}, {19611, 0x716E}, {19643, 0x732A},
    {19672, 0x745C}, {19697, 0x74E9}, {19748, 0x7809},
};
// clang-format on
constexpr std::size_t kBig5Size = 126 * 157;
const std::array<char32_t, kBig5Size>& big5() {
    static Index<char32_t, kBig5Size> index;
    return index.get(
        [](auto& table) {
            fillPairs(table, {"BIG5-HKSCS", false}, {}, 0x81, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}});
        },
        kBig5Corrections);
}

// EUC-KR, as Windows extends it: glibc's CP949 matches the index.
constexpr std::size_t kEucKrSize = 126 * 190;
const std::array<char16_t, kEucKrSize>& eucKr() {
    static Index<char16_t, kEucKrSize> index;
    return index.get([](auto& table) {
        fillPairs(table, {"CP949", false}, {}, 0x81, 0xFE, {{0x41, 0xFE}});
    });
}

// The Big5 places that stand for a letter and a combining mark.
struct Big5Pair {
    std::size_t pointer;
    char32_t letter;
    char32_t mark;
};
constexpr Big5Pair kBig5Pairs[] = {
    {1133, 0xCA, 0x304}, {1135, 0xCA, 0x30C}, {1164, 0xEA, 0x304}, {1166, 0xEA, 0x30C}};

bool inRange(unsigned b, unsigned first, unsigned last) {
    return b >= first && b <= last;
}

// Where decoded text goes: code points, and sequences that are not valid.
struct Utf16Sink {
    std::u16string& out;
    void put(char32_t c) { appendUtf16(out, c); }
    void invalid(const unsigned char*, std::size_t) { out.push_back(u'\uFFFD'); }
};

struct Utf8Sink {
    char* out;
    bool markInvalid;
    void put(char32_t c) {
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    void invalid(const unsigned char*, std::size_t) {
        if (markInvalid)
            *out++ = Decoder::kInvalidUtf8;
        else
            out = std::copy(kReplacementUtf8.begin(), kReplacementUtf8.end(), out);
    }
};

}  // namespace

const WebEncoding* encodingForLabel(std::string_view label) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    while (!label.empty() && blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && blank(label.back())) label.remove_suffix(1);
    char lower[32];
    if (label.size() > sizeof lower) return nullptr;
    for (std::size_t i = 0; i < label.size(); ++i)
        lower[i] =
            label[i] >= 'A' && label[i] <= 'Z' ? static_cast<char>(label[i] - 'A' + 'a') : label[i];
    const std::string_view key(lower, label.size());
    const auto found = std::ranges::lower_bound(kLabels, key, {}, &Label::label);
    if (found == std::end(kLabels) || found->label != key) return nullptr;
    return &kEncodings[found->encoding];
}

bool keepsAscii(const WebEncoding& encoding) {
    switch (encoding.family) {
        case Family::Utf16LE:
        case Family::Utf16BE:
        case Family::Iso2022Jp:
        case Family::Replacement:
            return false;
        default:
            return true;
    }
}

// One character of the Standard's decoder at p, n > 0 bytes on: returns the bytes it took
// (an ASCII byte that ends a sequence that is not valid is left for the next), or 0 when the
// character goes on past the end of bytes and more are to come.
template <typename Sink>
std::size_t Decoder::step(const unsigned char* p, std::size_t n, bool last, Sink& sink) {
    const unsigned b = p[0];
    if (b < 0x80) {
        sink.put(b);
        return 1;
    }
    // A sequence of taken bytes that is not valid; the next byte is read again.
    auto invalid = [&](std::size_t taken) {
        noteInvalid(p, taken);
        sink.invalid(p, taken);
        return taken;
    };
    // The end of the bytes within a sequence: wait for more, or the sequence is cut short.
    auto cut = [&] { return last ? invalid(n) : std::size_t{0}; };
    // A trail byte that makes no character: an ASCII one is read again.
    auto badTrail = [&](unsigned trail, std::size_t taken) {
        return invalid(trail < 0x80 ? taken - 1 : taken);
    };
    switch (encoding_.family) {
        case Family::Utf8:
        case Family::SingleByte: {
            // UTF-8 is decoded elsewhere; single bytes by run().
            return invalid(1);
        }
        case Family::XUserDefined:
            sink.put(0xF780 + b - 0x80);
            return 1;
        case Family::ShiftJis: {
            if (b == 0x80) {
                sink.put(b);
                return 1;
            }
            if (inRange(b, 0xA1, 0xDF)) {
                sink.put(0xFF61 - 0xA1 + b);
                return 1;
            }
            if (!inRange(b, 0x81, 0x9F) && !inRange(b, 0xE0, 0xFC)) return invalid(1);
            if (n < 2) return cut();
            const unsigned t = p[1];
            if (inRange(t, 0x40, 0x7E) || inRange(t, 0x80, 0xFC)) {
                const std::size_t pointer =
                    (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + t - (t < 0x7F ? 0x40 : 0x41);
                if (pointer >= 8836 && pointer <= 10715) {
                    sink.put(static_cast<char32_t>(0xE000 - 8836 + pointer));
                    return 2;
                }
                if (const char16_t c = jis0208()[pointer]) {
                    sink.put(c);
                    return 2;
                }
            }
            return badTrail(t, 2);
        }
        case Family::EucJp: {
            if (b != 0x8E && b != 0x8F && !inRange(b, 0xA1, 0xFE)) return invalid(1);
            if (n < 2) return cut();
            const unsigned t = p[1];
            if (b == 0x8E && inRange(t, 0xA1, 0xDF)) {
                sink.put(0xFF61 - 0xA1 + t);
                return 2;
            }
            if (b == 0x8F && inRange(t, 0xA1, 0xFE)) {
                if (n < 3) return cut();
                const unsigned u = p[2];
                if (inRange(u, 0xA1, 0xFE)) {
                    if (const char16_t c = jis0212()[(t - 0xA1) * 94 + u - 0xA1]) {
                        sink.put(c);
                        return 3;
                    }
                }
                return badTrail(u, 3);
            }
            if (inRange(b, 0xA1, 0xFE) && inRange(t, 0xA1, 0xFE)) {
                if (const char16_t c = jis0208()[(b - 0xA1) * 94 + t - 0xA1]) {
                    sink.put(c);
                    return 2;
                }
            }
            return badTrail(t, 2);
        }
        case Family::EucKr: {
            if (!inRange(b, 0x81, 0xFE)) return invalid(1);
            if (n < 2) return cut();
            const unsigned t = p[1];
            if (inRange(t, 0x41, 0xFE)) {
                if (const char16_t c = eucKr()[(b - 0x81) * 190 + t - 0x41]) {
                    sink.put(c);
                    return 2;
                }
            }
            return badTrail(t, 2);
        }
        case Family::Big5: {
            if (!inRange(b, 0x81, 0xFE)) return invalid(1);
            if (n < 2) return cut();
            const unsigned t = p[1];
            if (inRange(t, 0x40, 0x7E) || inRange(t, 0xA1, 0xFE)) {
                const std::size_t pointer = (b - 0x81) * 157 + t - (t < 0x7F ? 0x40 : 0x62);
                // Four places stand for a letter and a combining mark.
                for (const auto& [place, letter, mark] : kBig5Pairs) {
                    if (pointer == place) {
                        sink.put(letter);
                        sink.put(mark);
                        return 2;
                    }
                }
                if (const char32_t c = big5()[pointer]) {
                    sink.put(c);
                    return 2;
                }
            }
            return badTrail(t, 2);
        }
        case Family::Gb18030: {
            if (b == 0x80) {
                sink.put(0x20AC);
                return 1;
            }
            if (b == 0xFF) return invalid(1);
            if (n < 2) return cut();
            const unsigned t = p[1];
            if (inRange(t, 0x30, 0x39)) {
                // Four bytes; a third or fourth byte out of range leaves all but the first to
                // be read again.
                if (n < 3) return cut();
                if (!inRange(p[2], 0x81, 0xFE)) return invalid(1);
                if (n < 4) return cut();
                if (!inRange(p[3], 0x30, 0x39)) return invalid(1);
                const std::size_t pointer =
                    (((b - 0x81) * 10 + t - 0x30) * 126 + p[2] - 0x81) * 10 + p[3] - 0x30;
                char32_t c = 0;
                if (pointer < kGb18030RangesSize)
                    c = gb18030Ranges()[pointer];
                else if (pointer >= 189000 && pointer <= 1237575)
                    c = static_cast<char32_t>(0x10000 + pointer - 189000);
                if (!c) return invalid(1);
                sink.put(c);
                return 4;
            }
            if (inRange(t, 0x40, 0x7E) || inRange(t, 0x80, 0xFE)) {
                if (const char16_t c = gb18030()[(b - 0x81) * 190 + t - (t < 0x7F ? 0x40 : 0x41)]) {
                    sink.put(c);
                    return 2;
                }
            }
            return badTrail(t, 2);
        }
        case Family::Utf16LE:
        case Family::Utf16BE:
        case Family::Iso2022Jp:
        case Family::Replacement:
            break;
    }
    return invalid(1);
}

void Decoder::noteInvalid(const unsigned char* bytes, std::size_t n) {
    valid_ = false;
    if (firstInvalid_.empty()) firstInvalid_.assign(reinterpret_cast<const char*>(bytes), n);
}

template <typename Sink>
bool Decoder::run(std::string_view bytes, bool last, Sink& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    valid_ = true;

    // A character cut by the end of the last block, completed from this one. A sequence is at
    // most four bytes, so four more always decide it.
    while (pendingLength_ > 0) {
        unsigned char joined[sizeof pending_ + 4];
        std::copy(pending_, pending_ + pendingLength_, joined);
        const auto added = std::min<std::size_t>(4, static_cast<std::size_t>(end - p));
        std::copy(p, p + added, joined + pendingLength_);
        const std::size_t taken =
            step(joined, pendingLength_ + added, last && p + added == end, sink);
        if (taken == 0) {
            // Still cut: the whole block, less than four bytes, waits with it.
            std::copy(p, end, pending_ + pendingLength_);
            pendingLength_ += added;
            return valid_;
        }
        if (taken >= pendingLength_) {
            p += taken - pendingLength_;
            pendingLength_ = 0;
        } else {
            // Some of the bytes held are read again.
            std::copy(pending_ + taken, pending_ + pendingLength_, pending_);
            pendingLength_ -= taken;
        }
    }

    if (encoding_.family == Family::SingleByte) {
        const ByteTable& table = singleByteTable(encoding_.table);
        for (; p < end; ++p) {
            const unsigned b = *p;
            if (b < 0x80) {
                sink.put(b);
            } else if (const char16_t c = table[b - 0x80]) {
                sink.put(c);
            } else {
                noteInvalid(p, 1);
                sink.invalid(p, 1);
            }
        }
        return valid_;
    }
    while (p < end) {
        const std::size_t taken = step(p, static_cast<std::size_t>(end - p), last, sink);
        if (taken == 0) {
            pendingLength_ = static_cast<std::size_t>(end - p);
            std::copy(p, end, pending_);
            break;
        }
        p += taken;
    }
    return valid_;
}

bool Decoder::toUtf16(std::string_view bytes, std::u16string& out, bool last) {
    Utf16Sink sink{out};
    return run(bytes, last, sink);
}

char* Decoder::toUtf8(std::string_view bytes, char* out, bool last, bool markInvalid) {
    Utf8Sink sink{out, markInvalid};
    run(bytes, last, sink);
    return sink.out;
}

}  // namespace nendaro::text
