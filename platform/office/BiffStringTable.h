#pragma once
// The shared string table of an Excel 97 workbook (SST): each distinct text of the cells
// once, stored with 8-bit characters when all of them fit, and its EXTSST index of buckets.
//
// The strings go to an unnamed temporary file as they are met, so the table's memory is a
// small index of the strings (to find repeats) whatever the size of the sheet; where each
// string will stand in the records is tracked as it is added, so that the table's size and
// its buckets are known before any of it is written.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/office/BiffRecords.h"

namespace nendaro::office {
class CompoundFile;
class TemporaryFile;
}  // namespace nendaro::office

namespace nendaro::office::biff {

// The string table split into records: an SST record, then CONTINUE records of at most
// kMaxRecordData bytes each. A string's length and flags stay in one record with its first
// character (with both halves of a surrogate pair there), and no surrogate pair is split, so
// that a reader decoding each record's part on its own sees whole characters; the part of a
// string in a CONTINUE record begins with its flags byte again. Without an output it only
// tracks where everything goes.
class StringTableSplitter {
public:
    using Output = std::function<void(std::string_view bytes)>;

    explicit StringTableSplitter(Output output = {}) : output_(std::move(output)) {}

    // Starts the SST record with its counts (kept only with an output).
    void start(std::uint64_t references, std::uint32_t strings);
    // Moves to a new record unless the start of the string raw, [cch][flags][characters],
    // fits in this one. Then offset() and inRecord() tell where it starts.
    void prepare(std::string_view raw);
    // Where the next byte goes: from the start of the SST record, and from the start of the
    // record holding it, header included.
    std::uint64_t offset() const noexcept { return offset_; }
    std::uint16_t inRecord() const noexcept { return static_cast<std::uint16_t>(4 + fill_); }
    // Places a prepared string.
    void place(std::string_view raw);
    // Ends the last record; the size of all the records.
    std::uint64_t finish();

private:
    void data(std::string_view bytes);
    void newRecord();
    void emit();

    Output output_;
    std::string record_;
    std::uint16_t id_ = kSst;
    std::uint32_t fill_ = 8;     // the SST record starts with its two counts
    std::uint64_t offset_ = 12;  // its header and counts
};

// One bucket of the EXTSST index: where its first string starts.
struct SstBucket {
    std::uint64_t offset;    // from the start of the SST record
    std::uint16_t inRecord;  // from the start of the record holding it, header included
    friend bool operator==(const SstBucket&, const SstBucket&) = default;
};

// Where the strings go in the records, and the EXTSST buckets: every bucketSize()-th string
// starts one, and there are at most kMaxBuckets; past that, every other bucket goes and the
// buckets are twice as large, up to kMaxBucketSize, the largest power of two that EXTSST's
// 16-bit field holds. Beyond 128 buckets of that size (4,194,304 strings) the buckets grow in
// number instead, at most 512 for a full sheet.
class StringTableLayout {
public:
    static constexpr std::size_t kMaxBuckets = 128;
    static constexpr std::uint32_t kMaxBucketSize = 32768;

    // Places the next string, [cch][flags][characters].
    void add(std::string_view raw);
    // The size of the SST and CONTINUE records.
    std::uint64_t recordsSize() const noexcept { return splitter_.offset(); }
    const std::vector<SstBucket>& buckets() const noexcept { return buckets_; }
    std::uint32_t bucketSize() const noexcept { return bucketSize_; }

private:
    StringTableSplitter splitter_;
    std::vector<SstBucket> buckets_;
    std::uint32_t bucketSize_ = 8;
    std::uint32_t count_ = 0;
};

class StringTable {
public:
    // Throws OfficeError when its temporary file cannot be made.
    StringTable();
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The index of text in the table, added when new; a lone surrogate is stored as U+FFFD.
    // Throws OfficeError when the table's file fails, or the table would outgrow the stream.
    std::uint32_t add(std::u16string_view text);
    // No more strings come: the index of repeats goes, and the strings are written out.
    void endAdding();
    // The size of the table's records, the EXTSST record included.
    std::uint64_t size() const noexcept;
    // Writes the records into file, the table starting at offset tableAt of the stream.
    // Throws OfficeError when the strings cannot be read back.
    void write(CompoundFile& file, std::uint64_t tableAt);

    std::uint32_t count() const noexcept { return count_; }

private:
    // A short text met lately, [cch][flags][chars], and its index in the string table.
    struct RecentString {
        std::uint32_t index = 0;
        std::uint16_t length = UINT16_MAX;  // none
        char bytes[58];
    };

    void rebuildIndex(std::size_t slots);
    // Reads the strings back from their file in order, calling visit(raw, offset) with each
    // string's bytes ([cch][flags][chars]) and the file offset of its entry.
    template <typename Visit>
    void forEachStoredString(Visit&& visit);

    // The strings in a temporary file, each as [index][cch][flags][chars], and an
    // open-addressing index of them by hash (the file offset, and 16 more bits of the hash,
    // never 0, to skip most mismatches without reading the file; 0 marks a free slot).
    std::unique_ptr<TemporaryFile> file_;
    std::vector<std::uint32_t> slotAt_;
    std::vector<std::uint16_t> slotTag_;
    std::vector<RecentString> recent_ = std::vector<RecentString>(4096);
    std::string readBack_;  // scratch
    std::string encoded_;   // scratch
    std::uint32_t count_ = 0;
    std::uint64_t references_ = 0;
    StringTableLayout layout_;
};

}  // namespace nendaro::office::biff
