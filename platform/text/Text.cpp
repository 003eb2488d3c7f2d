#include "platform/text/Text.h"

#include "platform/text/WebEncoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <vector>

namespace nendaro::text {

namespace {

// --- UTF-8 sequences ----------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at s, which has n > 0 bytes left, with its
// code point in c; 0 when the byte at s does not begin one. The ranges of the second byte
// keep out overlong forms, surrogates and values beyond U+10FFFF.
inline std::size_t sequenceAt(const unsigned char* s, std::size_t n, char32_t& c) noexcept {
    const unsigned char b = s[0];
    const auto trail = [](unsigned char t) { return (t & 0xC0) == 0x80; };
    if (b < 0x80) {
        c = b;
        return 1;
    }
    if (b < 0xC2) return 0;  // a trail byte, or the lead of an overlong form
    if (b < 0xE0) {
        if (n < 2 || !trail(s[1])) return 0;
        c = (char32_t{b} & 0x1F) << 6 | (s[1] & 0x3F);
        return 2;
    }
    if (b < 0xF0) {
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        if (n < 3 || s[1] < low || s[1] > high || !trail(s[2])) return 0;
        c = (char32_t{b} & 0x0F) << 12 | (char32_t{s[1]} & 0x3F) << 6 | (s[2] & 0x3F);
        return 3;
    }
    if (b < 0xF5) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        if (n < 4 || s[1] < low || s[1] > high || !trail(s[2]) || !trail(s[3])) return 0;
        c = (char32_t{b} & 0x07) << 18 | (char32_t{s[1]} & 0x3F) << 12 |
            (char32_t{s[2]} & 0x3F) << 6 | (s[3] & 0x3F);
        return 4;
    }
    return 0;
}

inline const unsigned char* bytesOf(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.data());
}

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c < 0xE000;
}

