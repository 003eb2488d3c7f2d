#pragma once
// Paths of elements and attributes as the record reading and its survey know them: a trie of
// steps, each the id of an element's or an attribute's name in the parse (xml::kName), so that
// a path is one number and a child's path one lookup, most often none: siblings repeat in the
// order they came in last time, and the trie remembers that order.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ChunkedStore.h"

namespace nendaro::records {

using PathId = std::uint32_t;
constexpr PathId kNoPath = UINT32_MAX;
// A step is the id of a name, with this bit set for an attribute.
constexpr std::uint32_t kAttributeStep = std::uint32_t{1} << 31;

class PathTrie {
public:
    // A new root: the empty path that the paths added below it start from.
    PathId addRoot() {
        nodes_.push_back({kNoPath, 0});
        return static_cast<PathId>(nodes_.size() - 1);
    }
    // The path of step below parent, added when new. previous is the path of the child of
    // parent that came just before it (kNoPath for the first): the child that followed that
    // one last time is tried before the lookup.
    PathId child(PathId parent, PathId previous, std::uint32_t step) {
        PathId& guess = previous == kNoPath ? nodes_[parent].first : nodes_[previous].next;
        if (guess != kNoPath && nodes_[guess].step == step && nodes_[guess].parent == parent)
            [[likely]]
            return guess;
        const PathId found = lookUp(parent, step);
        (previous == kNoPath ? nodes_[parent].first : nodes_[previous].next) = found;
        return found;
    }
    PathId parent(PathId path) const noexcept { return nodes_[path].parent; }
    std::uint32_t step(PathId path) const noexcept { return nodes_[path].step; }
    // Paths made so far; ids are below it.
    std::size_t size() const noexcept { return nodes_.size(); }

private:
    PathId lookUp(PathId parent, std::uint32_t step) {
        const std::uint64_t key = std::uint64_t{parent} << 32 | step;
        const auto [at, added] = index_.try_emplace(key, static_cast<PathId>(nodes_.size()));
        if (added) nodes_.push_back({parent, step});
        return at->second;
    }

    struct Node {
        PathId parent;
        std::uint32_t step;
        PathId first = kNoPath;  // the child that came first below it last time
        PathId next = kNoPath;   // the sibling that followed it last time
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, PathId> index_;
};

// The names of a parse by id, as written ("cac:ID"), from the tag texts of its kName events.
class Names {
public:
    void add(std::string_view tagText) {
        names_.emplace_back(tagText.size() >= 2 ? tagText.substr(1, tagText.size() - 2) : tagText);
    }
    const std::string& operator[](std::uint32_t id) const { return names_[id]; }
    std::size_t size() const noexcept { return names_.size(); }
    // A step as a column's name shows it: the name, behind '@' for an attribute.
    std::string label(std::uint32_t step) const {
        const std::string& name = names_[step & ~kAttributeStep];
        return step & kAttributeStep ? "@" + name : name;
    }
    // The labels of path's steps from below root, outermost first.
    std::vector<std::string> labels(const PathTrie& trie, PathId path, PathId root) const {
        std::vector<std::string> steps;
        for (; path != root && path != kNoPath; path = trie.parent(path))
            steps.push_back(label(trie.step(path)));
        return {steps.rbegin(), steps.rend()};
    }

private:
    std::vector<std::string> names_;
};

// Values joined by key: the keys in the order they are first met, each key's values in the
// order given, a separator between them.
class Joiner {
public:
    using Value = std::pair<std::uint32_t, std::string_view>;  // a key and its text
    explicit Joiner(std::string separator) : separator_(std::move(separator)) {}
    // Joins values, whose keys are below keys. The texts of the result stay valid until the
    // next join, and as long as the values' own texts (a key's single value is its own).
    const std::vector<Value>& join(const std::vector<Value>& values, std::size_t keys);

private:
    std::string separator_;
    std::vector<std::uint32_t> slotOf_, slotRound_;  // by key
    std::uint32_t round_ = 0;
    std::vector<std::uint32_t> first_, last_, next_;  // the values of each slot, linked
    std::vector<std::size_t> length_;
    std::vector<Value> joined_;
    std::string bytes_;
};

// Bytes kept in large mapped chunks, appended in pieces that never straddle two, read back
// chunk by chunk and given back to the system one chunk at a time: what is kept until the
// end of a parse and then turned into something else shrinks as that grows.
class ChunkList {
public:
    static constexpr std::size_t kChunk = std::size_t{4} << 20;
    // Room for a piece of n bytes, in one chunk.
    char* append(std::size_t n) {
        if (chunks_.empty() || used_.back() + n > chunks_.back()->size()) {
            chunks_.push_back(std::make_unique<Chunk>(std::max(kChunk, n)));
            used_.push_back(0);
        }
        char* at = chunks_.back()->data() + used_.back();
        used_.back() += n;
        return at;
    }
    std::size_t chunks() const noexcept { return chunks_.size(); }
    const char* begin(std::size_t chunk) const noexcept { return chunks_[chunk]->data(); }
    const char* end(std::size_t chunk) const noexcept { return begin(chunk) + used_[chunk]; }
    // Gives the chunk's memory back; it holds nothing after.
    void release(std::size_t chunk) noexcept {
        chunks_[chunk].reset();
        used_[chunk] = 0;
    }

private:
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::size_t> used_;
};

// A value as the record reading keeps it: runs of blanks that hold a tab, CR or LF made one
// space, blanks at both ends dropped. Appends it to out; false, with out as it was, when
// nothing but blanks is left.
bool appendValue(std::string& out, std::string_view text);

// Whether text holds anything but blanks (space, tab, CR, LF).
bool hasContent(std::string_view text) noexcept;

}  // namespace nendaro::records
