// The record reading's table: records joined and stored as they close, the values outside
// them kept by element, and the table written once the whole file is known.

#include "core/RecordTable.h"

#include <algorithm>
#include <cstring>

#include "core/RecordColumns.h"
#include "core/XmlEvents.h"

namespace nendaro::records {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Set in a stored record's length when it holds its values with their columns.
constexpr std::uint32_t kSparse = std::uint32_t{1} << 31;

// Copies text to out and moves out past it (an empty text may have no bytes to point at).
void putText(char*& out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out += text.size();
}

void putNumber(char*& out, std::uint32_t n) {
    std::memcpy(out, &n, sizeof n);
    out += sizeof n;
}

std::uint32_t takeNumber(const char*& p) {
    std::uint32_t n;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
}

}  // namespace

RecordSelector RecordSelector::parse(std::string_view text) {
    RecordSelector selector;
    if (text.empty()) return selector;
    if (text.front() != '/') {
        if (text.find('/') == std::string_view::npos) selector.name = text;
        return selector;
    }
    for (std::size_t at = 1;;) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        if (slash == at) return {};  // an empty step: "/", "a//b", "/a/"
        selector.path.emplace_back(text.substr(at, slash - at));
        if (slash == text.size()) return selector;
        at = slash + 1;
    }
}

std::string RecordSelector::text() const {
    if (path.empty()) return name;
    std::string text;
    for (const std::string& step : path) text += "/" + step;
    return text;
}

// An element open in the parse.
struct RecordTable::Open {
    PathId path;                 // from the root outside the records, from the record inside
    PathId lastChild = kNoPath;  // the path of its child (or attribute) met last
    std::uint32_t node = kNone;  // its node, outside the records
    std::size_t textMark = 0;    // text_'s size when it opened
    std::size_t valueMark = 0;   // the values kept (the record's, or outside) after its own
    bool children = false;       // it has element children
    bool ownText = false;        // text of its own, not blanks alone
};

// An element outside the records.
struct RecordTable::Node {
    std::uint32_t parent;  // kNone for the root
    PathId path;
    bool holds = false;     // a record is inside it
    bool children = false;  // it has element children
};

// What the whole file tells of a path, outside the records.
struct RecordTable::PathFacts {
    std::uint32_t lastParent = kNone;  // the node of the last element with a child of it
    bool repeats = false;              // an element has two or more children of it
    bool holder = false;               // an element of it holds a record
    signed char target = -1;           // chosen by path: whether it is the records'; -1: unknown
};

struct RecordTable::Value {
    PathId key;
    std::size_t offset;  // in valueBytes_
    std::size_t length;
};

struct RecordTable::OutsideValue {
    std::uint32_t node;  // the element it stands in; once written, its scope
    PathId key;
    std::size_t offset;  // in outsideBytes_
    std::size_t length;
};

RecordTable::RecordTable(RecordSelector selector, std::string separator, int maxColumns)
    : selector_(std::move(selector)),
      separator_(std::move(separator)),
      maxColumns_(maxColumns),
      joiner_(separator_),
      store_(std::make_unique<ChunkList>()) {
    root_ = trie_.addRoot();
    inside_ = trie_.addRoot();
    open_.push_back({root_});  // the document
}

RecordTable::~RecordTable() = default;

void RecordTable::setOtherKinds(std::vector<OtherKind> others) {
    others_ = std::move(others);
    othersMet_.assign(others_.size(), 0);
}

std::uint32_t RecordTable::otherKindOf(PathId path, std::uint32_t nameId, bool inside) const {
    for (std::size_t k = 0; k < others_.size(); ++k) {
        const RecordSelector& other = others_[k].selector;
        if (!other.name.empty()) {
            if (names_[nameId] == other.name) return static_cast<std::uint32_t>(k + 1);
            continue;
        }
        // By path: its steps from the last, up to the root (through the record's path when
        // inside one), are the path's names from the last.
        std::size_t left = other.path.size();
        PathId p = path;
        PathId top = inside ? inside_ : root_;
        bool same = true;
        for (;;) {
            if (p == top) {
                if (top == root_) break;
                p = recordPath_;
                top = root_;
                continue;
            }
            if (left == 0 || names_[trie_.step(p)] != other.path[left - 1]) {
                same = false;
                break;
            }
            --left;
            p = trie_.parent(p);
        }
        if (same && left == 0) return static_cast<std::uint32_t>(k + 1);
    }
    return 0;
}

