// The tag scanner's set-up and what it notes off its scans; the scans are inline, in
// TagScanner.h.

#include "core/TagScanner.h"

#include <algorithm>

namespace nendaro {

void TagScanner::release() {
    tags_ = TagStack();
    std::string().swap(tag_);
    std::string().swap(text_);
    std::vector<std::size_t>().swap(selfClosed_);
}

void TagScanner::noteSelfClosed() {
    // The tag is the top entry; marks at or above it are left from entries popped since.
    const std::size_t top = tags_.size() - 1;
    while (!selfClosed_.empty() && selfClosed_.back() >= top) selfClosed_.pop_back();
    selfClosed_.push_back(top);
}

bool TagScanner::selfClosedAt(std::size_t i) const noexcept {
    return std::binary_search(selfClosed_.begin(), selfClosed_.end(), i);
}

}  // namespace nendaro
