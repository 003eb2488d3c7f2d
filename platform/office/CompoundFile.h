#pragma once
// A compound document (the container of Excel 97 workbooks) holding one stream, written front
// to back into a ReplacingFile: version 3, 512-byte sectors, the stream's sectors first, then
// the allocation table (FAT, with DIFAT sectors once the file outgrows the 109 FAT sectors
// the header lists, about 7 MB), then the directory of the root and the stream.
//
// Our own writer rather than libgsf's: libgsf's MS-OLE writer writes through a GsfOutput of
// its own, which seeks back to fill in the header once everything else is written and knows
// nothing of the file-call seam, so its write errors would bypass ReplacingFile and the
// fault tests. A workbook's stream length is known before any byte of it is written, so the
// whole container can be laid out in advance and written in one pass, every byte through
// ReplacingFile's checked writes. The stream is never shorter than the mini-stream cutoff
// (4096 bytes), so no mini stream is needed.

#include <cstdint>
#include <string_view>

namespace nendaro {
class ReplacingFile;
}

namespace nendaro::office {

class CompoundFile {
public:
    // Streams shorter than this would belong in a mini stream; a stream is padded to it.
    static constexpr std::uint64_t kMinStreamSize = 4096;
    static constexpr std::uint32_t kSectorSize = 512;

    // A file holding one stream called name (at most 31 UTF-16 units) of streamSize bytes
    // (at least kMinStreamSize), written to out. rootClass is the root's class id, 16 bytes.
    CompoundFile(ReplacingFile& out, std::u16string_view name, std::uint64_t streamSize,
                 std::string_view rootClass);

    // Writes the header; the stream's bytes follow through write().
    void begin();
    // Appends bytes to the stream.
    void write(std::string_view bytes);
    // Pads the stream's last sector and writes the allocation tables and the directory.
    // Stops (inconsistent()) when the stream did not get exactly its size in bytes.
    void finish();

    // The size of the whole file for a stream of streamSize bytes.
    static std::uint64_t fileSize(std::uint64_t streamSize);

private:
    ReplacingFile& out_;
    std::u16string_view name_;
    std::string_view rootClass_;
    std::uint64_t streamSize_;
    std::uint64_t written_ = 0;
    std::uint32_t streamSectors_;
    std::uint32_t fatSectors_;
    std::uint32_t difatSectors_;
};

}  // namespace nendaro::office