void RecordTable::build(const char* p, const char* end, ProgressSink* progress) {
    using namespace xml;
    while (p < end) {
        switch (*p++) {
            case kName:
                names_.add(takeText(p));
                recordName_.push_back(!selector_.name.empty() &&
                                      names_[static_cast<std::uint32_t>(names_.size() - 1)] ==
                                          selector_.name);
                break;
            case kOpen:
                open(xml::takeNumber(p));
                break;
            case kAttribute: {
                const std::uint32_t id = xml::takeNumber(p);
                attribute(id, takeText(p));
                break;
            }
            case kClose:
                close();
                break;
            case kText:
                text(takeText(p));
                break;
            case kRead: {
                const std::uint32_t bytes = xml::takeNumber(p);
                if (progress) progress->advance(bytes);
                break;
            }
        }
    }
}

RecordTable::PathFacts& RecordTable::facts(PathId path) {
    if (path >= facts_.size()) facts_.resize(std::max<std::size_t>(trie_.size(), 2 * path));
    return facts_[path];
}

bool RecordTable::isRecord(PathId path, std::uint32_t nameId) {
    if (!selector_.name.empty()) return recordName_[nameId] != 0;
    PathFacts& f = facts(path);
    if (f.target < 0) {
        // The path is the records' when its steps are the chosen path's names.
        std::size_t depth = 0;
        for (PathId p = path; p != root_; p = trie_.parent(p)) ++depth;
        bool same = depth == selector_.path.size();
        PathId p = path;
        for (std::size_t i = depth; same && i-- > 0; p = trie_.parent(p))
            same = names_[trie_.step(p)] == selector_.path[i];
        f.target = same ? 1 : 0;
    }
    return f.target == 1;
}

void RecordTable::open(std::uint32_t nameId) {
    if (passingOver_ > 0) {
        ++passingOver_;
        return;
    }
    Open& parent = open_.back();
    parent.children = true;
    const PathId path = trie_.child(parent.path, parent.lastChild, nameId);
    parent.lastChild = path;
    if (inRecord_) {
        if (!others_.empty()) {
            // Another kind's record inside one of this table's: its values are its own table's.
            if (const std::uint32_t kind = otherKindOf(path, nameId, true); kind != 0) {
                ++othersMet_[kind - 1];
                passingOver_ = 1;
                return;
            }
        }
        open_.push_back({path, kNoPath, kNone, text_.size(), values_.size()});
        return;
    }
    const std::uint32_t parentNode = parent.node;
    if (parentNode != kNone) {
        PathFacts& f = facts(path);
        if (f.lastParent == parentNode)
            f.repeats = true;
        else
            f.lastParent = parentNode;
    }
    if (isRecord(path, nameId)) {
        startRecord(path);
        return;
    }
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({parentNode, path});
    if (!others_.empty()) {
        const std::uint32_t kind = otherKindOf(path, nameId, false);
        otherOf_.emplace_back(kind, kind != 0 ? ++othersMet_[kind - 1] : 0);
    }
    open_.push_back({path, kNoPath, node, text_.size(), outside_.size()});
}

void RecordTable::startRecord(PathId path) {
    // Every element open holds it; once one is known to, so are those around it.
    for (std::size_t i = open_.size(); i-- > 1;) {
        Node& node = nodes_[open_[i].node];
        if (node.holds) break;
        node.holds = true;
        facts(node.path).holder = true;
    }
    text_.clear();  // no element open now can make a value of its text
    inRecord_ = true;
    recordLevel_ = open_.size();
    recordPath_ = path;
    open_.push_back({inside_});
}

void RecordTable::attribute(std::uint32_t nameId, std::string_view value) {
    if (passingOver_ > 0) return;
    Open& element = open_.back();
    const PathId key = trie_.child(element.path, element.lastChild, nameId | kAttributeStep);
    element.lastChild = key;
    if (inRecord_) {
        recordValue(key, value);
        element.valueMark = values_.size();
    } else {
        outsideValue(element.node, key, value);
        element.valueMark = outside_.size();
    }
}

void RecordTable::text(std::string_view piece) {
    if (open_.size() == 1 || passingOver_ > 0) return;  // outside the root element, or passed over
    Open& element = open_.back();
    if (!element.ownText) element.ownText = hasContent(piece);
    if (inRecord_ || !nodes_[element.node].holds) text_.append(piece);
}

