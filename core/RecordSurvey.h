#pragma once
// The survey of a file's structure for the record reading: every element path that repeats
// (an element has two or more children of it), with its count and its fields, and the guess
// of which of them is the record: one thing the file lists many times, not a field that
// happens to repeat.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Feedback.h"
#include "core/RecordPaths.h"

namespace nendaro {

// A kind of record the file may be read as: an element path that repeats.
struct RecordKind {
    std::string path;                 // from the root: "/rss/channel/item"
    std::size_t count = 0;            // elements of it
    std::size_t fields = 0;           // distinct paths of values inside them (their own text too)
    std::vector<std::string> sample;  // the first few of those, relative ("title", "@url")
    bool guessed = false;             // the guess
    // A kind the file lists as records: it repeats, has two fields or more, and is not a field
    // that repeats inside records of another kind (tags, categories); the root element, when
    // nothing repeats, is one too.
    bool listed = false;
};

namespace records {

class Survey {
public:
    Survey();
    // Surveys the events [begin, end) of the parse; the bytes the parser read go to progress
    // when given.
    void build(const char* begin, const char* end, ProgressSink* progress);
    // Bytes of the file the events surveyed so far were read from.
    std::uint64_t bytesRead() const noexcept { return bytesRead_; }

    // The paths that repeat, in the order first met, the guess marked; the root element alone
    // (as one record) when nothing repeats, or nothing when the file has no element.
    std::vector<RecordKind> kinds(std::size_t sampleFields = 4) const;
    // The guess's path ("/a/b"), empty when the file has no element.
    std::string guess() const;

private:
    struct Open {
        PathId path;
        PathId lastChild = kNoPath;
        std::uint64_t serial;  // of this element, among all
        bool children = false;
        bool text = false;
    };
    struct Facts {
        std::size_t count = 0;
        std::uint64_t lastParent = 0;  // serial of the last element with a child of it, + 1
        bool repeats = false;
        bool children = false;  // an element of it has element children
        bool value = false;     // it is the path of a value
    };
    Facts& facts(PathId path);
    std::string pathText(PathId path) const;
    // Index in kinds of the guess.
    PathId guessPath() const;
    // The same, listed receiving by path whether the file lists it as records.
    PathId guessPath(std::vector<char>& listed) const;

    Names names_;
    PathTrie trie_;
    PathId root_;
    std::vector<Open> open_;
    std::vector<Facts> facts_;
    std::vector<PathId> order_;  // element paths in the order first met
    std::uint64_t serial_ = 0;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace records

}  // namespace nendaro
