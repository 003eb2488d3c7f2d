#include "core/ChunkedStore.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace nendaro {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kWarmerStack = std::size_t{64} << 10;
}  // namespace

Chunk::Chunk(std::size_t bytes, std::size_t hugeFrom) : size_(bytes) {
    if (bytes < kHugePage) {
        data_ = new char[bytes];
        return;
    }
    // Over-map by one huge page so the chunk can start on a huge-page boundary, then give the
    // slack back. Untouched pages cost nothing, so small tables stay small.
    const std::size_t mapped = bytes + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    data_ = reinterpret_cast<char*>(aligned);
    if (hugeFrom < bytes) madvise(data_ + hugeFrom, bytes - hugeFrom, MADV_HUGEPAGE);
}

Chunk::Chunk(std::size_t bytes, const Chunk& other, std::size_t used, std::size_t hugeFrom)
    : Chunk(bytes, hugeFrom) {
    std::memcpy(data_, other.data_, used);
}

Chunk::~Chunk() {
    if (mapped())
        munmap(data_, size_);
    else
        delete[] data_;
}

bool Chunk::mapped() const noexcept {
    return size_ >= kHugePage;
}

bool PageWarmer::warm(char* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    static std::atomic<bool> unsupported{false};
    if (busy_.load(std::memory_order_acquire) || unsupported.load(std::memory_order_relaxed))
        return false;
    busy_.store(true, std::memory_order_relaxed);
    const bool started = thread_.start(
        [this, p, n] {
            // Faults the pages in as writes would, without changing what they hold, so the
            // owner may already be writing to them.
            if (madvise(p, n, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
                unsupported.store(true, std::memory_order_relaxed);
            busy_.store(false, std::memory_order_release);
        },
        kWarmerStack);
    if (!started) {
        busy_.store(false, std::memory_order_relaxed);  // no thread to spare: fault as used
        return false;
    }
    return true;
#else
    (void)p;
    (void)n;
    return false;
#endif
}

void PageWarmer::finish() noexcept {
    thread_.join();
}

void ByteArena::newChunk(std::size_t n) {
    // Chunks on the heap are not warmed.
    auto warmFrom = [](const Chunk& chunk, std::size_t from) {
        return chunk.mapped() ? from : SIZE_MAX;
    };
    if (chunks_.empty()) {
        std::size_t size = kFirstBytes;
        while (size < n) size *= 2;
        chunks_.push_back(std::make_unique<Chunk>(size, kSmallPages));
        used_.push_back(0);
        warmed_ = warmFrom(*chunks_.back(), kSmallPages);
        return;
    }
    if (chunks_.size() == 1 && chunks_[0]->size() < kChunkBytes && used_[0] + n <= kChunkBytes) {
        // The first chunk has outgrown its small start: it moves to full size, once.
        chunks_[0] = std::make_unique<Chunk>(kChunkBytes, *chunks_[0], used_[0], kSmallPages);
        warmed_ = kSmallPages;
        return;
    }
    if (spare_ && n <= spare_->size()) {
        chunks_.push_back(std::move(spare_));
        warmed_ = spareWarmed_;
        spareWarmed_ = 0;
    } else {
        std::size_t size = kChunkBytes;
        while (size < n) size *= 2;
        chunks_.push_back(std::make_unique<Chunk>(size));
        warmed_ = 0;
    }
    used_.push_back(0);
}

void ByteArena::warmAhead() {
    Chunk& last = *chunks_.back();
    if (!last.mapped()) return;
    if (warmed_ < last.size()) {
        const std::size_t n = std::min(kWarmStep, last.size() - warmed_);
        if (warmer_.warm(last.data() + warmed_, n)) warmed_ += n;
        return;
    }
    // The chunk is warm to its end: the next one is made now and warmed before it is needed.
    if (!spare_) {
        spare_ = std::make_unique<Chunk>(kChunkBytes);
        spareWarmed_ = 0;
    }
    if (spareWarmed_ == 0 && warmer_.warm(spare_->data(), kWarmStep)) spareWarmed_ = kWarmStep;
}

char* ByteArena::reserve(std::size_t n, std::uint64_t& offset) {
    if (chunks_.empty() || n > chunks_.back()->size() - used_.back()) newChunk(n);
    std::size_t& used = used_.back();
    offset = chunkOffset(chunks_.size() - 1) | used;
    char* where = chunks_.back()->data() + used;
    used += n;
    if (n >= kChunkBytes) {
        // A record of a chunk's size or more has its chunk to itself, so that offsets within
        // a chunk stay below 2^24: the next record starts a new chunk.
        newChunk(0);
    } else if (used + kWarmLead > warmed_ && spareWarmed_ == 0) {
        warmAhead();
    }
    return where;
}

void ByteArena::clear() noexcept {
    warmer_.finish();
    chunks_.clear();
    used_.clear();
    spare_.reset();
    warmed_ = spareWarmed_ = 0;
}

}  // namespace nendaro