void RecordTable::recordValue(PathId key, std::string_view text) {
    const std::size_t offset = valueBytes_.size();
    if (appendValue(valueBytes_, text))
        values_.push_back({key, offset, valueBytes_.size() - offset});
}

void RecordTable::outsideValue(std::uint32_t node, PathId key, std::string_view text) {
    const std::size_t offset = outsideBytes_.size();
    if (appendValue(outsideBytes_, text))
        outside_.push_back({node, key, offset, outsideBytes_.size() - offset});
}

void RecordTable::close() {
    if (passingOver_ > 0) {
        --passingOver_;
        return;
    }
    if (open_.size() == 1) return;
    const Open element = open_.back();
    open_.pop_back();
    const std::string_view text =
        element.textMark < text_.size() ? std::string_view(text_).substr(element.textMark) : "";
    if (inRecord_) {
        if (!element.children) {
            recordValue(element.path, text);
        } else if (element.ownText) {
            // Mixed content: its whole text is the value, and nothing inside it is another.
            if (values_.size() > element.valueMark) {
                valueBytes_.resize(values_[element.valueMark].offset);
                values_.resize(element.valueMark);
            }
            recordValue(element.path, text);
        }
        if (open_.size() == recordLevel_) {
            endRecord();
            open_.back().lastChild = recordPath_;
        }
        return;
    }
    Node& node = nodes_[element.node];
    node.children = element.children;
    if (!node.holds) {
        if (!element.children) {
            outsideValue(element.node, element.path, text);
        } else if (element.ownText) {
            if (outside_.size() > element.valueMark) {
                outsideBytes_.resize(outside_[element.valueMark].offset);
                outside_.resize(element.valueMark);
            }
            outsideValue(element.node, element.path, text);
        }
    }
    // The text stays while the element around may still prove to be of mixed content.
    const std::uint32_t parent = open_.back().node;
    if (parent == kNone || nodes_[parent].holds)
        text_.resize(std::min(text_.size(), element.textMark));
}

void RecordTable::endRecord() {
    pending_.clear();
    for (const Value& value : values_)
        pending_.emplace_back(value.key,
                              std::string_view(valueBytes_).substr(value.offset, value.length));
    const std::vector<Joiner::Value>& joined = joiner_.join(pending_, trie_.size());
    // The record's own part of its row, in the order of the columns (which a later record can
    // only add to): as the table stores rows, its cells joined by tabs; or, for a record whose
    // few values lie far apart (every record bringing names of its own), each value with its
    // column, so that what is kept does not grow with the square of the file.
    if (ownColumn_.size() < trie_.size()) ownColumn_.resize(trie_.size(), kNone);
    cells_.clear();
    std::uint32_t last = 0;
    for (const auto& [key, text] : joined) {
        std::uint32_t& column = ownColumn_[key];
        if (column == kNone) {
            if (maxColumns_ > 0 && ownKeys_.size() >= static_cast<std::size_t>(maxColumns_))
                throw TableBuilder::ColumnLimitPassed{};
            column = static_cast<std::uint32_t>(ownKeys_.size());
            ownKeys_.push_back(key);
        }
        cells_.emplace_back(column, text);
        last = std::max(last, column);
    }
    const bool sparse = !cells_.empty() && last + 1 > 2 * cells_.size() + 16;
    std::size_t length = 0;
    if (sparse) {
        length = sizeof(std::uint32_t);
        for (const auto& [column, text] : cells_) length += 2 * sizeof(std::uint32_t) + text.size();
    } else if (!cells_.empty()) {
        byColumn_.assign(last + 1, std::string_view());
        for (const auto& [column, text] : cells_) byColumn_[column] = text;
        length = last;
        for (const std::string_view text : byColumn_) length += text.size();
    }
    char* out = store_->append(2 * sizeof(std::uint32_t) + length);
    putNumber(out, open_.back().node);
    putNumber(out, static_cast<std::uint32_t>(length) | (sparse ? kSparse : 0));
    if (sparse) {
        putNumber(out, static_cast<std::uint32_t>(cells_.size()));
        for (const auto& [column, text] : cells_) {
            putNumber(out, column);
            putNumber(out, static_cast<std::uint32_t>(text.size()));
            putText(out, text);
        }
    } else if (!cells_.empty()) {
        for (std::size_t column = 0; column < byColumn_.size(); ++column) {
            if (column > 0) *out++ = '\t';
            putText(out, byColumn_[column]);
        }
    }
    ++records_;
    inRecord_ = false;
    values_.clear();
    valueBytes_.clear();
    text_.clear();
}

