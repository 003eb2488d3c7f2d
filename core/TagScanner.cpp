// The tag scanner's scans from a byte offset, and its set-up.

#include "TagScanner.h"

namespace nendaro {

bool TagScanner::open(const std::string& path) {
    if (!InFile.open(path)) return false;
    Cursor = 0;
    return true;
}

void TagScanner::release() {
    TagStack = nendaro::TagStack();
    std::string().swap(tag_);
    std::string().swap(text_);
}

bool TagScanner::ReadTag() {
    if (InFile.tell() != Cursor) InFile.seek(Cursor);
    const bool pushed = readTag();
    Cursor = InFile.tell();
    return pushed;
}

std::string_view TagScanner::ReadText() {
    if (InFile.tell() != Cursor) InFile.seek(Cursor);
    const std::string_view text = readText();
    Cursor = InFile.tell();
    return text;
}

}  // namespace nendaro
