// The survey of a file's structure: counts and fields of the paths that repeat, and the guess
// of the record among them.

#include "core/RecordSurvey.h"

#include <algorithm>

#include "core/XmlEvents.h"

namespace nendaro::records {

Survey::Survey() {
    root_ = trie_.addRoot();
    open_.push_back({root_, kNoPath, 0});  // the document
}

Survey::Facts& Survey::facts(PathId path) {
    if (path >= facts_.size()) facts_.resize(std::max<std::size_t>(trie_.size(), 2 * path));
    return facts_[path];
}

void Survey::build(const char* p, const char* end, ProgressSink* progress) {
    using namespace xml;
    while (p < end) {
        switch (*p++) {
            case kName:
                names_.add(takeText(p));
                break;
            case kOpen: {
                Open& parent = open_.back();
                parent.children = true;
                const PathId path = trie_.child(parent.path, parent.lastChild, takeNumber(p));
                parent.lastChild = path;
                Facts& f = facts(path);
                if (f.count++ == 0) order_.push_back(path);
                if (open_.size() > 1) {
                    if (f.lastParent == parent.serial + 1)
                        f.repeats = true;
                    else
                        f.lastParent = parent.serial + 1;
                }
                open_.push_back({path, kNoPath, ++serial_});
                break;
            }
            case kAttribute: {
                Open& element = open_.back();
                const PathId key =
                    trie_.child(element.path, element.lastChild, takeNumber(p) | kAttributeStep);
                element.lastChild = key;
                if (hasContent(takeText(p))) facts(key).value = true;
                break;
            }
            case kClose: {
                if (open_.size() == 1) break;
                const Open element = open_.back();
                open_.pop_back();
                Facts& f = facts(element.path);
                f.children |= element.children;
                f.value |= element.text;
                open_.back().lastChild = element.path;
                break;
            }
            case kText: {
                const std::string_view piece = takeText(p);
                Open& element = open_.back();
                if (open_.size() > 1 && !element.text) element.text = hasContent(piece);
                break;
            }
            case kRead: {
                const std::uint32_t bytes = takeNumber(p);
                bytesRead_ += bytes;
                if (progress) progress->advance(bytes);
                break;
            }
        }
    }
}

std::string Survey::pathText(PathId path) const {
    std::string text;
    for (const std::string& step : names_.labels(trie_, path, root_)) text += "/" + step;
    return text;
}

namespace {

// What the guess weighs of a path.
struct Weight {
    std::size_t fields = 0;  // distinct value paths inside, less xml:lang and the like
    std::size_t depth = 0;
};

}  // namespace

PathId Survey::guessPath() const {
    std::vector<char> listed;
    return guessPath(listed);
}

PathId Survey::guessPath(std::vector<char>& listed) const {
    // Fields of each element path: the value paths at or below it. xml:lang, xml:space and
    // the like qualify a value rather than make one: a comment with its translations is one
    // field.
    std::vector<Weight> weight(trie_.size());
    for (PathId v = 0; v < trie_.size() && v < facts_.size(); ++v) {
        if (!facts_[v].value) continue;
        const std::uint32_t step = trie_.step(v);
        PathId p = v;
        if (step & kAttributeStep) {
            if (names_[step & ~kAttributeStep].starts_with("xml:")) continue;
            p = trie_.parent(v);
        }
        for (; p != root_ && p != kNoPath; p = trie_.parent(p)) ++weight[p].fields;
    }
    for (const PathId p : order_) {
        std::size_t depth = 0;
        for (PathId q = p; q != root_; q = trie_.parent(q)) ++depth;
        weight[p].depth = depth;
    }
    // A leaf that repeats inside a record with more fields of its own than twice the leaf's
    // is a field of that record (tags, globs, categories), not a record.
    const auto fieldOfRecord = [&](PathId p) {
        if (facts_[p].children) return false;
        for (PathId a = trie_.parent(p); a != root_; a = trie_.parent(a))
            if (facts_[a].repeats && weight[a].fields >= 2 &&
                weight[a].fields - weight[p].fields > 2 * weight[p].fields)
                return true;
        return false;
    };
    // The records the file lists: paths that repeat, of two fields or more, that are not
    // fields of records. Each value path counts for the nearest of them at or above it, so
    // that a suite is weighed by its own fields, not those of its test cases.
    listed.assign(trie_.size(), 0);
    for (const PathId p : order_)
        listed[p] = facts_[p].repeats && weight[p].fields >= 2 && !fieldOfRecord(p);
    std::vector<std::size_t> own(trie_.size(), 0);
    for (PathId v = 0; v < trie_.size() && v < facts_.size(); ++v) {
        if (!facts_[v].value) continue;
        const std::uint32_t step = trie_.step(v);
        if (step & kAttributeStep && names_[step & ~kAttributeStep].starts_with("xml:")) continue;
        PathId p = step & kAttributeStep ? trie_.parent(v) : v;
        while (p != root_ && !listed[p]) p = trie_.parent(p);
        if (p != root_) ++own[p];
    }
    // The most elements times their own fields wins; a tie goes to the shallower, then the
    // first. Other paths that repeat are taken only when none is listed.
    PathId best = kNoPath;
    int bestTier = -1;
    std::size_t bestScore = 0;
    for (const PathId p : order_) {
        const Facts& f = facts_[p];
        if (!f.repeats) continue;
        const Weight& w = weight[p];
        const int tier = listed[p] ? 1 : 0;
        const std::size_t score = f.count * std::max<std::size_t>(listed[p] ? own[p] : w.fields, 1);
        if (best == kNoPath || tier > bestTier || (tier == bestTier && score > bestScore) ||
            (tier == bestTier && score == bestScore && w.depth < weight[best].depth)) {
            best = p;
            bestTier = tier;
            bestScore = score;
        }
    }
    if (best == kNoPath && !order_.empty()) best = order_.front();  // the root: one record
    return best;
}

std::string Survey::guess() const {
    const PathId p = guessPath();
    return p == kNoPath ? std::string() : pathText(p);
}

std::vector<RecordKind> Survey::kinds(std::size_t sampleFields) const {
    std::vector<RecordKind> kinds;
    std::vector<char> listed;
    const PathId guessed = guessPath(listed);
    // Value paths in the order made, and how many lie at or below each element path.
    std::vector<std::size_t> fields(trie_.size(), 0);
    std::vector<PathId> values;
    for (PathId v = 0; v < trie_.size() && v < facts_.size(); ++v) {
        if (!facts_[v].value) continue;
        values.push_back(v);
        PathId p = trie_.step(v) & kAttributeStep ? trie_.parent(v) : v;
        for (; p != root_ && p != kNoPath; p = trie_.parent(p)) ++fields[p];
    }
    for (const PathId p : order_) {
        if (!facts_[p].repeats && p != guessed) continue;
        RecordKind kind;
        kind.path = pathText(p);
        kind.count = facts_[p].count;
        kind.fields = fields[p];
        kind.guessed = p == guessed;
        kind.listed = listed[p] != 0 || (p == guessed && !facts_[p].repeats);
        for (const PathId v : values) {
            if (kind.sample.size() >= sampleFields) break;
            PathId a = trie_.step(v) & kAttributeStep ? trie_.parent(v) : v;
            while (a != root_ && a != p) a = trie_.parent(a);
            if (a != p) continue;
            std::string name;
            for (const std::string& step : names_.labels(trie_, v, p))
                name += (name.empty() ? "" : "/") + step;
            kind.sample.push_back(name.empty() ? names_.label(trie_.step(p)) : name);
        }
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

}  // namespace nendaro::records
