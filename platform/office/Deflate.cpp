#include "platform/office/Deflate.h"

#include <libdeflate.h>

#include <array>
#include <cerrno>

#include "platform/office/OfficeError.h"

namespace nendaro::office {
namespace {

// The endings of a block cut off at a byte boundary with an empty stored block, by the bits
// of padding after its end-of-block code: three or more hold the stored block's header
// (BFINAL 0, BTYPE 00) and leave its lengths to the next bytes; fewer need a byte of its own.
constexpr std::string_view kEndAfterLongPadding("\x00\x00\xFF\xFF", 4);
constexpr std::string_view kEndAfterShortPadding("\x00\x00\x00\xFF\xFF", 5);

// The bits of a deflate block, first to last.
class Bits {
public:
    explicit Bits(std::string_view bytes) : bytes_(bytes) {}
    std::size_t size() const noexcept { return bytes_.size() * 8; }
    unsigned at(std::size_t i) const {
        return (static_cast<unsigned char>(bytes_[i >> 3]) >> (i & 7)) & 1;
    }
    // The next n bits as a number, the first one lowest; false past the end.
    bool take(unsigned n, unsigned& value) {
        if (next_ + n > size()) return false;
        value = 0;
        for (unsigned i = 0; i < n; ++i) value |= at(next_++) << i;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t next_ = 0;
};

// A canonical Huffman code of up to 15 bits, as deflate builds it from its lengths.
struct Code {
    std::array<unsigned, 16> count{};
    std::array<unsigned, 320> symbols{};  // by length, then by symbol

    bool build(const unsigned* lengths, unsigned n) {
        std::array<unsigned, 16> offsets{};
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        for (unsigned len = 1; len < 16; ++len) offsets[len] = offsets[len - 1] + count[len - 1];
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s]) symbols[offsets[lengths[s]]++] = s;
        return true;
    }
    // The next symbol in bits, or -1 where none is.
    int decode(Bits& bits) const {
        unsigned code = 0, first = 0, index = 0;
        for (unsigned len = 1; len < 16; ++len) {
            unsigned bit;
            if (!bits.take(1, bit)) return -1;
            code |= bit;
            if (code - first < count[len]) return static_cast<int>(symbols[index + code - first]);
            index += count[len];
            first = (first + count[len]) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// The end-of-block code of a block with dynamic Huffman codes, from its header: its bits and
// their count; false when the header cannot be read.
bool endOfBlockCode(std::string_view block, unsigned& code, unsigned& length) {
    Bits bits(block);
    unsigned header, hlit, hdist, hclen;
    if (!bits.take(3, header) || header >> 1 != 2) return false;
    if (!bits.take(5, hlit) || !bits.take(5, hdist) || !bits.take(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned codeLengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i)
        if (!bits.take(3, codeLengths[kOrder[i]])) return false;
    Code lengthCode;
    lengthCode.build(codeLengths, 19);
    unsigned lengths[320] = {};
    for (unsigned n = 0; n < hlit + hdist;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0) return false;
        unsigned value = 0, repeat = 1, extra;
        if (symbol < 16) {
            value = static_cast<unsigned>(symbol);
        } else if (symbol == 16) {
            if (n == 0 || !bits.take(2, extra)) return false;
            value = lengths[n - 1];
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!bits.take(3, extra)) return false;
            repeat = 3 + extra;
        } else {
            if (!bits.take(7, extra)) return false;
            repeat = 11 + extra;
        }
        if (n + repeat > hlit + hdist) return false;
        while (repeat-- > 0) lengths[n++] = value;
    }
    length = lengths[256];
    if (length == 0) return false;
    // Codes of one length are consecutive in the order of their symbols.
    std::array<unsigned, 16> count{};
    for (unsigned s = 0; s < hlit; ++s) ++count[lengths[s]];
    count[0] = 0;
    unsigned next = 0;
    for (unsigned len = 1; len <= length; ++len) {
        next = (next + count[len - 1]) << 1;
        if (len == length) code = next;
    }
    for (unsigned s = 0; s < 256; ++s)
        if (lengths[s] == length) ++code;
    return true;
}

// Which paddings of 0 to 7 bits a block's end may have, as a mask: those above which the
// last byte is zero and below which the end-of-block code ends.
unsigned possiblePaddings(std::string_view block, unsigned code, unsigned length) {
    const Bits bits(block);
    unsigned possible = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (k > 0 && bits.at(bits.size() - k)) break;  // padding bits are zero
        if (bits.size() < k + length) continue;
        const std::size_t end = bits.size() - k;
        bool matches = true;
        for (unsigned i = 0; i < length && matches; ++i)  // the code's top bit comes first
            matches = bits.at(end - length + i) == ((code >> (length - 1 - i)) & 1);
        if (matches) possible |= 1u << k;
    }
    return possible;
}

}  // namespace

PieceCompressor::PieceCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(level)),
      decompressor_(libdeflate_alloc_decompressor()) {
    if (!compressor_ || !decompressor_) {
        libdeflate_free_compressor(compressor_);
        libdeflate_free_decompressor(decompressor_);
        throw OfficeError("cannot start the compressor: out of memory", ENOMEM);
    }
}

