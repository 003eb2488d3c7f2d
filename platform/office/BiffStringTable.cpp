#include "platform/office/BiffStringTable.h"

#include <cerrno>
#include <cstring>

#include "platform/office/BiffRecords.h"
#include "platform/office/CompoundFile.h"
#include "platform/office/OfficeError.h"
#include "platform/office/TemporaryFile.h"

namespace nendaro::office::biff {
namespace {

// The strings' file is read back in pieces of this size, and the records written so.
constexpr std::size_t kReadSize = std::size_t{1} << 18;

}  // namespace

// --- Records -----------------------------------------------------------------------------

void StringTableSplitter::start(std::uint64_t references, std::uint32_t strings) {
    if (!output_) return;
    put32(record_, references);
    put32(record_, strings);
}

void StringTableSplitter::prepare(std::string_view raw) {
    const std::uint16_t cch = get16(raw.data());
    const bool wide = raw[2] & 1;
    std::uint32_t first = cch == 0 ? 0 : wide ? 2 : 1;
    if (wide && cch > 1 && isHigh(get16(raw.data() + 3)) && isLow(get16(raw.data() + 5))) first = 4;
    if (fill_ + 3 + first > kMaxRecordData) newRecord();
}

void StringTableSplitter::place(std::string_view raw) {
    const std::uint16_t cch = get16(raw.data());
    const bool wide = raw[2] & 1;
    const std::uint32_t size = wide ? 2 : 1;
    data(raw.substr(0, 3));
    const char* chars = raw.data() + 3;
    std::uint32_t done = 0;
    while (done < cch) {
        std::uint32_t n = std::min<std::uint32_t>(cch - done, (kMaxRecordData - fill_) / size);
        if (wide && n > 0 && done + n < cch && isHigh(get16(chars + 2 * (done + n - 1))) &&
            isLow(get16(chars + 2 * (done + n))))
            --n;
        data(std::string_view(chars + size * done, size * n));
        done += n;
        if (done < cch) {
            newRecord();
            const char flags = wide ? 1 : 0;
            data(std::string_view(&flags, 1));
        }
    }
}

std::uint64_t StringTableSplitter::finish() {
    if (output_) emit();
    return offset_;
}

void StringTableSplitter::data(std::string_view bytes) {
    fill_ += static_cast<std::uint32_t>(bytes.size());
    offset_ += bytes.size();
    if (output_) record_.append(bytes);
}

void StringTableSplitter::newRecord() {
    if (output_) emit();
    id_ = kContinue;
    fill_ = 0;
    offset_ += 4;
}

void StringTableSplitter::emit() {
    std::string header;
    put16(header, id_);
    put16(header, static_cast<unsigned>(record_.size()));
    output_(header);
    output_(record_);
    record_.clear();
}

void StringTableLayout::add(std::string_view raw) {
    splitter_.prepare(raw);
    if (count_++ % bucketSize_ == 0)
        buckets_.push_back(SstBucket{splitter_.offset(), splitter_.inRecord()});
    if (buckets_.size() > kMaxBuckets && bucketSize_ < kMaxBucketSize) {
        for (std::size_t i = 0; 2 * i < buckets_.size(); ++i) buckets_[i] = buckets_[2 * i];
        buckets_.resize((buckets_.size() + 1) / 2);
        bucketSize_ *= 2;
    }
    splitter_.place(raw);
}

// --- The strings met -----------------------------------------------------------------------

// A string of the table (at most 7 + 65534 bytes) always fits the file's buffer whole.
StringTable::StringTable()
    : file_(std::make_unique<TemporaryFile>(std::size_t{1} << 17, ".nendaro-xls-")) {
    rebuildIndex(std::size_t{1} << 12);
}

StringTable::~StringTable() = default;

std::uint32_t StringTable::add(std::u16string_view text) {
    ++references_;
    // [index][cch][flags][characters]: 8-bit characters when all fit; a lone surrogate becomes
    // U+FFFD, as the .xlsx writer makes it.
    std::string& raw = encoded_;
    raw.assign(4, '\0');
    put16(raw, static_cast<unsigned>(text.size()));
    bool wide = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c > 0xFF) wide = true;
        if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) ++i;
    }
    put8(raw, wide ? 1 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
            put16(raw, c);
            put16(raw, text[++i]);
            continue;
        }
        if (isHigh(c) || isLow(c)) c = 0xFFFD;
        wide ? put16(raw, c) : put8(raw, c);
    }

    const std::string_view key = std::string_view(raw).substr(4);
    const std::size_t hash = std::hash<std::string_view>{}(key);
    // Short texts met lately are found without the index: repeated values are mostly short.
    RecentString& recent = recent_[(hash >> 20) % recent_.size()];
    if (recent.length == key.size() && std::memcmp(recent.bytes, key.data(), key.size()) == 0)
        return recent.index;
    const auto remember = [&](std::uint32_t index) {
        if (key.size() > sizeof recent.bytes) return index;
        recent.index = index;
        recent.length = static_cast<std::uint16_t>(key.size());
        std::memcpy(recent.bytes, key.data(), key.size());
        return index;
    };
    const std::uint16_t tag = static_cast<std::uint16_t>(hash >> 48) | 1;  // 0: empty slot
    const std::size_t mask = slotTag_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slotTag_[slot] != 0; slot = (slot + 1) & mask) {
        if (slotTag_[slot] != tag) continue;
        // The same tag: most likely the same text, which the file tells. Its length and flags
        // first, so that no more is read than the stored string holds.
        std::string& stored = readBack_;
        stored.resize(raw.size());
        const std::uint64_t at = slotAt_[slot];
        file_->readBack(at, 7, stored.data());
        if (std::memcmp(stored.data() + 4, key.data(), 3) != 0) continue;
        file_->readBack(at + 7, raw.size() - 7, stored.data() + 7);
        if (std::memcmp(stored.data() + 7, key.data() + 3, key.size() - 3) == 0)
            return remember(get32(stored.data()));
    }

    const std::uint64_t at = file_->size();
    if (at + raw.size() > kMaxStream)
        throw OfficeError("the texts of the sheet are more than an Excel 97 workbook can hold",
                          EFBIG);
    const std::uint32_t index = count_++;
    patch32(raw, 0, index);
    file_->append(raw);
    slotAt_[slot] = static_cast<std::uint32_t>(at);
    slotTag_[slot] = tag;
    layout_.add(key);
    // At most 3/4 full, so that probing stays short.
    if (std::size_t{count_} * 4 > slotAt_.size() * 3) rebuildIndex(slotAt_.size() * 2);
    return remember(index);
}

