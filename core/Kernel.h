#pragma once
// The converter: scans an XML file tag by tag into the result table, fits its columns, and
// saves it. It is not an XML parser. It keeps a stack of the tags it has met and decides
// where a text goes from the innermost open tag; the closing of an element that encloses
// elements ends a record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Feedback.h"
#include "ResultTable.h"
#include "TextInput.h"

namespace nendaro {

// The converter's stack of tag texts ('<name>' or '</name>'); the last entry is the top.
// The texts are kept end to end in one buffer: unmatched tags can pile up by the million in
// odd input, and a string object per entry would cost several times their size. Pushes and
// pops run for every tag, so they are kept to a copy and an index.
class TagStack {
public:
    // Number of entries.
    std::size_t size() const noexcept { return starts_.size(); }
    // Entry i from the bottom.
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : used_;
        return {bytes_.get() + starts_[i], end - starts_[i]};
    }
    // The top entry; the stack must not be empty.
    std::string_view top() const noexcept { return (*this)[starts_.size() - 1]; }
    // Pushes a tag text.
    void push(std::string_view tag) {
        char* out = append(tag.size());
        if (!tag.empty()) std::memcpy(out, tag.data(), tag.size());
    }
    // Pushes the tag text of a name: '<', the name, '>'.
    void pushTag(std::string_view name) {
        char* out = append(name.size() + 2);
        out[0] = '<';
        if (!name.empty()) std::memcpy(out + 1, name.data(), name.size());
        out[name.size() + 1] = '>';
    }
    // pushTag for a name followed by at least 15 readable bytes, which lets a short name be
    // copied as one 16-byte block.
    [[gnu::always_inline]] void pushTagWithSlack(std::string_view name) {
        if (name.size() > 16) return pushTag(name);
        char* out = append(name.size() + 2);
        out[0] = '<';
        std::memcpy(out + 1, name.data(), 16);  // the buffer keeps 16 bytes of slack
        out[name.size() + 1] = '>';
    }
    // Removes the top n entries; there must be at least n.
    void pop(std::size_t n) noexcept {
        used_ = starts_[starts_.size() - n];
        starts_.resize(starts_.size() - n);
    }
    // Removes every entry.
    void clear() noexcept {
        used_ = 0;
        starts_.clear();
    }

private:
    // Starts a new top entry of n bytes and returns where to write them.
    [[gnu::always_inline]] char* append(std::size_t n) {
        if (used_ + n + kSlack > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, used_ + n + kSlack + 256);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), used_);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        starts_.push_back(used_);
        char* out = bytes_.get() + used_;
        used_ += n;
        return out;
    }

    static constexpr std::size_t kSlack = 16;
    std::unique_ptr<char[]> bytes_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> starts_;
};

class OSTREL {
public:
    // The converter reports through messages and shows progress on progress, which it owns.
    OSTREL(std::unique_ptr<ProgressSink> progress, MessageSink& messages);
    ~OSTREL();
    OSTREL(const OSTREL&) = delete;
    OSTREL& operator=(const OSTREL&) = delete;

    // Clears view and fills it from the file at path. Returns false, after telling the user,
    // when the file cannot be opened (the table is then empty) or a read fails part way (the
    // table keeps what was read).
    bool LoadFile(ResultTable& view, const std::string& path);
    // Marks every column of view to be fitted to its header and contents.
    void AutoFitColumns(ResultTable& view);
    // Saves view at path. Returns false with the reason when the file could not be written.
    bool SaveTable(ResultTable& view, const std::string& path, std::string& reason);
    // Has the spreadsheet server ("Excel.Application") build and save view as a workbook at
    // path. Returns false, after telling the user, when the server cannot be started, the table
    // does not fit a sheet, or the server cannot save; automation errors on the way propagate.
    bool SaveViaExcel(ResultTable& view, const std::string& path);
    // Writes view at path as tab-separated text with CR LF line ends. The file is replaced
    // only once it has been written completely; returns false with the reason otherwise.
    bool WriteTabText(ResultTable& view, const std::string& path, std::string& reason);

    // Scans to the next tag and pushes its tag text; false at the end of the file.
    bool ReadTag();
    // The text from the reading position up to the next '<', less tabs and line feeds. The
    // view stays valid until the next scan.
    std::string_view ReadText();
    // Removes the top two entries of the tag stack if they are a tag and its closing tag.
    bool PopMatchedPair();
    // Stores value in the current row, in the column named after tag ('<name>' -> "name").
    void AddValue(ResultTable& view, std::string_view tag, std::string_view value);

    TextInput InFile;                            // the file being loaded
    nendaro::TagStack TagStack;                  // tags met and not yet matched
    std::int64_t Cursor = 0;                     // file offset where the next scan starts
    bool NewRowPending = false;                  // a record has closed: next value opens a row
    std::int64_t CurrentRow = 1;                 // 1-based row receiving values
    std::unique_ptr<ProgressSink> ProgressForm;  // progress of long operations

private:
    bool readTag();
    std::string_view readText();
    bool popMatchedPair();
    void seekToCursor();
    char readSplitName();
    void storeText(ResultTable& view, std::string_view text);

    MessageSink& messages_;
    int lastColumn_ = -1;  // column of the last stored value
    std::string tag_;      // ReadTag's buffer for names split across blocks, reused
    std::string text_;     // ReadText's result buffer, reused
};

// The message shown when a save could not be written.
std::string saveFailedMessage(const std::string& path, const std::string& reason);

}  // namespace nendaro
