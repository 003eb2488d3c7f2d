// The tag scanner's set-up; its scans are inline, in TagScanner.h.

#include "core/TagScanner.h"

namespace nendaro {

void TagScanner::release() {
    tags_ = TagStack();
    std::string().swap(tag_);
    std::string().swap(text_);
}

}  // namespace nendaro
