// Feeds arbitrary bytes through widen(), the decoding every text takes to the spreadsheet
// server and the window, and checks what must hold in any encoding: the result is well-formed
// UTF-16 (no lone surrogate), isValidText() and utf16Length() agree with it, ASCII stays as it
// is, and the XML reading's conversion to UTF-8, fed in two blocks cut anywhere, says the same;
// and in UTF-8 and ISO-8859-1 (windows-1252) the result equals what a literal model of the
// encoding gives, and the UTF-8 that a workbook writer is handed (repaired, or converted from
// UTF-16) says the same.
//
// The first byte picks the encoding; the rest is the text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Text.h"
#include "platform/text/WebEncoding.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

// UTF-8 as the Unicode standard's table of well-formed byte sequences gives it, one sequence
// at a time; a byte that does not begin a well-formed sequence becomes U+FFFD on its own.
std::u16string modelUtf8(std::string_view bytes, bool& valid) {
    std::u16string out;
    valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        char32_t c = 0;
        if (b < 0x80) {
            length = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0) low = 0xA0;   // no overlong forms
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0) low = 0x90;   // no overlong forms
            if (b == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
        }
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            ok = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            c = (c << 6) | (next & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            valid = false;
            ++i;
            continue;
        }
        appendUtf16(out, c);
        i += length;
    }
    return out;
}

bool wellFormed(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xDC00 && u < 0xE000) return false;
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) return false;
            ++i;
        }
    }
    return true;
}

// Encodings a table can be in: ones that keep ASCII, and the system's ("").
constexpr const char* kEncodings[] = {
    "UTF-8",  "ISO-8859-1", "windows-1250", "Shift_JIS",      "GBK", "EUC-JP", "Big5", "KOI8-R",
    "EUC-KR", "gb18030",    "windows-1255", "x-user-defined", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view encoding = kEncodings[data[0] % std::size(kEncodings)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::u16string wide = nendaro::text::widen(bytes, encoding);
    check(wellFormed(wide));
    const bool valid = nendaro::text::isValidText(bytes, encoding);
    if (!valid) check(wide.find(u'\uFFFD') != std::u16string::npos);
    check(nendaro::text::utf16Length(bytes, encoding) == wide.size());

    bool ascii = true;
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) check(wide == std::u16string(bytes.begin(), bytes.end()));

    if (encoding == "UTF-8") {
        bool modelValid;
        check(wide == modelUtf8(bytes, modelValid));
        check(valid == modelValid);
        if (valid) check(nendaro::text::narrow(wide) == bytes);
        std::string repaired;
        nendaro::text::appendValidUtf8(repaired, bytes);
        check(repaired == nendaro::text::toUtf8(wide));
        check(nendaro::text::toUtf16(repaired) == wide);
    } else if (encoding == "ISO-8859-1") {
        // windows-1252: every byte a character, Latin-1's own outside 0x80-0x9F.
        check(valid);
        check(wide.size() == bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            check(b >= 0x80 && b < 0xA0 ? wide[i] > 0xFF || wide[i] == b : wide[i] == b);
        }
    }

    if (const nendaro::text::WebEncoding* web = nendaro::text::encodingForLabel(encoding)) {
        if (web->family != nendaro::text::Family::Utf8) {
            nendaro::text::Decoder decoder(*web);
            const std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
            std::string utf8(nendaro::text::Decoder::kUtf8PerByte * bytes.size() +
                                 2 * nendaro::text::Decoder::kUtf8Extra,
                             '\0');
            char* out = decoder.toUtf8(bytes.substr(0, cut), utf8.data(), false);
            out = decoder.toUtf8(bytes.substr(cut), out, true);
            utf8.resize(static_cast<std::size_t>(out - utf8.data()));
            check(utf8 == nendaro::text::toUtf8(wide));
        }
    }
    return 0;
}
