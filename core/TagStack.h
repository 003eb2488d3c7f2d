#pragma once
// The converter's stack of tag texts.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace nendaro {

// The converter's stack of tag texts ('<name>' or '</name>'); the last entry is the top.
// The texts are kept end to end in one buffer: unmatched tags can pile up by the million in
// odd input, and a string object per entry would cost several times their size. Pushes and
// pops run for every tag, so they are kept to a copy and an index.
class TagStack {
public:
    std::size_t size() const noexcept { return starts_.size(); }
    // Entry i from the bottom.
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : used_;
        return {bytes_.get() + starts_[i], end - starts_[i]};
    }
    // The top entry; the stack must not be empty.
    std::string_view top() const noexcept { return (*this)[starts_.size() - 1]; }
    void push(std::string_view tag) {
        char* out = append(tag.size());
        if (!tag.empty()) std::memcpy(out, tag.data(), tag.size());
    }
    // Pushes the tag text of a name: '<', the name, '>'.
    void pushTag(std::string_view name) {
        char* out = append(name.size() + 2);
        out[0] = '<';
        if (!name.empty()) std::memcpy(out + 1, name.data(), name.size());
        out[name.size() + 1] = '>';
    }
    // pushTag for a name followed by at least 15 readable bytes, which lets a short name be
    // copied as one 16-byte block.
    [[gnu::always_inline]] void pushTagWithSlack(std::string_view name) {
        if (name.size() > 16) return pushTag(name);
        char* out = append(name.size() + 2);
        out[0] = '<';
        std::memcpy(out + 1, name.data(), 16);  // the buffer keeps 16 bytes of slack
        out[name.size() + 1] = '>';
    }
    // Removes the top n entries; there must be at least n.
    void pop(std::size_t n) noexcept {
        used_ = starts_[starts_.size() - n];
        starts_.resize(starts_.size() - n);
    }
    void clear() noexcept {
        used_ = 0;
        starts_.clear();
    }

private:
    // Starts a new top entry of n bytes and returns where to write them.
    [[gnu::always_inline]] char* append(std::size_t n) {
        if (used_ + n + kSlack > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, used_ + n + kSlack + 256);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), used_);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        starts_.push_back(used_);
        char* out = bytes_.get() + used_;
        used_ += n;
        return out;
    }

    static constexpr std::size_t kSlack = 16;
    std::unique_ptr<char[]> bytes_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> starts_;
};

}  // namespace nendaro