RecordTable::Written RecordTable::write(ResultTable& view, int maxColumns) {
    Written written;
    view.clearRows();
    view.clearColumns();
    facts(static_cast<PathId>(trie_.size()));  // every path has its facts

    // The elements outside the records: which are left out with what is inside them, and
    // which holder each one's values are copied down by (its scope).
    const std::size_t count = nodes_.size();
    std::vector<char> leftOut(count, 0);
    std::vector<std::uint32_t> scope(count, kNone);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Node& node = nodes_[i];
        if (node.holds) {
            scope[i] = i;
            continue;
        }
        const std::uint32_t parent = node.parent;
        const PathFacts& f = facts_[node.path];
        if (parent == kNone) {
            leftOut[i] = 1;  // a root that holds no record: nothing to copy its values to
            continue;
        }
        const bool parentLeftOut = !nodes_[parent].holds && leftOut[parent];
        leftOut[i] = parentLeftOut || (node.children && f.repeats) || f.holder;
        scope[i] = nodes_[parent].holds ? parent : scope[parent];
    }

    // Elements of other kinds of records, and what is inside them, are those kinds' tables':
    // their values are not copied down, and the nearest of them around a record is the one
    // its row links to.
    std::vector<char> elsewhere;
    std::vector<std::uint32_t> nearest;
    std::vector<std::uint32_t> linkColumn(others_.size(), kNone);
    std::size_t links = 0;
    if (!others_.empty()) {
        elsewhere.assign(count, 0);
        nearest.assign(count, kNone);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t parent = nodes_[i].parent;
            const bool other = otherOf_[i].first != 0;
            elsewhere[i] = other || (parent != kNone && elsewhere[parent]);
            nearest[i] = other ? i : parent != kNone ? nearest[parent] : kNone;
        }
        std::vector<char> used(others_.size(), 0);
        for (std::uint32_t i = 0; i < count; ++i)
            if (nodes_[i].holds && nearest[i] != kNone) used[otherOf_[nearest[i]].first - 1] = 1;
        for (std::size_t k = 0; k < others_.size(); ++k)
            if (used[k]) linkColumn[k] = static_cast<std::uint32_t>(links++);
    }

    // The values outside: counted when left out, else given to their scope; the columns they
    // make in the order met.
    std::vector<std::uint32_t> copiedColumn(trie_.size(), kNone);
    std::vector<PathId> copiedKeys;
    std::vector<std::uint32_t> start(count + 1, 0);
    for (OutsideValue& value : outside_) {
        if (!elsewhere.empty() && elsewhere[value.node]) {
            value.node = kNone;  // another table's
            continue;
        }
        if (leftOut[value.node]) {
            ++written.leftOut;
            value.node = kNone;
            continue;
        }
        value.node = scope[value.node];
        if (copiedColumn[value.key] == kNone) {
            copiedColumn[value.key] = static_cast<std::uint32_t>(copiedKeys.size());
            copiedKeys.push_back(value.key);
        }
        ++start[value.node + 1];
    }
    const std::size_t own = ownKeys_.size();
    written.columns = static_cast<int>(links + own + copiedKeys.size());
    // Records without a single value make no table, as a file without values makes none.
    if (written.columns == 0 || (maxColumns > 0 && written.columns > maxColumns)) return written;

    // Each holder's values, joined by key in the order met: what the rows of the records it
    // holds get from it.
    for (std::size_t i = 0; i < count; ++i) start[i + 1] += start[i];
    std::vector<std::uint32_t> byScope(start[count]);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < outside_.size(); ++i)
            if (outside_[i].node != kNone) byScope[fill[outside_[i].node]++] = i;
    }
    // Each holder's pieces: its values joined by column, the columns in the order met.
    std::vector<std::pair<std::uint32_t, std::string>> pieces;
    std::vector<std::uint32_t> piecesOf(count + 1, 0);  // the first piece of each holder
    {
        Joiner joiner(separator_);
        std::vector<Joiner::Value> values;
        for (std::uint32_t s = 0; s < count; ++s) {
            piecesOf[s] = static_cast<std::uint32_t>(pieces.size());
            if (start[s] == start[s + 1]) continue;
            values.clear();
            for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) {
                const OutsideValue& value = outside_[byScope[k]];
                values.emplace_back(
                    copiedColumn[value.key],
                    std::string_view(outsideBytes_).substr(value.offset, value.length));
            }
            for (const auto& [column, text] : joiner.join(values, copiedKeys.size()))
                pieces.emplace_back(column, text);
        }
        piecesOf[count] = static_cast<std::uint32_t>(pieces.size());
    }
    outside_ = {};
    outsideBytes_ = {};

    for (std::size_t k = 0; k < others_.size(); ++k)
        if (linkColumn[k] != kNone) view.addColumn(others_[k].linkColumn);
    for (const std::string& name : columnNames(copiedKeys)) view.addColumn(name);

    // The rows: each record's own values, then those of every holder around it.
    std::vector<std::pair<std::uint32_t, std::string_view>> chain;
    std::vector<std::string_view> cells;
    std::vector<std::string_view> linked;  // the link cells, then cells
    std::string linkText;
    std::uint32_t chainOf = kNone - 1;
    std::size_t chainEnd = 0;  // the cells the chain fills: up to its last column
    for (std::size_t c = 0; c < store_->chunks(); ++c) {
        for (const char *p = store_->begin(c), *end = store_->end(c); p < end;) {
            const std::uint32_t holder = takeNumber(p);
            if (holder != chainOf) {
                chain.clear();
                for (std::uint32_t h = holder; h != kNone; h = nodes_[h].parent)
                    for (std::uint32_t i = piecesOf[h]; i < piecesOf[h + 1]; ++i)
                        chain.emplace_back(static_cast<std::uint32_t>(own + pieces[i].first),
                                           pieces[i].second);
                chainEnd = 0;
                for (const auto& [column, text] : chain)
                    chainEnd = std::max<std::size_t>(chainEnd, column + 1);
                chainOf = holder;
            }
            const std::uint32_t length = takeNumber(p);
            cells.clear();
            if (length & kSparse) {
                const char* values = p;
                for (std::uint32_t n = takeNumber(values); n > 0; --n) {
                    const std::uint32_t column = takeNumber(values);
                    const std::uint32_t size = takeNumber(values);
                    if (column >= cells.size()) cells.resize(column + 1);
                    cells[column] = std::string_view(values, size);
                    values += size;
                }
                p += length & ~kSparse;
            } else {
                const std::string_view line(p, length);
                p += length;
                for (std::size_t at = 0;;) {
                    const std::size_t tab = std::min(line.find('\t', at), line.size());
                    cells.push_back(line.substr(at, tab - at));
                    if (tab == line.size()) break;
                    at = tab + 1;
                }
            }
            if (cells.size() < chainEnd) cells.resize(chainEnd);
            for (const auto& [column, text] : chain) cells[column] = text;
            if (links > 0) {
                // The link first: the row of the record of another kind around this one.
                linked.assign(links, std::string_view());
                linkText.clear();
                if (holder != kNone && nearest[holder] != kNone) {
                    const auto [kind, ordinal] = otherOf_[nearest[holder]];
                    linkText = std::to_string(ordinal + 1);  // the header is row 1
                    linked[linkColumn[kind - 1]] = linkText;
                }
                linked.insert(linked.end(), cells.begin(), cells.end());
                view.addRow(linked);
            } else {
                view.addRow(cells);
            }
        }
        store_->release(c);
    }
    return written;
}

std::vector<std::string> RecordTable::columnNames(const std::vector<PathId>& copiedKeys) const {
    std::vector<std::vector<std::string>> paths;
    paths.reserve(ownKeys_.size() + copiedKeys.size());
    for (const PathId key : ownKeys_) {
        // A value inside a record may take the record's name as its first step; the record's
        // own text is named after it.
        std::vector<std::string> steps{selector_.recordName()};
        for (std::string& step : names_.labels(trie_, key, inside_))
            steps.push_back(std::move(step));
        paths.push_back(std::move(steps));
    }
    for (const PathId key : copiedKeys) paths.push_back(names_.labels(trie_, key, root_));
    return shortestUniqueNames(paths);
}

}  // namespace nendaro::records
