#include "platform/office/CompoundFile.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "platform/files/ReplacingFile.h"
#include "platform/office/OfficeError.h"

namespace nendaro::office {
namespace {

// Special sector numbers of the allocation tables.
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::uint32_t kEntriesPerSector = CompoundFile::kSectorSize / 4;
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kDirectoryEntrySize = 128;

using Sector = std::array<char, CompoundFile::kSectorSize>;

void put16(char* at, std::uint16_t v) {
    at[0] = static_cast<char>(v);
    at[1] = static_cast<char>(v >> 8);
}

void put32(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

void put64(char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

struct Layout {
    std::uint32_t streamSectors;
    std::uint32_t fatSectors;
    std::uint32_t difatSectors;
};

// Sectors of each part: enough FAT sectors to list every sector, the FAT's own and the
// DIFAT's included, and DIFAT sectors for the FAT sectors past the header's 109.
Layout layoutFor(std::uint64_t streamSize) {
    const std::uint64_t streamSectors =
        (std::max(streamSize, CompoundFile::kMinStreamSize) + CompoundFile::kSectorSize - 1) /
        CompoundFile::kSectorSize;
    std::uint64_t fat = 1, difat = 0;
    for (;;) {
        const std::uint64_t sectors = streamSectors + fat + difat + 1;  // + the directory
        const std::uint64_t needFat = (sectors + kEntriesPerSector - 1) / kEntriesPerSector;
        const std::uint64_t needDifat =
            needFat > kHeaderDifatEntries
                ? (needFat - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1)
                : 0;
        if (needFat == fat && needDifat == difat) break;
        fat = needFat;
        difat = needDifat;
    }
    if (streamSectors + fat + difat + 1 >= kDifatSector)
        inconsistent("a stream too large for a compound file");
    return Layout{static_cast<std::uint32_t>(streamSectors), static_cast<std::uint32_t>(fat),
                  static_cast<std::uint32_t>(difat)};
}

}  // namespace

CompoundFile::CompoundFile(ReplacingFile& out, std::u16string_view name, std::uint64_t streamSize,
                           std::string_view rootClass)
    : out_(out), name_(name), rootClass_(rootClass), streamSize_(streamSize) {
    if (streamSize < kMinStreamSize || name.size() > 31 || rootClass.size() != 16)
        inconsistent("not a stream this compound file can hold");
    const Layout layout = layoutFor(streamSize);
    streamSectors_ = layout.streamSectors;
    fatSectors_ = layout.fatSectors;
    difatSectors_ = layout.difatSectors;
}

std::uint64_t CompoundFile::fileSize(std::uint64_t streamSize) {
    const Layout layout = layoutFor(streamSize);
    return std::uint64_t{kSectorSize} *
           (1 + layout.streamSectors + layout.fatSectors + layout.difatSectors + 1);
}

void CompoundFile::begin() {
    Sector header{};
    static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::copy(kSignature, kSignature + 8, header.data());
    put16(&header[24], 0x003E);  // minor version
    put16(&header[26], 0x0003);  // major version 3: 512-byte sectors
    put16(&header[28], 0xFFFE);  // little-endian
    put16(&header[30], 9);       // sector size 2^9
    put16(&header[32], 6);       // mini sector size 2^6
    put32(&header[44], fatSectors_);
    const std::uint32_t firstFat = streamSectors_;
    const std::uint32_t firstDifat = firstFat + fatSectors_;
    put32(&header[48], firstDifat + difatSectors_);  // the directory
    put32(&header[56], static_cast<std::uint32_t>(kMinStreamSize));
    put32(&header[60], kEndOfChain);  // no mini FAT
    put32(&header[68], difatSectors_ ? firstDifat : kEndOfChain);
    put32(&header[72], difatSectors_);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        put32(&header[76 + 4 * i], i < fatSectors_ ? firstFat + i : kFreeSector);
    out_.write(std::string_view(header.data(), header.size()));
}

void CompoundFile::write(std::string_view bytes) {
    written_ += bytes.size();
    out_.write(bytes);
}

void CompoundFile::finish() {
    if (written_ != streamSize_)
        inconsistent("the stream got " + std::to_string(written_) + " bytes of " +
                     std::to_string(streamSize_));
    const std::uint64_t tail = streamSize_ % kSectorSize;
    if (tail) out_.write(std::string(kSectorSize - tail, '\0'));

    const std::uint32_t firstFat = streamSectors_;
    const std::uint32_t firstDifat = firstFat + fatSectors_;
    const std::uint32_t directory = firstDifat + difatSectors_;
    // The FAT: the stream's chain, the FAT and DIFAT sectors marked as such, the directory's
    // chain of one, and the rest free.
    const auto fatEntry = [&](std::uint32_t sector) -> std::uint32_t {
        if (sector + 1 < streamSectors_) return sector + 1;
        if (sector + 1 == streamSectors_) return kEndOfChain;
        if (sector < firstDifat) return kFatSector;
        if (sector < directory) return kDifatSector;
        if (sector == directory) return kEndOfChain;
        return kFreeSector;
    };
    Sector sector;
    for (std::uint32_t s = 0; s < fatSectors_; ++s) {
        for (std::uint32_t i = 0; i < kEntriesPerSector; ++i)
            put32(&sector[4 * i], fatEntry(s * kEntriesPerSector + i));
        out_.write(std::string_view(sector.data(), sector.size()));
    }
    // The DIFAT sectors list the FAT sectors past the header's, 127 each, and then the next.
    for (std::uint32_t s = 0; s < difatSectors_; ++s) {
        for (std::uint32_t i = 0; i + 1 < kEntriesPerSector; ++i) {
            const std::uint64_t fat = kHeaderDifatEntries + std::uint64_t{s} * 127 + i;
            put32(&sector[4 * i],
                  fat < fatSectors_ ? firstFat + static_cast<std::uint32_t>(fat) : kFreeSector);
        }
        put32(&sector[kSectorSize - 4], s + 1 < difatSectors_ ? firstDifat + s + 1 : kEndOfChain);
        out_.write(std::string_view(sector.data(), sector.size()));
    }

    // The directory: the root, holding the stream, and two unused entries.
    sector.fill('\0');
    const auto entry = [&](int index, std::u16string_view name, char type, std::uint32_t child,
                           std::uint32_t start, std::uint64_t size) {
        char* e = &sector[index * kDirectoryEntrySize];
        for (std::size_t i = 0; i < name.size(); ++i) put16(e + 2 * i, name[i]);
        if (type) put16(e + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
        e[66] = type;
        e[67] = type ? 1 : 0;  // black, as a red-black tree of one needs
        put32(e + 68, kNoStream);
        put32(e + 72, kNoStream);
        put32(e + 76, child);
        put32(e + 116, start);
        put64(e + 120, size);
    };
    entry(0, u"Root Entry", 5, 1, kEndOfChain, 0);
    std::copy(rootClass_.begin(), rootClass_.end(), &sector[80]);
    entry(1, name_, 2, kNoStream, 0, streamSize_);
    entry(2, u"", 0, kNoStream, 0, 0);
    entry(3, u"", 0, kNoStream, 0, 0);
    out_.write(std::string_view(sector.data(), sector.size()));
}

}  // namespace nendaro::office
