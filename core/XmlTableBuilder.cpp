// The XML reading's table side: values stored, records ended, texts joined across blocks.

#include "core/XmlTableBuilder.h"

namespace nendaro::xml {

void XmlBuilder::store(std::string_view tag, std::string_view value) {
    // One pass, sixteen bytes at a time: is there anything but blanks, and is there a tab,
    // CR or LF to drop? The buffer has the slack to read past the end.
    bool text = false, drop = false;
    for (const char *p = value.data(), *end = p + value.size(); p < end; p += 16) {
        const unsigned valid = scan::inRange(p, end);
        const unsigned lineBlank = scan::matches<'\t', '\r', '\n'>(p) & valid;
        text |= (valid & ~(lineBlank | scan::matches<' '>(p))) != 0;
        drop |= lineBlank != 0;
    }
    if (!text) return;  // only blanks: indentation, not a value
    if (!drop) {
        builder_.AddValue(tag, value);
        return;
    }
    kept_.clear();
    for (const char c : value)
        if (c != '\t' && c != '\r' && c != '\n') kept_.push_back(c);
    builder_.AddValue(tag, kept_);
}

void XmlBuilder::markup() {
    if (!text_.empty()) {
        if (open_.size() > 0) store(open_.top(), text_);
        text_ = {};
        joinedText_ = false;
        joined_.clear();
    }
    if (recordEnded_) builder_.endRecord();
    recordEnded_ = false;
}

void XmlBuilder::build(const EventBlock& block) {
    for (const char* p = block.begin(); p < block.end();) {
        switch (*p++) {
            case kName:
                tags_.emplace_back(takeText(p));
                break;
            case kOpen:
                markup();
                open_.push(tags_[takeNumber(p)]);
                lastWasEnd_ = false;
                break;
            case kAttribute: {
                const std::string& tag = tags_[takeNumber(p)];
                store(tag, takeText(p));
                lastWasEnd_ = true;
                break;
            }
            case kClose:
                markup();
                // An element whose last child (element or attribute) has just closed ends a
                // record; the text that follows still belongs to it.
                recordEnded_ = lastWasEnd_;
                lastWasEnd_ = true;
                if (open_.size() > 0) open_.pop(1);
                break;
            case kText: {
                const std::string_view piece = takeText(p);
                if (text_.empty()) {
                    text_ = piece;  // the usual case: the text comes whole
                } else {
                    if (!joinedText_) joined_.append(text_.data(), text_.size());
                    joined_.append(piece.data(), piece.size());
                    text_ = joined_.view();
                    joinedText_ = true;
                }
                break;
            }
            case kRead:
                progress_.advance(takeNumber(p));
                break;
        }
    }
    // The block is about to be reused: text still waiting for its element moves out of it.
    if (!text_.empty() && !joinedText_) {
        joined_.append(text_.data(), text_.size());
        text_ = joined_.view();
        joinedText_ = true;
    }
}

}  // namespace nendaro::xml
