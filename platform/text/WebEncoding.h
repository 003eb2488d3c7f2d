#pragma once
// Legacy encodings read as the WHATWG Encoding Standard reads them, the mapping every browser
// uses: its table of labels, and decoders that follow its algorithms byte for byte.
//
// The decoders' tables are filled at first use from the converters this system has, each from
// the one whose table is closest to the Standard's index (ICU for the single-byte encodings,
// JIS X 0208, GBK and gb18030; glibc's iconv for ISO-8859-16, JIS X 0212, Korean and Big5), and
// then corrected where that table still differs from the index. The algorithms are this
// file's own, since no converter treats invalid bytes as the Standard does (an ASCII byte after
// a lead is read again) and some hold back characters to compose them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nendaro::text {

// How an encoding of the label table decodes.
enum class Family : std::uint8_t {
    Utf8,
    Utf16LE,
    Utf16BE,
    SingleByte,
    Gb18030,  // GBK decodes as gb18030 does
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    XUserDefined,
};

// An encoding of the label table.
struct WebEncoding {
    std::string_view name;  // as the Standard names it: "windows-1252", "Shift_JIS"
    Family family;
    std::uint8_t table = 0;  // the table of a single-byte encoding
};

// The encoding a label names ("latin1", "Shift_JIS", " gb2312 "), ASCII case and the blanks
// around it ignored; null for a label the table does not hold.
const WebEncoding* encodingForLabel(std::string_view label);

// True when Decoder reads the encoding and every ASCII byte outside a multi-byte character
// stands for itself, so that a file in it can be scanned as it is: not UTF-16, ISO-2022-JP or
// the replacement encoding.
bool keepsAscii(const WebEncoding& encoding);

// Decodes bytes in one encoding (one that keepsAscii(), UTF-8 aside: Text.h decodes that), a
// block at a time: a character cut by the end of a block is completed by the next. A sequence that
// is not valid becomes U+FFFD, and an ASCII byte that ended it is read again, as the Standard's
// decoders do.
class Decoder {
public:
    // Most UTF-8 bytes toUtf8() writes per input byte, plus kUtf8Extra.
    static constexpr std::size_t kUtf8PerByte = 3;
    static constexpr std::size_t kUtf8Extra = 16;
    // What toUtf8() writes for a sequence that is not valid when asked to mark it: a byte that
    // never occurs in UTF-8, so that a UTF-8 reader stops right there.
    static constexpr char kInvalidUtf8 = '\xFF';

    explicit Decoder(const WebEncoding& encoding) : encoding_(encoding) {}

    // Appends the text of bytes in UTF-16. last: the text ends here, so a character left open
    // becomes U+FFFD. Returns false when something was replaced.
    bool toUtf16(std::string_view bytes, std::u16string& out, bool last = true);
    // Writes the text of bytes in UTF-8 at out, which holds kUtf8PerByte * bytes.size() +
    // kUtf8Extra bytes, and returns its end. A sequence that is not valid becomes U+FFFD, or
    // kInvalidUtf8 when markInvalid.
    char* toUtf8(std::string_view bytes, char* out, bool last, bool markInvalid = false);

    // The bytes of the first sequence that was not valid, for a message; empty while none was.
    const std::string& firstInvalid() const { return firstInvalid_; }
    const WebEncoding& encoding() const { return encoding_; }

private:
    template <typename Sink>
    bool run(std::string_view bytes, bool last, Sink& sink);
    template <typename Sink>
    std::size_t step(const unsigned char* p, std::size_t n, bool last, Sink& sink);
    void noteInvalid(const unsigned char* bytes, std::size_t n);

    const WebEncoding& encoding_;
    unsigned char pending_[4] = {};  // the start of a character cut by the end of a block
    std::size_t pendingLength_ = 0;
    bool valid_ = true;  // the current call has replaced nothing
    std::string firstInvalid_;
};

}  // namespace nendaro::text
