#pragma once
// A zip file written front to back, as an .xlsx workbook's package: each member's local
// header with its sizes and CRC-32 known in advance (no data descriptors, no seeking back),
// then its deflated data, then the central directory. Sizes, offsets and counts past what
// the classic fields hold (4 GiB, 65535 members) go in ZIP64's fields and records, and only
// then, so that a workbook of ordinary size is an ordinary zip.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nendaro::office {

// A member of the zip: its name and what its data is.
struct ZipMember {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;        // before compression
    std::uint64_t compressed = 0;  // the raw deflate data's size
};

class ZipWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    // A zip whose bytes go to sink; at is where the first one lands in the file.
    explicit ZipWriter(Sink sink, std::uint64_t at = 0) : sink_(std::move(sink)), at_(at) {}

    // Writes member's local header; its compressed bytes follow through data().
    void begin(const ZipMember& member);
    void data(std::string_view bytes);
    // Writes the central directory and its end. Stops (inconsistent()) when a member did not
    // get its compressed size in bytes.
    void finish();

    // The size of the zip written so far.
    std::uint64_t written() const noexcept { return at_; }

private:
    struct Entry {
        ZipMember member;
        std::uint64_t offset;
    };
    void put(std::string_view bytes);
    void endMember();

    Sink sink_;
    std::uint64_t at_;
    std::vector<Entry> entries_;
    std::uint64_t dataLeft_ = 0;
    bool open_ = false;
};

}  // namespace nendaro::office
