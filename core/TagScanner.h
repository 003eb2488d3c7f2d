#pragma once
// The tag scanner: it reads the input file tag by tag, keeps the stack of tag texts met and
// not yet matched, and hands out the texts between tags. It does not parse XML: a tag is
// found by its angle brackets and only its name is kept ('<c x=1>' is '<c>'; a closing tag
// keeps its slash, '</c>').
//
// The scans (ReadTag, ReadText, PopMatchedPair) run once per tag and text, so they are defined
// here, inline, for the load loop of the tag reading to get them inlined. Each goes on from
// where the last one ended, the input's position (cursor()); seek() moves it.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteScan.h"
#include "core/TagStack.h"
#include "core/TextInput.h"
#include "platform/files/Failure.h"

namespace nendaro {

namespace scanner {

// Character classes of the scanner. Carriage returns are dropped wherever they occur.
enum : unsigned char { kPlain = 0, kNameEnd = 1, kDrop = 2 };

constexpr std::array<unsigned char, 256> makeNameClasses() {
    std::array<unsigned char, 256> c{};
    c['\t'] = c[' '] = c['>'] = kNameEnd;
    c['\r'] = kDrop;
    return c;
}
constexpr auto kNameClass = makeNameClasses();

// 1 for bytes that text keeps, 0 for the tab, line feed and carriage return it drops.
constexpr std::array<unsigned char, 256> makeTextKeep() {
    std::array<unsigned char, 256> c{};
    for (auto& k : c) k = 1;
    c['\t'] = c['\n'] = c['\r'] = 0;
    return c;
}
constexpr auto kTextKeep = makeTextKeep();

// Appends [from, to) to out without the bytes text drops.
inline void appendText(std::string& out, const char* from, const char* to) {
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(to - from));
    char* write = out.data() + old;
    for (; from != to; ++from) {
        *write = *from;
        write += kTextKeep[static_cast<unsigned char>(*from)];
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
}

}  // namespace scanner

class TagScanner {
public:
    // Opens the file at path for scanning from its start; fails with the reason when it
    // cannot (see TextInput::open() for streams).
    Status open(const std::string& path,
                TextInput::StreamWait wait = TextInput::StreamWait::UntilReadable) {
        return InFile.open(path, wait);
    }
    // Closes the file; the tag stack is kept.
    void close() noexcept { InFile.close(); }
    // Gives back the memory of the stack and the buffers (after running out of memory).
    void release();

    // The input, for the reading to set its block size and encoding before the first scan.
    TextInput& input() noexcept { return InFile; }
    const TextInput& input() const noexcept { return InFile; }
    // The stack of tag texts met and not yet matched; the last entry is the top.
    TagStack& tags() noexcept { return tags_; }
    const TagStack& tags() const noexcept { return tags_; }

    // File offset where the next of ReadTag and ReadText starts.
    std::int64_t cursor() const noexcept { return InFile.tell(); }
    // Moves the offset where the next of ReadTag and ReadText starts.
    void seek(std::int64_t offset) { InFile.seek(offset); }
    // Scans on to the next tag and pushes its tag text; false at the end of the file.
    bool ReadTag();
    // The text up to the next '<', less tabs and line feeds; the cursor is left on that '<'.
    // The view stays valid until the next scan.
    std::string_view ReadText();
    // Removes the top two entries of the tag stack if they are a tag and its closing tag.
    bool PopMatchedPair();

    // Whether entry i of the tag stack is an empty-element tag whose slash went with its
    // attributes ('<x a="1"/>' is kept as '<x>', as '<x a="1">' is). One written '<x/>' keeps
    // its slash in its text.
    bool selfClosedAt(std::size_t i) const noexcept;
    // Empties the tag stack.
    void clearTags() noexcept {
        tags_.clear();
        selfClosed_.clear();
    }

private:
    char readSplitName();
    void noteSelfClosed();