PieceCompressor::~PieceCompressor() {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_decompressor(decompressor_);
}

void PieceCompressor::compress(std::string_view data, std::string& out) {
    for (std::size_t at = 0; at < data.size(); at += kMaxPiece)
        compressPiece(data.substr(at, kMaxPiece), out);
}

std::string PieceCompressor::compressWhole(std::string_view data) {
    std::string out(libdeflate_deflate_compress_bound(compressor_, data.size()), '\0');
    out.resize(
        libdeflate_deflate_compress(compressor_, data.data(), data.size(), out.data(), out.size()));
    return out;
}

void PieceCompressor::compressPiece(std::string_view data, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + libdeflate_deflate_compress_bound(compressor_, data.size()) +
               kEndAfterShortPadding.size());
    const std::size_t size = libdeflate_deflate_compress(compressor_, data.data(), data.size(),
                                                         out.data() + at, out.size() - at);
    // The first bit is the first block's BFINAL: set when it is the only one.
    if (size == 0 || (out[at] & 1) == 0) {
        out.resize(at);
        if (data.size() < 2) inconsistent("a byte that deflates to several blocks");
        compressPiece(data.substr(0, data.size() / 2), out);
        compressPiece(data.substr(data.size() / 2), out);
        return;
    }
    out[at] = static_cast<char>(out[at] & ~1);
    out.resize(at + size);
    const std::string_view ending =
        endsAtLeastThreeBitsShort(std::string_view(out).substr(at), data) ? kEndAfterLongPadding
                                                                          : kEndAfterShortPadding;
    out.append(ending);
}

bool PieceCompressor::endsAtLeastThreeBitsShort(std::string_view block, std::string_view data) {
    // The padding is zero bits above the end-of-block code: with a 1 among the last byte's top
    // three, there are fewer than three. Failing the other signs, the block is tried with the
    // ending for three or more, which a decoder refuses (the stored block's lengths do not
    // match) unless that is what the block has.
    if ((static_cast<unsigned char>(block.back()) & 0xE0) != 0) return false;
    // A stored block ends on a byte boundary.
    if (((static_cast<unsigned char>(block.front()) >> 1) & 3) == 0) return false;
    // With dynamic codes, the end-of-block code below the padding tells where the block ends,
    // unless it could end both ways.
    unsigned code = 0, length = 0;
    if (endOfBlockCode(block, code, length)) {
        const unsigned possible = possiblePaddings(block, code, length);
        if (possible != 0 && (possible & 0x07) == 0) return true;
        if (possible != 0 && (possible & 0xF8) == 0) return false;
    }
    scratch_.assign(block);
    scratch_.append(kEndAfterLongPadding);
    scratch_.append(kFinalBlock);
    check_.resize(data.size());
    std::size_t got = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        decompressor_, scratch_.data(), scratch_.size(), check_.data(), check_.size(), &got);
    return result == LIBDEFLATE_SUCCESS && got == data.size();
}

std::uint32_t crc32Of(std::uint32_t crc, std::string_view data) {
    return libdeflate_crc32(crc, data.data(), data.size());
}

namespace {

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320;  // reflected

// a times b modulo the CRC's polynomial, both reflected (x^0 is the top bit).
std::uint32_t multiplied(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, for k from 0.
const std::array<std::uint32_t, 64>& powersOfX() {
    static const std::array<std::uint32_t, 64> powers = [] {
        std::array<std::uint32_t, 64> p{};
        p[0] = 1u << 30;  // x^1
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = multiplied(p[k - 1], p[k - 1]);
        return p;
    }();
    return powers;
}

}  // namespace

std::uint32_t crc32Combined(std::uint32_t a, std::uint32_t b, std::uint64_t lengthOfB) {
    // Appending n bytes multiplies the CRC register by x^(8n): a is shifted past b.
    std::uint32_t shift = 1u << 31;  // x^0
    const auto& powers = powersOfX();
    for (std::size_t k = 3; lengthOfB != 0; lengthOfB >>= 1, ++k)
        if (lengthOfB & 1) shift = multiplied(powers[k], shift);
    return multiplied(shift, a) ^ b;
}

}  // namespace nendaro::office
