#include "ChunkedStore.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace nendaro {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

Chunk::Chunk(std::size_t bytes) : size_(bytes) {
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
    madvise(data_, bytes, MADV_HUGEPAGE);
}

Chunk::Chunk(std::size_t bytes, const Chunk& other, std::size_t used) : Chunk(bytes) {
    std::memcpy(data_, other.data_, used);
}

Chunk::~Chunk() {
    if (size_ < kHugePage)
        delete[] data_;
    else
        munmap(data_, size_);
}

char* ByteArena::reserve(std::size_t n, std::uint64_t& offset) {
    const std::size_t room = chunks_.empty() ? 0 : chunks_.back()->size() - used_.back();
    if (n > room) {
        if (chunks_.size() == 1 && chunks_[0]->size() < kChunkBytes &&
            used_[0] + n <= kChunkBytes) {
            std::size_t grown = chunks_[0]->size() * 2;
            while (grown < used_[0] + n) grown *= 2;
            chunks_[0] = std::make_unique<Chunk>(grown, *chunks_[0], used_[0]);
        } else {
            std::size_t size = chunks_.empty() ? kFirstBytes : kChunkBytes;
            while (size < n) size *= 2;
            chunks_.push_back(std::make_unique<Chunk>(size));
            used_.push_back(0);
        }
    }
    std::size_t& used = used_.back();
    offset = chunkOffset(chunks_.size() - 1) | used;
    char* where = chunks_.back()->data() + used;
    used += n;
    if (n >= kChunkBytes) {
        // A record of a chunk's size or more has its chunk to itself, so that offsets within
        // a chunk stay below 2^24: the next record starts a new chunk.
        chunks_.push_back(std::make_unique<Chunk>(kChunkBytes));
        used_.push_back(0);
    }
    return where;
}

void ByteArena::clear() noexcept {
    chunks_.clear();
    used_.clear();
}

}  // namespace nendaro
