#pragma once
// Raw deflate for the zip container of an .xlsx workbook, with libdeflate: a member's data
// made of pieces compressed one by one, each independently of the others (libdeflate
// compresses whole buffers only), and the CRC-32 of data whose parts are summed apart.
//
// A piece is one deflate block whose BFINAL bit is cleared, followed by an empty stored block
// (a sync flush, as pigz ends its blocks): it ends on a byte boundary, and pieces laid end to
// end, then kFinalBlock, make one deflate stream however they were cut. libdeflate splits what
// it is given into blocks as it sees fit; a part that comes out as several is compressed in
// halves instead.

#include <cstdint>
#include <string>
#include <string_view>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace nendaro::office {

// An empty fixed-Huffman block with BFINAL set: the end of a stream of pieces.
inline constexpr std::string_view kFinalBlock("\x03\x00", 2);

class PieceCompressor {
public:
    // Compresses at libdeflate's level (1 to 12). Throws OfficeError when out of memory.
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    // Appends to out the pieces that hold data (none for no data), cut every kMaxPiece bytes.
    void compress(std::string_view data, std::string& out);
    // Compresses data whole into a complete stream, for a small part.
    std::string compressWhole(std::string_view data);

    static constexpr std::size_t kMaxPiece = std::size_t{1} << 16;

private:
    void compressPiece(std::string_view data, std::string& out);
    bool endsAtLeastThreeBitsShort(std::string_view block, std::string_view data);

    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_decompressor* decompressor_ = nullptr;
    std::string scratch_;  // a piece tried with an ending, and what it decompresses to
    std::string check_;
};

// The CRC-32 of data after crc, the CRC-32 of what comes before it.
std::uint32_t crc32Of(std::uint32_t crc, std::string_view data);
// The CRC-32 of a followed by b, from the CRC-32 of each and the length of b.
std::uint32_t crc32Combined(std::uint32_t a, std::uint32_t b, std::uint64_t lengthOfB);

}  // namespace nendaro::office
