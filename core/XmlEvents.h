#pragma once
// The events the XML reading's parser records for the table builder, and the blocks that
// carry them from the parser's thread to the loading thread: compact, a name sent once and
// then by number.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/ByteScan.h"

namespace nendaro::xml {

// Bytes of events a block holds when full.
constexpr std::size_t kEventBlock = std::size_t{256} << 10;

// What the parser reports, as recorded for the table builder: a name's tag text '<name>' the
// first time the name is met, an element opened and an attribute (the id of its tag text; an
// attribute's value follows), an element closed, character data, and bytes read from the file
// (for progress).
enum EventKind : char {
    kName = 'n',
    kOpen = 'o',
    kAttribute = 'a',
    kClose = 'c',
    kText = 't',
    kRead = 'r'
};

// Events end to end: a kind byte each, then its numbers and texts (a 32-bit length and the
// bytes). The buffer keeps the slack that the 16-byte scans read past the last text.
class EventBlock {
public:
    bool empty() const noexcept { return out_ == bytes_.get(); }
    const char* begin() const noexcept { return bytes_.get(); }
    const char* end() const noexcept { return out_; }
    bool fits(std::size_t n) const noexcept { return n <= static_cast<std::size_t>(limit_ - out_); }
    void clear() noexcept { out_ = bytes_.get(); }
    // Makes room for n bytes in an empty block.
    void reserve(std::size_t n) {
        if (bytes_ && n <= static_cast<std::size_t>(limit_ - bytes_.get())) return;
        const std::size_t capacity = n;
        bytes_ = std::make_unique_for_overwrite<char[]>(capacity + scan::kSlack);
        std::memset(bytes_.get() + capacity, 0, scan::kSlack);
        out_ = bytes_.get();
        limit_ = out_ + capacity;
    }
    // The put functions append; there must be room.
    void put(char c) noexcept { *out_++ = c; }
    void put(std::uint32_t n) noexcept {
        std::memcpy(out_, &n, sizeof n);
        out_ += sizeof n;
    }
    void put(const void* bytes, std::size_t n) noexcept {
        std::memcpy(out_, bytes, n);
        out_ += n;
    }
    void putText(const void* bytes, std::size_t n) noexcept {
        put(static_cast<std::uint32_t>(n));
        put(bytes, n);
    }

private:
    std::unique_ptr<char[]> bytes_;
    char* out_ = nullptr;
    char* limit_ = nullptr;
};

inline std::uint32_t takeNumber(const char*& p) noexcept {
    std::uint32_t n;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
}

// Reads back what EventBlock::putText wrote.
inline std::string_view takeText(const char*& p) noexcept {
    const std::uint32_t length = takeNumber(p);
    const std::string_view text(p, length);
    p += length;
    return text;
}

}  // namespace nendaro::xml
