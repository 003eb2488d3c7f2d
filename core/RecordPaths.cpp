// The record reading's values: kept without their layout, joined by key.

#include "core/RecordPaths.h"

#include <algorithm>

namespace nendaro::records {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool hasContent(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isBlank(c); });
}

bool appendValue(std::string& out, std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin == end) return false;
    text = text.substr(begin, end - begin);
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || c == '\r' || c == '\n'; })) {
        out.append(text);
        return true;
    }
    for (std::size_t i = 0; i < text.size();) {
        if (!isBlank(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t j = i;
        bool layout = false;  // the run holds a tab, CR or LF
        for (; j < text.size() && isBlank(text[j]); ++j) layout |= text[j] != ' ';
        if (layout)
            out.push_back(' ');
        else
            out.append(text, i, j - i);
        i = j;
    }
    return true;
}

const std::vector<Joiner::Value>& Joiner::join(const std::vector<Value>& values, std::size_t keys) {
    joined_.clear();
    if (slotOf_.size() < keys) {
        slotOf_.resize(keys);
        slotRound_.resize(keys, 0);
    }
    if (++round_ == 0) {  // the rounds have wrapped: no slot may look taken
        std::fill(slotRound_.begin(), slotRound_.end(), 0);
        round_ = 1;
    }
    first_.clear();
    last_.clear();
    length_.clear();
    next_.assign(values.size(), UINT32_MAX);
    bool repeated = false;
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        const std::uint32_t key = values[i].first;
        if (slotRound_[key] != round_) {
            slotRound_[key] = round_;
            slotOf_[key] = static_cast<std::uint32_t>(joined_.size());
            joined_.push_back(values[i]);
            first_.push_back(i);
            last_.push_back(i);
            length_.push_back(values[i].second.size());
        } else {
            const std::uint32_t slot = slotOf_[key];
            next_[last_[slot]] = i;
            last_[slot] = i;
            length_[slot] += separator_.size() + values[i].second.size();
            repeated = true;
        }
    }
    if (!repeated) return joined_;  // every key once: each value is its own text
    std::size_t bytes = 0;
    for (std::size_t slot = 0; slot < joined_.size(); ++slot)
        if (first_[slot] != last_[slot]) bytes += length_[slot];
    bytes_.clear();
    bytes_.reserve(bytes);  // no growth below: the texts pointing into it stay valid
    for (std::size_t slot = 0; slot < joined_.size(); ++slot) {
        if (first_[slot] == last_[slot]) continue;
        const std::size_t at = bytes_.size();
        for (std::uint32_t i = first_[slot]; i != UINT32_MAX; i = next_[i]) {
            if (i != first_[slot]) bytes_ += separator_;
            bytes_ += values[i].second;
        }
        joined_[slot].second = std::string_view(bytes_).substr(at);
    }
    return joined_;
}

}  // namespace nendaro::records
