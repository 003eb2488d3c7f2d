#pragma once
// Text as every layer handles it: bytes in a named encoding decoded to UTF-16, UTF-8 and
// UTF-16 converted into each other, invalid sequences replaced by U+FFFD, and the length of a
// text in UTF-16 units, which is what spreadsheets count.
//
// One rule holds throughout: a byte that does not begin a well-formed sequence of its
// encoding becomes one U+FFFD, and decoding goes on at the next byte. In UTF-8 a sequence is
// well-formed as the Unicode standard's table gives it (no overlong forms, no surrogates,
// nothing beyond U+10FFFF). UTF-8 is decoded here; the encodings of the WHATWG Encoding
// Standard's label table by its decoders (WebEncoding.h), which add that an ASCII byte ending a
// sequence that is not valid is read again; other names through iconv.

#include <cstddef>
#include <string>
#include <string_view>

namespace nendaro::text {

// U+FFFD REPLACEMENT CHARACTER, which stands in for what cannot be decoded.
inline constexpr char32_t kReplacement = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// --- Encodings by name ------------------------------------------------------------------

// The iconv name of the system's byte encoding: the one the environment's locale names
// (LANG, LC_CTYPE, LC_ALL), or UTF-8 where that locale knows only ASCII. Fixed for the life of
// the program like a system code page, whatever the program does with setlocale().
const std::string& systemEncoding();
// True when encoding (an iconv name, in any case; empty: the system's) is UTF-8.
bool isUtf8(std::string_view encoding);

// Decodes bytes in encoding to UTF-16. encoding is a label of the Encoding Standard
// ("windows-1250", "latin1", "Shift_JIS"), decoded as browsers decode it, or else an iconv
// name; empty, or a name neither knows, means the system's. A byte that does not begin a valid
// character becomes U+FFFD; so do UTF-8's encoded surrogates and values beyond U+10FFFF, which have
// no UTF-16 form. Nothing is held back between calls: each text is decoded whole. iconv's
// converters are opened once per thread and encoding.
std::u16string widen(std::string_view bytes, std::string_view encoding = {});
// True when widen() would replace no byte of bytes by U+FFFD.
bool isValidText(std::string_view bytes, std::string_view encoding = {});
// The length of widen(bytes, encoding) in UTF-16 units, as spreadsheets count characters.
std::size_t utf16Length(std::string_view bytes, std::string_view encoding = {});
// Converts UTF-16 to the system's byte encoding; a character it cannot hold (a lone
// surrogate included) becomes '?'.
std::string narrow(std::u16string_view text);

// --- UTF-8 and UTF-16 -------------------------------------------------------------------

// The number of leading bytes of text below 0x80.
std::size_t asciiPrefix(std::string_view text) noexcept;

// Whether text has a byte below 0x20 or a byte 0xEF: UTF-8 without either holds no character
// that an XML file cannot (the C0 controls, U+FFFE and U+FFFF), so most texts are passed over
// eight bytes at a time.
bool mayHoldNonXmlCharacters(std::string_view text) noexcept;

// Decodes the UTF-8 sequence at utf8[i] and moves i past it. For a byte that does not begin a
// well-formed sequence, returns U+FFFD, moves i past that byte alone and sets valid to false.
char32_t nextCodePoint(std::string_view utf8, std::size_t& i, bool& valid) noexcept;
// The character at utf16[i], a surrogate pair joined; a lone surrogate is returned as it is.
// Moves i past it.
char32_t nextCodePoint(std::u16string_view utf16, std::size_t& i) noexcept;

// Appends c, a character (not a surrogate), in UTF-8.
void appendUtf8(std::string& out, char32_t c);
// Appends c, a character (not a surrogate), in UTF-16.
void appendUtf16(std::u16string& out, char32_t c);

// Appends UTF-16 text as UTF-8; a lone surrogate becomes U+FFFD.
void appendUtf8(std::string& out, std::u16string_view text);
// UTF-8 for UTF-16 text; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// Appends UTF-8 text as UTF-16, each byte that does not begin a well-formed sequence as
// U+FFFD: what widen(utf8, "UTF-8") gives.
void appendUtf16(std::u16string& out, std::string_view utf8);
// UTF-16 for UTF-8 text, as appendUtf16() makes it.
std::u16string toUtf16(std::string_view utf8);

// The length of the longest start of bytes that is well-formed UTF-8.
std::size_t validUtf8Prefix(std::string_view bytes) noexcept;
// True when bytes are well-formed UTF-8 throughout.
inline bool isValidUtf8(std::string_view bytes) noexcept {
    return validUtf8Prefix(bytes) == bytes.size();
}
// Appends bytes taken as UTF-8 with each byte that does not begin a well-formed sequence
// replaced by U+FFFD: well-formed UTF-8 that decodes as widen(bytes, "UTF-8") does.
void appendValidUtf8(std::string& out, std::string_view bytes);

// --- Quoting bytes in messages ----------------------------------------------------------

// bytes from a file (a cell, a declared name, a lock's holder) made safe to show in a message
// on a terminal: control characters (C0, DEL and C1, which could move the cursor, set the
// window's title or clear the screen) and bytes that are not well-formed UTF-8 become \xHH.
// Well-formed printable UTF-8 stays as it is.
std::string escapeForMessage(std::string_view bytes);

}  // namespace nendaro::text