    TextInput InFile;   // the file being scanned
    TagStack tags_;     // tags met and not yet matched
    std::string tag_;   // names split across blocks, reused
    std::string text_;  // texts that are not returned where they lie, reused
    // Indexes of the stack's entries that are empty-element tags written with attributes,
    // ascending; those at or above the stack's size are left from entries popped since.
    std::vector<std::size_t> selfClosed_;
};

[[gnu::always_inline]] inline bool TagScanner::ReadTag() {
    // Skip to the next '<'; usually ReadText has just stopped on it.
    if (InFile.next != InFile.end && *InFile.next == '<') {
        ++InFile.next;
    } else {
        for (;;) {
            if (const void* lt = std::memchr(InFile.next, '<', InFile.end - InFile.next)) {
                InFile.next = static_cast<const char*>(lt) + 1;
                break;
            }
            InFile.next = InFile.end;
            if (!InFile.refill()) {
                return false;
            }
        }
    }
    // The name runs to the first tab, space or '>'; a line feed is part of it.
    char ender = 0;
    const char* name = InFile.next;
    const char* p = scan::findFirst<'\t', ' ', '>', '\r'>(name, InFile.end);
    if (p != InFile.end && *p != '\r') {
        // The usual case: the whole name is in this block and holds no carriage return.
        ender = *p;
        InFile.next = p + 1;
        tags_.pushTagWithSlack({name, static_cast<std::size_t>(p - name)});
    } else {
        ender = readSplitName();
        if (ender == 0) {
            // The file ends inside the name: the tag is incomplete and the scan is over.
            return false;
        }
        tags_.pushTag(tag_);
    }
    // Attributes and the rest of the tag are dropped; a slash before the '>' is noted.
    if (ender == '>') return true;
    char last = ender;  // the byte before the '>'
    for (;;) {
        if (const void* found = std::memchr(InFile.next, '>', InFile.end - InFile.next)) {
            const char* gt = static_cast<const char*>(found);
            if (gt != InFile.next) last = gt[-1];
            InFile.next = gt + 1;
            if (last == '/') [[unlikely]]
                noteSelfClosed();
            break;
        }
        if (InFile.next != InFile.end) last = InFile.end[-1];
        InFile.next = InFile.end;
        if (!InFile.refill()) {
            // The file ends inside the tag: it is incomplete and the scan is over.
            tags_.pop(1);
            return false;
        }
    }
    return true;
}

inline char TagScanner::readSplitName() {
    // The name goes on past the end of the block, or holds carriage returns to drop.
    tag_.clear();
    for (;;) {
        const char* p = InFile.next;
        const char* end = InFile.end;
        while (p != end && scanner::kNameClass[static_cast<unsigned char>(*p)] == scanner::kPlain)
            ++p;
        tag_.append(InFile.next, p);
        if (p != end) {
            InFile.next = p + 1;
            if (scanner::kNameClass[static_cast<unsigned char>(*p)] == scanner::kNameEnd) return *p;
            continue;  // a carriage return, dropped
        }
        InFile.next = end;
        if (!InFile.refill()) return 0;
    }
}

[[gnu::always_inline]] inline std::string_view TagScanner::ReadText() {
    // The usual cases: the text ends in this block and either holds nothing to drop, so it
    // is returned where it lies, or only bytes to drop (indentation between tags).
    const char* start = InFile.next;
    for (const char* p = start; p < InFile.end; p += 16) {
        const unsigned valid = scan::inRange(p, InFile.end);
        const unsigned lt = scan::matches<'<'>(p) & valid;
        const unsigned drop = scan::matches<'\t', '\n', '\r'>(p) & valid;
        if (lt == 0) {
            if (drop == 0) continue;
            break;
        }
        const unsigned before = (lt & (0u - lt)) - 1;  // bytes ahead of the first '<'
        const char* stop = p + __builtin_ctz(lt);
        if ((drop & before) != 0 && (p != start || (drop & before) != before)) break;
        InFile.next = stop;
        if (drop & before) return {};
        return {start, static_cast<std::size_t>(stop - start)};
    }
    text_.clear();
    for (;;) {
        const auto* lt =
            static_cast<const char*>(std::memchr(InFile.next, '<', InFile.end - InFile.next));
        const char* stop = lt ? lt : InFile.end;
        scanner::appendText(text_, InFile.next, stop);
        InFile.next = stop;  // a '<' is left for the next ReadTag
        if (lt || !InFile.refill()) break;
    }
    return text_;
}

[[gnu::always_inline]] inline bool TagScanner::PopMatchedPair() {
    const std::size_t n = tags_.size();
    if (n < 2) return false;
    const std::string_view a = tags_[n - 2];
    const std::string_view b = tags_[n - 1];
    // b must be a with '/' inserted after its first character: '<book>' -> '</book>'.
    if (a.empty() || b.size() != a.size() + 1 || b[0] != a[0] || b[1] != '/' ||
        !scan::same(b.data() + 2, a.data() + 1, a.size() - 1))
        return false;
    tags_.pop(2);
    return true;
}

}  // namespace nendaro
