#include "platform/office/ZipWriter.h"

#include <algorithm>

#include "platform/office/OfficeError.h"

namespace nendaro::office {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentral = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersion = 20;       // 2.0: deflate
constexpr std::uint16_t kVersionZip64 = 45;  // 4.5: ZIP64
// 1980-01-01 00:00, the earliest time a zip holds, as Office's own packages give it.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;

struct Bytes {
    std::string out;
    Bytes& u16(std::uint64_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        return *this;
    }
    Bytes& u32(std::uint64_t v) { return u16(v & 0xFFFF).u16((v >> 16) & 0xFFFF); }
    Bytes& u64(std::uint64_t v) { return u32(v & kMax32).u32(v >> 32); }
    Bytes& text(std::string_view s) {
        out.append(s);
        return *this;
    }
};

}  // namespace

void ZipWriter::put(std::string_view bytes) {
    sink_(bytes);
    at_ += bytes.size();
}

void ZipWriter::begin(const ZipMember& member) {
    endMember();
    entries_.push_back(Entry{member, at_});
    // A member that may pass 4 GiB has both sizes in ZIP64's extra field, as readers want
    // them in a local header: all or none.
    const bool zip64 = member.size >= kMax32 || member.compressed >= kMax32;
    Bytes h;
    h.u32(kLocalHeader).u16(zip64 ? kVersionZip64 : kVersion).u16(0).u16(kDeflated);
    h.u16(kDosTime).u16(kDosDate).u32(member.crc);
    h.u32(zip64 ? kMax32 : member.compressed).u32(zip64 ? kMax32 : member.size);
    h.u16(member.name.size()).u16(zip64 ? 20 : 0).text(member.name);
    if (zip64) h.u16(kZip64Extra).u16(16).u64(member.size).u64(member.compressed);
    put(h.out);
    dataLeft_ = member.compressed;
    open_ = true;
}

void ZipWriter::data(std::string_view bytes) {
    if (!open_ || bytes.size() > dataLeft_) inconsistent("more zip data than its member's size");
    dataLeft_ -= bytes.size();
    put(bytes);
}

void ZipWriter::endMember() {
    if (open_ && dataLeft_ != 0) inconsistent("less zip data than its member's size");
    open_ = false;
}

void ZipWriter::finish() {
    endMember();
    const std::uint64_t directoryAt = at_;
    for (const Entry& e : entries_) {
        const ZipMember& m = e.member;
        // The fields that do not fit are in the extra field, in this order.
        Bytes extra;
        if (m.size >= kMax32) extra.u64(m.size);
        if (m.compressed >= kMax32) extra.u64(m.compressed);
        if (e.offset >= kMax32) extra.u64(e.offset);
        const bool zip64 = !extra.out.empty();
        Bytes h;
        h.u32(kCentralHeader).u16(zip64 ? kVersionZip64 : kVersion);
        h.u16(zip64 ? kVersionZip64 : kVersion).u16(0).u16(kDeflated);
        h.u16(kDosTime).u16(kDosDate).u32(m.crc);
        h.u32(std::min(m.compressed, kMax32)).u32(std::min(m.size, kMax32));
        h.u16(m.name.size()).u16(zip64 ? extra.out.size() + 4 : 0).u16(0);
        h.u16(0).u16(0).u32(0).u32(std::min(e.offset, kMax32)).text(m.name);
        if (zip64) h.u16(kZip64Extra).u16(extra.out.size()).text(extra.out);
        put(h.out);
    }
    const std::uint64_t directorySize = at_ - directoryAt;
    const std::uint64_t count = entries_.size();
    Bytes end;
    if (count >= kMax16 || directorySize >= kMax32 || directoryAt >= kMax32) {
        const std::uint64_t zip64EndAt = at_;
        end.u32(kZip64EndOfCentral).u64(44).u16(kVersionZip64).u16(kVersionZip64);
        end.u32(0).u32(0).u64(count).u64(count).u64(directorySize).u64(directoryAt);
        end.u32(kZip64Locator).u32(0).u64(zip64EndAt).u32(1);
    }
    end.u32(kEndOfCentral).u16(0).u16(0);
    end.u16(std::min(count, kMax16)).u16(std::min(count, kMax16));
    end.u32(std::min(directorySize, kMax32)).u32(std::min(directoryAt, kMax32)).u16(0);
    put(end.out);
}

}  // namespace nendaro::office
