#include "platform/text/Encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/Text.h"

namespace nendaro {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of the encoding pseudo-attribute of an ASCII XML declaration at the start of
// head; "UTF-8" when the declaration names no encoding, empty when there is no declaration.
std::string declaredEncoding(std::string_view head) {
    if (!startsWith(head, "<?xml") || head.size() < 6 || !isXmlSpace(head[5])) return {};
    const std::size_t close = head.find("?>");
    const std::string_view declaration = head.substr(0, close);
    std::size_t at = 5;
    for (;;) {
        at = declaration.find("encoding", at);
        if (at == std::string_view::npos) return "UTF-8";
        // The name must stand alone: preceded by a blank, followed by '='.
        const bool alone = isXmlSpace(declaration[at - 1]);
        at += 8;
        while (at < declaration.size() && isXmlSpace(declaration[at])) ++at;
        if (alone && at < declaration.size() && declaration[at] == '=') break;
    }
    ++at;
    while (at < declaration.size() && isXmlSpace(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    return std::string(declaration.substr(at + 1, end - at - 1));
}

void putReplacement(char*& out) {
    out = std::copy(text::kReplacementUtf8.begin(), text::kReplacementUtf8.end(), out);
}

}  // namespace

FileEncoding detectEncoding(std::string_view head) {
    using namespace std::string_view_literals;
    // Byte-order marks; UTF-32 LE's begins like UTF-16 LE's, so it comes first.
    if (startsWith(head, "\xEF\xBB\xBF")) return {"UTF-8", 3, false};
    if (startsWith(head, "\xFF\xFE\0\0"sv)) return {"UTF-32LE", 4, true};
    if (startsWith(head, "\0\0\xFE\xFF"sv)) return {"UTF-32BE", 4, true};
    if (startsWith(head, "\xFF\xFE")) return {"UTF-16LE", 2, true};
    if (startsWith(head, "\xFE\xFF")) return {"UTF-16BE", 2, true};
    // An XML declaration's "<?" in a wide encoding, without a mark.
    if (startsWith(head, "<\0\0\0?\0\0\0"sv)) return {"UTF-32LE", 0, true};
    if (startsWith(head, "\0\0\0<\0\0\0?"sv)) return {"UTF-32BE", 0, true};
    if (startsWith(head, "<\0?\0"sv)) return {"UTF-16LE", 0, true};
    if (startsWith(head, "\0<\0?"sv)) return {"UTF-16BE", 0, true};
    return {declaredEncoding(head), 0, false};
}

bool keepsAscii(const std::string& name) {
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The text of bytes, or nullopt when they are not valid in the encoding.
    auto convert = [cd](std::string_view bytes) -> std::optional<std::string> {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string source(bytes);
        std::string converted(4 * bytes.size() + 16, '\0');
        char* in = source.data();
        std::size_t inLeft = source.size();
        char* out = converted.data();
        std::size_t outLeft = converted.size();
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
            iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        converted.resize(static_cast<std::size_t>(out - converted.data()));
        return converted;
    };
    // The bytes the scanner acts on and the declaration it has just read must stay as they
    // are; and after the bytes that shift stateful encodings (HZ, ISO-2022, UTF-7) into
    // another character set, "<>" must still be markup.
    constexpr std::string_view kMarkup = "<?xml version=\"1.0\" encoding='x'?>\t\r\n </a-z_0:9>";
    bool keeps = convert(kMarkup) == std::string(kMarkup);
    for (const std::string_view shift : {"~{<>", "\x0e<>", "\x1b$B<>", "\x1b$)C\x0e<>", "+<>"}) {
        const auto text = convert(shift);
        keeps = keeps && text && text->ends_with("<>");
    }
    iconv_close(cd);
    return keeps;
}

bool Utf8Transcoder::open(const std::string& encoding) {
    close();
    invalidCount_ = 0;
    firstInvalid_.clear();
    if (encoding == "UTF-16LE" || encoding == "UTF-16BE")
        unit_ = 2;
    else if (encoding == "UTF-32LE" || encoding == "UTF-32BE")
        unit_ = 4;
    else
        return false;
    bigEndian_ = encoding.ends_with("BE");
    cd_ = iconv_open("UTF-8", encoding.c_str());
    return cd_ != reinterpret_cast<iconv_t>(-1);
}

void Utf8Transcoder::close() noexcept {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
}

void Utf8Transcoder::reset() noexcept {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
}

void Utf8Transcoder::restart() noexcept {
    reset();
    invalidCount_ = 0;
    firstInvalid_.clear();
}

void Utf8Transcoder::replace(const char* from, char*& out) {
    if (invalidCount_++ == 0) {
        // Enough of the text before it to find it by, cut at a character's start.
        constexpr std::ptrdiff_t kContext = 36;
        const char* start = out - std::min(kContext, out - from);
        for (const char* p = out; p > start; --p)
            if (p[-1] == '>' || p[-1] == '\n') {
                start = p;
                break;
            }
        while (start < out && (static_cast<unsigned char>(*start) & 0xC0) == 0x80) ++start;
        firstInvalid_.assign(start, static_cast<std::size_t>(out - start));
        firstInvalid_ += text::kReplacementUtf8;
    }
    putReplacement(out);
}

char* Utf8Transcoder::convert(const char*& in, const char* inEnd, char* out, bool last) {
    const char* const from = out;
    const std::size_t low = bigEndian_ ? unit_ - 1 : 0;  // the byte that holds an ASCII value
    auto isAscii = [&](const char* u) {
        for (std::size_t i = 0; i < unit_; ++i)
            if (i != low && u[i] != 0) return false;
        return static_cast<unsigned char>(u[low]) < 0x80;
    };
    while (static_cast<std::size_t>(inEnd - in) >= unit_) {
#if defined(__SSE2__)
        // Markup and most text are ASCII: eight UTF-16 units at a time.
        if (unit_ == 2) {
            const __m128i mask = _mm_set1_epi16(static_cast<short>(bigEndian_ ? 0x80FF : 0xFF80));
            const __m128i endMark =
                _mm_set1_epi16(static_cast<short>(bigEndian_ ? 0x1A00 : 0x001A));
            while (inEnd - in >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                if (_mm_movemask_epi8(
                        _mm_cmpeq_epi8(_mm_and_si128(v, mask), _mm_setzero_si128())) != 0xFFFF ||
                    _mm_movemask_epi8(_mm_cmpeq_epi16(v, endMark)) != 0)
                    break;
                if (bigEndian_) v = _mm_srli_epi16(v, 8);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
                in += 16;
                out += 8;
            }
        }
#endif
        while (static_cast<std::size_t>(inEnd - in) >= unit_ && isAscii(in)) {
            *out++ = in[low];
            in += unit_;
            // The text ends at a byte of value 26: what follows it is not converted (nor
            // counted) by this call.
            if (out[-1] == 26) return out;
        }
        // The run of other units goes to iconv as a whole.
        const char* run = in;
        while (static_cast<std::size_t>(inEnd - run) >= unit_ && !isAscii(run)) run += unit_;
        if (run == in) break;
        char* source = const_cast<char*>(in);
        std::size_t sourceLeft = static_cast<std::size_t>(run - in);
        std::size_t outLeft = sourceLeft * kOutputPerInput;
        if (iconv(cd_, &source, &sourceLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
            in = run;
            continue;
        }
        const int error = errno;
        in = source;
        if (error == EINVAL && run == inEnd - (inEnd - run) % unit_ && !last) {
            // A pair cut by the end of the block (or a unit before it): wait for the rest.
            return out;
        }
        // Not valid, or a pair left open before an ASCII unit or the end of the stream.
        replace(from, out);
        in += unit_;
        reset();
    }
    if (last && in != inEnd) {
        replace(from, out);  // a unit cut short by the end of the file
        in = inEnd;
    }
    return out;
}

}  // namespace nendaro
