#pragma once
// The XML reading's table side: the parser's events replayed into the table builder by the
// same rules as the tag reading. Text made only of blanks is not a value, and each attribute
// is a field of its element, as if it were a child element holding that text.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteScan.h"
#include "core/Feedback.h"
#include "core/TableBuilder.h"
#include "core/TagStack.h"
#include "core/XmlEvents.h"

namespace nendaro::xml {

// Character data, kept with the slack that the 16-byte scans read past its end.
class TextBuffer {
public:
    void append(const char* bytes, std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        std::memcpy(bytes_.get() + size_, bytes, n);
        size_ += n;
    }
    void clear() noexcept { size_ = 0; }
    std::string_view view() const noexcept { return {bytes_.get(), size_}; }

private:
    void grow(std::size_t n) {
        const std::size_t capacity = std::max({n, 2 * capacity_, std::size_t{256}});
        auto grown = std::make_unique_for_overwrite<char[]>(capacity + scan::kSlack);
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
        std::memset(grown.get() + capacity, 0, scan::kSlack);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The table side: events replayed into the table by the same rules as the tag scanner's load.
class XmlBuilder {
public:
    // Builds into builder, advancing progress by the bytes the parser has read.
    XmlBuilder(TableBuilder& builder, ProgressSink& progress)
        : builder_(builder), progress_(progress) {}

    // Builds the events of a block into the table; the block may be reused after.
    void build(const EventBlock& block);

private:
    // The markup before the next event has been read: store the text met since the last one
    // in the innermost open element, then end the record if one closed just before it.
    void markup();
    // Stores value in the column named after tag unless it is only blanks; 15 readable bytes
    // follow the value.
    void store(std::string_view tag, std::string_view value);

    TableBuilder& builder_;
    ProgressSink& progress_;
    std::vector<std::string> tags_;  // tag texts by name id
    TagStack open_;                  // tag texts of the open elements
    std::string_view text_;          // character data since the last element event ...
    TextBuffer joined_;              // ... kept here once it came in pieces or outlived its block
    bool joinedText_ = false;        // text_ is in joined_
    std::string kept_;               // a value without its tabs, CRs and LFs
    bool lastWasEnd_ = false;        // the last element event ended an element (or attributes)
    bool recordEnded_ = false;       // an element that enclosed elements has just closed
};

}  // namespace nendaro::xml
