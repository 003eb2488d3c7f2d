#pragma once
// Append-only storage in large fixed chunks: growth never copies what is already stored, so
// peak memory stays at what is used (a doubling vector briefly holds twice its contents), and
// chunks are backed by transparent huge pages where the kernel offers them, which makes
// first-touch page faults rare.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/threads/HelperThread.h"

namespace nendaro {

// One chunk of raw memory. Large chunks are mapped privately and advised to use huge pages
// from hugeFrom on (memory is only backed once touched, and below hugeFrom a touch backs a
// small page); small ones come from the heap.
class Chunk {
public:
    explicit Chunk(std::size_t bytes, std::size_t hugeFrom = 0);
    // A chunk of the given size holding a copy of the first used bytes of other.
    Chunk(std::size_t bytes, const Chunk& other, std::size_t used, std::size_t hugeFrom = 0);
    ~Chunk();
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    // Start of the chunk's memory.
    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Whether the chunk is mapped (and so may be faulted in ahead of use).
    bool mapped() const noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// An append-only array of trivially copyable T in chunks of 2^Shift elements. The first chunk
// starts small and doubles until full size, so that small arrays stay cheap to make.
template <typename T, unsigned Shift = 18>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kPerChunk = std::size_t{1} << Shift;
    static constexpr std::size_t kFirstCapacity = std::min<std::size_t>(kPerChunk, 256);

public:
    std::size_t size() const noexcept { return size_; }
    // Element i; i must be below size().
    const T& operator[](std::size_t i) const noexcept { return slot(i); }
    T& operator[](std::size_t i) noexcept { return slot(i); }
    void push_back(const T& value) {
        if (size_ == capacity_) grow();
        slot(size_++) = value;
    }
    // Removes every element and returns the memory.
    void clear() noexcept {
        chunks_.clear();
        size_ = capacity_ = 0;
    }

private:
    T& slot(std::size_t i) const noexcept {
        return reinterpret_cast<T*>(chunks_[i >> Shift]->data())[i & (kPerChunk - 1)];
    }

    void grow() {
        if (chunks_.empty()) {
            chunks_.push_back(std::make_unique<Chunk>(kFirstCapacity * sizeof(T)));
            capacity_ = kFirstCapacity;
        } else if (capacity_ < kPerChunk) {
            capacity_ *= 2;
            chunks_[0] =
                std::make_unique<Chunk>(capacity_ * sizeof(T), *chunks_[0], size_ * sizeof(T));
        } else {
            chunks_.push_back(std::make_unique<Chunk>(kPerChunk * sizeof(T)));
            capacity_ += kPerChunk;
        }
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Faults memory in ahead of its use, on a thread of its own. A fresh page must be cleared by
// the kernel, which on virtual machines often costs more than writing the bytes that fill it;
// a loading thread that finds its pages ready does not wait for that.
class PageWarmer {
public:
    PageWarmer() = default;
    ~PageWarmer() { finish(); }
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;
    // Starts faulting in n bytes at p for writing; false, and nothing started, while the last
    // request still runs or where the system cannot do it.
    bool warm(char* p, std::size_t n);
    // Waits for the running request: memory must not be unmapped under it.
    void finish() noexcept;

private:
    HelperThread thread_;
    std::atomic<bool> busy_{false};
};

// Append-only byte storage for many short records. Each record is stored contiguously and
// addressed by a 64-bit offset. The first chunk starts small, on the heap; once outgrown it
// moves, once, to a full-size chunk that is backed only as it fills, by small pages up to
// 2 MiB. Beyond that, pages are faulted in a few megabytes ahead of the records. A record
// larger than a chunk gets a chunk of its own.
class ByteArena {
public:
    ByteArena() = default;
    ~ByteArena() { clear(); }
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

    // Reserves n > 0 contiguous bytes and returns where to write them; offset receives their
    // address for at().
    char* reserve(std::size_t n, std::uint64_t& offset);
    // The bytes stored at offset.
    const char* at(std::uint64_t offset) const noexcept {
        return chunks_[offset >> kShift]->data() + (offset & (kChunkBytes - 1));
    }
    // The bytes stored from offset to the end of what its chunk holds.
    std::string_view from(std::uint64_t offset) const noexcept {
        const std::size_t i = offset >> kShift;
        const std::size_t at = offset & (kChunkBytes - 1);
        return {chunks_[i]->data() + at, used_[i] - at};
    }
    std::size_t chunkCount() const noexcept { return chunks_.size(); }
    // The bytes stored in chunk i, in the order they were stored.
    std::string_view chunk(std::size_t i) const noexcept { return {chunks_[i]->data(), used_[i]}; }
    // Offset of the first byte of chunk i.
    static std::uint64_t chunkOffset(std::size_t i) noexcept { return std::uint64_t{i} << kShift; }
    // Removes everything and returns the memory.
    void clear() noexcept;

private:
    static constexpr unsigned kShift = 24;  // 16 MiB chunks
    static constexpr std::size_t kChunkBytes = std::size_t{1} << kShift;
    static constexpr std::size_t kFirstBytes = std::size_t{64} << 10;
    static constexpr std::size_t kSmallPages = std::size_t{2} << 20;  // of the first chunk
    static constexpr std::size_t kWarmLead = std::size_t{1} << 20;    // warm when this close
    static constexpr std::size_t kWarmStep = std::size_t{4} << 20;

    void newChunk(std::size_t n);
    void warmAhead();

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::size_t> used_;  // bytes stored in each chunk
    std::size_t warmed_ = 0;         // bytes of the last chunk faulted in or being so
    std::unique_ptr<Chunk> spare_;   // the next chunk, being warmed before it is needed
    std::size_t spareWarmed_ = 0;
    PageWarmer warmer_;  // last, so that it stops before the chunks are unmapped
};

}  // namespace nendaro
