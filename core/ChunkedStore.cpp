#include "ChunkedStore.h"

#include <sys/mman.h>

#include <new>

namespace nendaro {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

Chunk::Chunk(std::size_t bytes) : size_(bytes) {
    // Over-map by one huge page so the chunk can start on a huge-page boundary, then give the
    // slack back. Untouched pages cost nothing, so small tables stay small.
    const std::size_t mapped = bytes + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    data_ = reinterpret_cast<char*>(aligned);
    madvise(data_, bytes, MADV_HUGEPAGE);
}

Chunk::~Chunk() {
    if (data_) munmap(data_, size_);
}

std::uint64_t ByteArena::append(std::string_view bytes) {
    if (bytes.empty()) return 0;
    if (bytes.size() > kChunkBytes - used_) {
        chunks_.push_back(std::make_unique<Chunk>(kChunkBytes));
        used_ = 0;
    }
    const std::uint64_t offset = ((chunks_.size() - 1) << kShift) | used_;
    std::memcpy(chunks_.back()->data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return offset;
}

void ByteArena::clear() noexcept {
    chunks_.clear();
    used_ = kChunkBytes;
}

}  // namespace nendaro