void StringTable::rebuildIndex(std::size_t slots) {
    // Made anew from the file, which holds every string: the index keeps no hashes, and the
    // old one is gone before the new one grows.
    slotAt_ = std::vector<std::uint32_t>();
    slotTag_ = std::vector<std::uint16_t>();
    slotAt_.resize(slots);
    slotTag_.assign(slots, 0);
    if (count_ == 0) return;
    file_->flush();
    const std::size_t mask = slots - 1;
    forEachStoredString([&](std::string_view raw, std::uint64_t at) {
        const std::size_t hash = std::hash<std::string_view>{}(raw);
        std::size_t slot = hash & mask;
        while (slotTag_[slot] != 0) slot = (slot + 1) & mask;
        slotAt_[slot] = static_cast<std::uint32_t>(at);
        slotTag_[slot] = static_cast<std::uint16_t>(hash >> 48) | 1;
    });
}

template <typename Visit>
void StringTable::forEachStoredString(Visit&& visit) {
    std::string buffer(kReadSize, '\0');
    std::size_t have = 0, at = 0;
    std::uint64_t bufferAt = 0;  // file offset of buffer[0]
    const std::uint64_t end = file_->size();
    const auto sizeAt = [&](std::size_t i) {
        return 7 + std::size_t{get16(buffer.data() + i + 4)} * ((buffer[i + 6] & 1) ? 2 : 1);
    };
    while (bufferAt + at < end) {
        if (have - at < 7 || have - at < sizeAt(at)) {
            // Too little for the next string: keep what there is of it, and read on.
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            bufferAt += at;
            have -= at;
            at = 0;
            throwIfCancelled();
            have += file_->read(bufferAt + have, buffer.data() + have, buffer.size() - have);
            continue;
        }
        const std::size_t size = sizeAt(at);
        visit(std::string_view(buffer.data() + at + 4, size - 4), bufferAt + at);
        at += size;
    }
}

void StringTable::endAdding() {
    // Repeats are no longer looked for: the index goes before the file is written.
    slotAt_ = std::vector<std::uint32_t>();
    slotTag_ = std::vector<std::uint16_t>();
    recent_ = {};
    file_->flush();
}

std::uint64_t StringTable::size() const noexcept {
    return layout_.recordsSize() + 4 + 2 + 8 * layout_.buckets().size();
}

void StringTable::write(CompoundFile& file, std::uint64_t tableAt) {
    // The strings, read back in order, split into records as the layout foresaw.
    std::string pending;
    StringTableSplitter splitter([&](std::string_view bytes) {
        pending.append(bytes);
        if (pending.size() >= kReadSize) {
            file.write(pending);
            pending.clear();
        }
    });
    splitter.start(references_, count_);
    std::vector<SstBucket> buckets;
    const std::uint32_t bucketSize = layout_.bucketSize();
    std::uint32_t index = 0;
    forEachStoredString([&](std::string_view raw, std::uint64_t) {
        splitter.prepare(raw);
        if (index++ % bucketSize == 0)
            buckets.push_back(SstBucket{splitter.offset(), splitter.inRecord()});
        splitter.place(raw);
    });
    const std::uint64_t size = splitter.finish();
    file.write(pending);
    if (size != layout_.recordsSize() || index != count_ ||
        buckets.size() != layout_.buckets().size())
        inconsistent("the string table came out other than foreseen");

    // EXTSST: the buckets' size and, for each, where its first string is in the stream and in
    // its record.
    std::string out;
    Records r(out);
    r.begin(kExtSst).u16(bucketSize);
    for (const SstBucket& b : buckets) r.u32(tableAt + b.offset).u16(b.inRecord).u16(0);
    r.end();
    file.write(out);
}

}  // namespace nendaro::office::biff