// appendUtf16(), which also says whether every byte began a well-formed sequence.
bool appendUtf16Checked(std::u16string& out, std::string_view utf8) {
    const unsigned char* s = bytesOf(utf8);
    const std::size_t n = utf8.size();
    // No more units than bytes; written in place, then cut to what was written.
    std::size_t used = out.size();
    out.resize(used + n);
    char16_t* o = out.data();
    bool valid = true;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = i + asciiPrefix(utf8.substr(i));
        for (; i < ascii; ++i) o[used++] = s[i];
        if (i == n) break;
        char32_t c;
        const std::size_t length = sequenceAt(s + i, n - i, c);
        if (length == 0) {
            valid = false;
            c = kReplacement;
            i += 1;
        } else {
            i += length;
        }
        if (c < 0x10000) {
            o[used++] = static_cast<char16_t>(c);
        } else {
            o[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            o[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    out.resize(used);
    return valid;
}

// The length in UTF-16 units of UTF-8 text decoded as appendUtf16() does.
std::size_t utf16LengthOfUtf8(std::string_view utf8) {
    const unsigned char* s = bytesOf(utf8);
    const std::size_t n = utf8.size();
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = asciiPrefix(utf8.substr(i));
        units += ascii;
        i += ascii;
        if (i == n) break;
        char32_t c;
        const std::size_t length = sequenceAt(s + i, n - i, c);
        i += length ? length : 1;
        units += length == 4 ? 2 : 1;  // four bytes make a pair
    }
    return units;
}

// --- The system's encoding and iconv --------------------------------------------------

// The locale whose encoding byte strings are in: the one the environment names, fixed for the
// life of the program like a system code page, whatever the program does with setlocale().
locale_t byteLocale() {
    static const locale_t locale = [] {
        if (locale_t named = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
            // The C locale's encoding is plain ASCII, which would turn every other character
            // into U+FFFD; read such bytes as UTF-8, as everything else on the system does.
            if (std::strcmp(nl_langinfo_l(CODESET, named), "ANSI_X3.4-1968") != 0) return named;
            freelocale(named);
        }
        if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) return utf8;
        return LC_GLOBAL_LOCALE;
    }();
    return locale;
}

// Makes byteLocale() the calling thread's locale for the life of the object.
class ByteLocaleScope {
public:
    ByteLocaleScope() : previous_(uselocale(byteLocale())) {}
    ~ByteLocaleScope() { uselocale(previous_); }
    ByteLocaleScope(const ByteLocaleScope&) = delete;
    ByteLocaleScope& operator=(const ByteLocaleScope&) = delete;

private:
    locale_t previous_;
};

// iconv descriptors that decode to UTF-16 in this machine's byte order, opened once per thread
// and encoding: tables name one encoding, so this holds one or two.
class Decoders {
public:
    ~Decoders() {
        for (iconv_t cd : owned_) iconv_close(cd);
    }
    // The decoder of encoding (empty: the system's); the system's for a name iconv does not know.
    iconv_t get(std::string_view encoding) {
        if (auto found = open_.find(encoding); found != open_.end()) return found->second;
        const std::string name = encoding.empty() ? systemEncoding() : std::string(encoding);
        constexpr const char* kUtf16 =
            std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
        iconv_t cd = iconv_open(kUtf16, name.c_str());
        if (cd == kNone && encoding.empty()) cd = iconv_open(kUtf16, "UTF-8");
        if (cd != kNone)
            owned_.push_back(cd);
        else if (!encoding.empty())
            cd = get({});  // shared with the system's encoding, closed once
        open_.emplace(std::string(encoding), cd);
        return cd;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    std::map<std::string, iconv_t, std::less<>> open_;
    std::vector<iconv_t> owned_;
};

// Decodes bytes from i on through iconv, appending to out, which holds what came before.
// Returns false when a byte was replaced.
bool decodeWithIconv(std::string_view bytes, std::size_t i, std::string_view encoding,
                     std::u16string& out) {
    thread_local Decoders decoders;
    const iconv_t cd = decoders.get(encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No decoder at all: nothing beyond ASCII can be read.
        for (; i < bytes.size(); ++i)
            out.push_back(static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : u'\uFFFD');
        return false;
    }
    bool valid = true;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::size_t used = out.size();
    out.resize(used + bytes.size() - i + 2);
    char* in = const_cast<char*>(bytes.data() + i);
    std::size_t inLeft = bytes.size() - i;
    for (;;) {
        char* o = reinterpret_cast<char*>(out.data() + used);
        std::size_t outLeft = (out.size() - used) * sizeof(char16_t);
        const std::size_t done = inLeft == 0 ? iconv(cd, nullptr, nullptr, &o, &outLeft)
                                             : iconv(cd, &in, &inLeft, &o, &outLeft);
        const int error = errno;
        used = static_cast<std::size_t>(reinterpret_cast<char16_t*>(o) - out.data());
        if (done != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) break;
            continue;  // inLeft is 0 now: the state is flushed next
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2 + 8);
            continue;
        }
        // A byte that does not start a valid character, or a character cut short by the end.
        valid = false;
        if (used == out.size()) out.resize(out.size() * 2 + 8);
        out[used++] = u'\uFFFD';
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return valid;
}

// The encoding of the label table that a table's encoding names, when its decoder reads it;
// null for the system's encoding and names outside the table, which iconv decodes. The last
// name asked is remembered per thread: a table asks for one name for all its texts.
const WebEncoding* webEncoding(std::string_view encoding) {
    if (encoding.empty()) return nullptr;
    thread_local std::string lastName;
    thread_local const WebEncoding* last = nullptr;
    if (encoding != lastName) {
        const WebEncoding* found = encodingForLabel(encoding);
        last = found && keepsAscii(*found) ? found : nullptr;
        lastName.assign(encoding);
    }
    return last;
}

// widen(), which also says whether every byte was part of a valid character.
std::u16string decode(std::string_view bytes, std::string_view encoding, bool& valid) {
    std::u16string out;
    // Every encoding a table or a locale can name keeps ASCII as it is; most text is nothing
    // else.
    const std::size_t i = asciiPrefix(bytes);
    out.reserve(bytes.size());
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == bytes.size()) {
        valid = true;
        return out;
    }
    if (isUtf8(encoding)) {
        valid = appendUtf16Checked(out, bytes.substr(i));
    } else if (const WebEncoding* web = webEncoding(encoding); web && web->family != Family::Utf8) {
        // Each text is decoded whole: nothing is held back for a text that follows.
        valid = Decoder(*web).toUtf16(bytes.substr(i), out, true);
    } else if (web) {
        valid = appendUtf16Checked(out, bytes.substr(i));
    } else {
        valid = decodeWithIconv(bytes, i, encoding, out);
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// --- Encodings by name ------------------------------------------------------------------

const std::string& systemEncoding() {
    static const std::string name = [] {
        const locale_t locale = byteLocale();
        return std::string(locale == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET)
                                                      : nl_langinfo_l(CODESET, locale));
    }();
    return name;
}

bool isUtf8(std::string_view encoding) {
    if (encoding == "UTF-8") return true;  // as tables name it, checked for every value saved
    if (encoding.empty()) {
        static const bool system = isUtf8(systemEncoding());
        return system;
    }
    return equalsIgnoringCase(encoding, "UTF-8") || equalsIgnoringCase(encoding, "UTF8");
}

std::u16string widen(std::string_view bytes, std::string_view encoding) {
    bool valid;
    return decode(bytes, encoding, valid);
}

bool isValidText(std::string_view bytes, std::string_view encoding) {
    // Every encoding keeps ASCII as it is: most texts are known valid without decoding them.
    const std::size_t ascii = asciiPrefix(bytes);
    if (ascii == bytes.size()) return true;
    if (isUtf8(encoding)) return isValidUtf8(bytes.substr(ascii));
    bool valid;
    decode(bytes, encoding, valid);
    return valid;
}

std::size_t utf16Length(std::string_view bytes, std::string_view encoding) {
    if (isUtf8(encoding)) return utf16LengthOfUtf8(bytes);
    if (asciiPrefix(bytes) == bytes.size()) return bytes.size();
    return widen(bytes, encoding).size();
}

std::string narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size() && text[i] < 0x80) out.push_back(static_cast<char>(text[i++]));
    if (i == text.size()) return out;

    ByteLocaleScope locale;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    while (i < text.size()) {
        const char32_t c = nextCodePoint(text, i);
        const std::size_t length = std::wcrtomb(buffer, static_cast<wchar_t>(c), &state);
        if (length == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(buffer, length);
        }
    }
    return out;
}

