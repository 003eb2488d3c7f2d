#pragma once
// What the tag and XML readings' rules lose, counted while they read: the table stays exactly
// what the rules make of the file, and the user is told, in numbers, where it is not the file.
//
// A value stored in a cell of the current row that holds one already replaces it: a field
// that repeats in a record (a translation, a second line of an address) keeps only its last
// value. The tag reading also pairs each closing tag with the tag just before it on its stack,
// so that anything it never closes (an empty-element tag, a comment, a CDATA section, a
// processing instruction, a tag without its closing tag) keeps the record around it from
// closing: its values then run into the next record's row.

#include <cstdint>
#include <string>

#include "core/TagScanner.h"

namespace nendaro {

struct ReadingLosses {
    std::uint64_t replaced = 0;  // values replaced by a later value in the same row
    std::uint64_t merged = 0;    // elements not closed where their closing tag came
    // What lay between those closing tags and their elements' tags: empty-element tags and
    // tags left open, and comments, CDATA sections, processing instructions and declarations.
    std::uint64_t leftOpen = 0;
    std::uint64_t markup = 0;
    std::uint64_t unclosed = 0;  // elements still open at the end of the file

    bool any() const noexcept { return replaced != 0 || merged != 0 || unclosed != 0; }
    friend bool operator==(const ReadingLosses&, const ReadingLosses&) = default;
};

// After the scanner's latest tag failed to pair with the entry below it: when it is a closing
// tag whose element's tag lies further down the stack, with only tags that are never closed
// between them, counts a merge and what lay between. A closing tag that follows a merge, or
// that of the outermost element (whose close ends no row), counts nothing.
void countMissedClose(const TagScanner& scanner, ReadingLosses& losses);

// At the end of the file: counts the elements of the scanner's stack that no closing tag
// after them closes, nested as the file nests them; markup and empty-element tags are not
// elements to close.
void countUnclosed(const TagScanner& scanner, ReadingLosses& losses);

// The losses in a sentence for the user about the file at path ("... 4 values were replaced by a
// later value in the same row and 2 records may have merged ..."); empty when there are none.
std::string describeLosses(const ReadingLosses& losses, const std::string& path);
// The same in short, for a status bar ("4 values replaced, 2 records merged").
std::string summarizeLosses(const ReadingLosses& losses);

}  // namespace nendaro
