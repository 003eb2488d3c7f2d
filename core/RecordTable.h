#pragma once
// The record reading's table: the events of a parse built into one row per record, every
// value kept under its path, the values of the elements that hold the records copied into
// the rows of the records they hold.
//
// The parse is read once. A record's values are joined and stored when it closes; the values
// outside the records are kept with the element they stand in. What is left out (another
// kind of record, a holder of records that holds none) can only be told at the file's end,
// as whether a path repeats is decided for the whole file; so are the columns copied down. The
// table is then written row by row, the stored records given back as they are written.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Feedback.h"
#include "core/RecordPaths.h"
#include "core/ResultTable.h"
#include "core/TableBuilder.h"

namespace nendaro::records {

// Which elements are the records: those of a name as written ("cac:InvoiceLine"), or those at
// a path from the root ("/rss/channel/item").
struct RecordSelector {
    std::string name;               // the name, when chosen by name
    std::vector<std::string> path;  // the path's names, root first, when chosen by path

    // "NAME" or "/a/b/c"; empty when text names no element ("", "/", "a//b").
    static RecordSelector parse(std::string_view text);
    bool empty() const noexcept { return name.empty() && path.empty(); }
    // As the user wrote it.
    std::string text() const;
    // The name a record's own steps start with: the name, or the path's last.
    const std::string& recordName() const { return path.empty() ? name : path.back(); }
};

// The separator joined values get unless another is asked for.
inline constexpr std::string_view kDefaultSeparator = "; ";

class RecordTable {
public:
    // A table of the records selector chooses, several values of one path joined by separator.
    // Its records' own columns may be at most maxColumns (0: any number): one more throws
    // TableBuilder::ColumnLimitPassed while the parse goes on, since the table could then
    // never be written.
    RecordTable(RecordSelector selector, std::string separator, int maxColumns = 0);
    ~RecordTable();
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    // Other kinds of records, read into tables of their own beside this one (sheets of one
    // workbook), each with the name of the column that links to its rows ("testsuite row").
    // Their elements' values are theirs, not this table's (and not counted as left out); a
    // record of this table inside one of them gets, in that column, the spreadsheet row of
    // that element's record on its sheet (the header being row 1). Set before the parse.
    struct OtherKind {
        RecordSelector selector;
        std::string linkColumn;
    };
    void setOtherKinds(std::vector<OtherKind> others);

    // Builds the events [begin, end) of the parse; the bytes the parser read go to progress
    // when given.
    void build(const char* begin, const char* end, ProgressSink* progress);

    // Records met so far.
    std::size_t records() const noexcept { return records_; }

    // What writing the table found.
    struct Written {
        std::size_t leftOut = 0;  // values left out: of other kinds of records
        int columns = 0;
    };
    // Writes the table into view, emptied first (columns, then a row per record), giving back
    // the stored records as it goes; once only, after the parse. A table of more than
    // maxColumns columns (0: any number) is not written: view is left empty and the columns
    // it would have are returned. Records without a single value give no rows either.
    Written write(ResultTable& view, int maxColumns);

private:
    struct Open;
    struct Node;
    struct PathFacts;
    struct Value;
    struct OutsideValue;

    void open(std::uint32_t nameId);
    void attribute(std::uint32_t nameId, std::string_view value);
    void text(std::string_view piece);
    void close();
    bool isRecord(PathId path, std::uint32_t nameId);
    // The other kind (its number, + 1) the element of nameId opening at path is of, or 0;
    // inside: path is from the record (inside_), not from the root.
    std::uint32_t otherKindOf(PathId path, std::uint32_t nameId, bool inside) const;
    void startRecord(PathId path);
    void endRecord();
    PathFacts& facts(PathId path);
    // Keeps text as a value of the record under key, or outside it at node.
    void recordValue(PathId key, std::string_view text);
    void outsideValue(std::uint32_t node, PathId key, std::string_view text);
    // The columns' names: the record's own, then those copied down.
    std::vector<std::string> columnNames(const std::vector<PathId>& copiedKeys) const;

    RecordSelector selector_;
    std::string separator_;
    int maxColumns_;
    Names names_;
    std::vector<char> recordName_;  // by name id: whether elements of that name are records
    PathTrie trie_;
    PathId root_;    // of the paths from the file's root
    PathId inside_;  // of the paths inside a record: its own text's key
    std::vector<Open> open_;
    std::size_t recordLevel_ = 0;  // open_'s depth at the record being read, when reading one
    bool inRecord_ = false;
    PathId recordPath_ = kNoPath;   // the record's path from the root
    std::string text_;              // the text met inside elements that may make it a value
    std::vector<Node> nodes_;       // the elements outside the records, in document order
    std::vector<PathFacts> facts_;  // by path
    // The record being read: its values, in document order.
    std::vector<Value> values_;
    std::string valueBytes_;
    std::vector<Joiner::Value> pending_;                             // ... as the joiner takes them
    std::vector<std::pair<std::uint32_t, std::string_view>> cells_;  // ... by column
    std::vector<std::string_view> byColumn_;  // ... and as its row holds them
    Joiner joiner_;
    std::vector<std::uint32_t> ownColumn_;  // by path: its column, when a record has it
    std::vector<PathId> ownKeys_;           // the record's own columns, in order
    // The records as they closed, given back as the table is written: each its holder's node,
    // then its own cells joined by tabs (their length, and the bytes), or its values with their
    // columns (their length with the top bit set, their count, and each column, length and
    // bytes).
    std::unique_ptr<ChunkList> store_;
    std::size_t records_ = 0;
    // The values outside the records.
    std::vector<OutsideValue> outside_;
    std::string outsideBytes_;
    // Other kinds of records: their selectors, the elements of each met so far, which kind
    // (+ 1) and which of its elements (1-based) each node is, and the depth of the element of
    // another kind being passed over inside a record.
    std::vector<OtherKind> others_;
    std::vector<std::uint32_t> othersMet_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> otherOf_;  // by node
    std::size_t passingOver_ = 0;
};

}  // namespace nendaro::records