// --- UTF-8 and UTF-16 -------------------------------------------------------------------

std::size_t asciiPrefix(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Eight bytes at a time while none has its top bit set.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

bool mayHoldNonXmlCharacters(std::string_view text) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        const std::uint64_t ef = word ^ (0xEF * kOnes);
        // A byte below 0x20, or a byte equal to 0xEF (zero once xored with it).
        if (((word - 0x20 * kOnes) & ~word & kHigh) | ((ef - kOnes) & ~ef & kHigh)) return true;
    }
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x20 || b == 0xEF) return true;
    }
    return false;
}

char32_t nextCodePoint(std::string_view utf8, std::size_t& i, bool& valid) noexcept {
    char32_t c;
    const std::size_t length = sequenceAt(bytesOf(utf8) + i, utf8.size() - i, c);
    if (length == 0) {
        valid = false;
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

char32_t nextCodePoint(std::u16string_view utf16, std::size_t& i) noexcept {
    const char32_t c = utf16[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] < 0xE000)
        return 0x10000 + ((c - 0xD800) << 10) + (utf16[i++] - 0xDC00);
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

void appendUtf8(std::string& out, std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Runs of ASCII, the bulk of most tables, are copied in one go.
        std::size_t run = i;
        while (run < n && text[run] < 0x80) ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            for (char* p = out.data() + at; i < run; ++i) *p++ = static_cast<char>(text[i]);
        }
        if (i == n) break;
        const char32_t c = nextCodePoint(text, i);
        appendUtf8(out, isSurrogate(c) ? kReplacement : c);
    }
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf8(out, text);
    return out;
}

void appendUtf16(std::u16string& out, std::string_view utf8) {
    appendUtf16Checked(out, utf8);
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    appendUtf16Checked(out, utf8);
    return out;
}

std::size_t validUtf8Prefix(std::string_view bytes) noexcept {
    const unsigned char* s = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        i += asciiPrefix(bytes.substr(i));
        if (i == n) break;
        char32_t c;
        const std::size_t length = sequenceAt(s + i, n - i, c);
        if (length == 0) break;
        i += length;
    }
    return i;
}

void appendValidUtf8(std::string& out, std::string_view bytes) {
    // Well-formed stretches are copied as they stand, between the bytes replaced.
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t valid = start + validUtf8Prefix(bytes.substr(start));
        out.append(bytes.substr(start, valid - start));
        if (valid == bytes.size()) break;
        out.append(kReplacementUtf8);
        start = valid + 1;
    }
}

std::string escapeForMessage(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    const auto escapeByte = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t at = i;
        bool valid = true;
        const char32_t c = nextCodePoint(bytes, i, valid);
        if (!valid) {
            escapeByte(static_cast<unsigned char>(bytes[at]));
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            for (std::size_t k = at; k < i; ++k) escapeByte(static_cast<unsigned char>(bytes[k]));
        } else {
            out.append(bytes.substr(at, i - at));
        }
    }
    return out;
}

}  // namespace nendaro::text
