#pragma once
// The encoding a file declares, found from its first bytes alone, and the conversion of
// UTF-16 and UTF-32 input to UTF-8 as it is read. Conversion goes through iconv.

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace nendaro {

// What the first bytes of a file say about its encoding.
struct FileEncoding {
    // The iconv name of the encoding ("UTF-8", "windows-1250", "UTF-16LE"); empty when the
    // file has neither a byte-order mark nor an XML declaration.
    std::string name;
    // Length of the byte-order mark, which is not part of the text.
    std::size_t markLength = 0;
    // UTF-16 or UTF-32: the scanner cannot read it as it is and needs it in UTF-8.
    bool wide = false;
};

// Bytes of a file's start that detectEncoding() looks at: enough for any XML declaration.
constexpr std::size_t kEncodingHeadSize = 512;

// The encoding of a file that starts with head: a byte-order mark, the byte pattern of a
// UTF-16 or UTF-32 XML declaration, or the encoding an ASCII XML declaration names (UTF-8
// when it names none).
FileEncoding detectEncoding(std::string_view head);

// True when iconv knows name and the encoding keeps ASCII as it is, so that the scanner can
// read the file's bytes unchanged.
bool keepsAscii(const std::string& name);

// Converts a UTF-16 or UTF-32 stream to UTF-8 block by block. ASCII is converted here, the
// rest by iconv; a unit that is not valid (a lone surrogate, a value above U+10FFFF, a
// truncated unit at the end) becomes U+FFFD.
class Utf8Transcoder {
public:
    // Most output bytes convert() writes per input byte, plus kOutputExtra.
    static constexpr std::size_t kOutputPerInput = 2;
    static constexpr std::size_t kOutputExtra = 16;

    Utf8Transcoder() = default;
    ~Utf8Transcoder() { close(); }
    Utf8Transcoder(const Utf8Transcoder&) = delete;
    Utf8Transcoder& operator=(const Utf8Transcoder&) = delete;

    // Prepares to convert from encoding (UTF-16LE, UTF-16BE, UTF-32LE or UTF-32BE); false when
    // the name is not one of them or iconv cannot convert it.
    bool open(const std::string& encoding);
    void close() noexcept;
    // Forgets any state between calls, for a fresh start of the stream.
    void reset() noexcept;
    // Starts the stream again: reset(), and the count of invalid units back to none.
    void restart() noexcept;

    // Converts [in, inEnd) to UTF-8 at out, which must hold kOutputPerInput * (inEnd - in) +
    // kOutputExtra bytes. Returns the end of the output; in is left on the first byte not
    // converted: the start of a unit or pair cut by the end of the block, kept for the next
    // call unless last says the stream ends there. A unit of value 26, which ends the text
    // stream, ends the call too: it is the last byte written, and in is left after it.
    char* convert(const char*& in, const char* inEnd, char* out, bool last);

    // How many units (or pairs left open, or units cut short) convert() has replaced by
    // U+FFFD since open() or restart().
    std::size_t invalidCount() const noexcept { return invalidCount_; }
    // The UTF-8 the first of them ended: the text before it on its line (at most a few dozen
    // bytes, after the last '>'), then U+FFFD.
    const std::string& firstInvalid() const noexcept { return firstInvalid_; }

private:
    // Writes U+FFFD at out for an invalid unit, counting it; from is where this call's
    // output began.
    void replace(const char* from, char*& out);

    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::size_t unit_ = 2;
    bool bigEndian_ = false;
    std::size_t invalidCount_ = 0;
    std::string firstInvalid_;
};

}  // namespace nendaro
