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
    // three, there are fewer than three. Otherwise the block is tried with the ending for
    // three or more, which a decoder refuses (the stored block's lengths do not match) unless
    // that is what the block has.
    if ((static_cast<unsigned char>(block.back()) & 0xE0) != 0) return false;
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
