#pragma once
// A hash map keyed by names that is searched with a string_view, without building a string
// for every lookup: member names in the automation layer, column captions in the table.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nendaro {

// Hashes std::string and std::string_view alike, so that lookups need no copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// Values of type T by name.
template <typename T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

}  // namespace nendaro
