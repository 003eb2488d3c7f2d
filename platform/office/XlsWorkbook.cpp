#include "XlsWorkbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

#include "CompoundFile.h"
#include "FileCalls.h"
#include "OfficeError.h"
#include "ReplacingFile.h"
#include "Text.h"

namespace nendaro::office {
namespace {

// Record numbers (BIFF8).
enum : std::uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kInterfaceHdr = 0x00E1,
    kMms = 0x00C1,
    kInterfaceEnd = 0x00E2,
    kWriteAccess = 0x005C,
    kCodePage = 0x0042,
    kDsf = 0x0161,
    kTabId = 0x013D,
    kFnGroupCount = 0x009C,
    kWindowProtect = 0x0019,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kProt4Rev = 0x01AF,
    kProt4RevPass = 0x01BC,
    kWindow1 = 0x003D,
    kBackup = 0x0040,
    kHideObj = 0x008D,
    kDateMode = 0x0022,
    kPrecision = 0x000E,
    kRefreshAll = 0x01B7,
    kBookBool = 0x00DA,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kUsesElfs = 0x0160,
    kBoundSheet = 0x0085,
    kCountry = 0x008C,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kIndex = 0x020B,
    kDefaultRowHeightRecord = 0x0225,
    kWsBool = 0x0081,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kDimensions = 0x0200,
    kRow = 0x0208,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kBlank = 0x0201,
    kMulBlank = 0x00BE,
    kDbCell = 0x00D7,
    kWindow2 = 0x023E,
};

// Longest record data; longer data continues in CONTINUE records.
constexpr std::uint32_t kMaxRecordData = 8224;
// Cell formats (XF records) 0-14 are styles, 15 is the default cell format, ours follow.
constexpr std::uint16_t kDefaultCellFormat = 15;
constexpr std::uint16_t kFirstCellFormat = 16;
// The most cell formats a workbook holds.
constexpr std::size_t kMaxCellFormats = 4050;
// Number formats: built in, and the first of a workbook's own.
constexpr std::uint16_t kGeneralFormat = 0;
constexpr std::uint16_t kTextFormat = 49;  // "@"
constexpr std::uint16_t kFirstOwnFormat = 164;
// Rows of a cell-table block.
constexpr std::size_t kBlockRows = 32;
// Default row height (Arial 10), in twips.
constexpr std::uint16_t kDefaultRowHeight = 255;
// Colour indexes: palette entry n (1-56) is index n + 7; the system's window text and
// window background colours.
constexpr int kPaletteOffset = 7;
constexpr std::uint16_t kSystemText = 64;
constexpr std::uint16_t kSystemBackground = 65;
// Temporary files are read back in pieces of this size.
constexpr std::size_t kReadSize = std::size_t{1} << 18;
// A workbook file's positions are 32-bit.
constexpr std::uint64_t kMaxStream = 0xFFFFFFFF;
// The class of an Excel 97 workbook, as the root of its compound document names it.
constexpr std::string_view kWorkbookClass(
    "\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

bool isHigh(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// Little-endian values appended to a byte string.
void put8(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v));
}
void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void patch32(std::string& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
std::uint16_t get16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8));
}

// Records built one after another into a byte string.
class Records {
public:
    explicit Records(std::string& out) : out_(out) {}
    // Starts a record; its length is filled in by end().
    Records& begin(std::uint16_t id) {
        start_ = out_.size();
        put16(out_, id);
        put16(out_, 0);
        return *this;
    }
    void end() {
        const std::size_t length = out_.size() - start_ - 4;
        out_[start_ + 2] = static_cast<char>(length);
        out_[start_ + 3] = static_cast<char>(length >> 8);
    }
    // A record of 16-bit values.
    void simple(std::uint16_t id, std::initializer_list<unsigned> values) {
        begin(id);
        for (const unsigned v : values) put16(out_, v);
        end();
    }
    Records& u8(unsigned v) {
        put8(out_, v);
        return *this;
    }
    Records& u16(unsigned v) {
        put16(out_, v);
        return *this;
    }
    Records& u32(std::uint64_t v) {
        put32(out_, v);
        return *this;
    }
    // An IEEE 754 double, little-endian.
    Records& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        put32(out_, bits & 0xFFFFFFFF);
        put32(out_, bits >> 32);
        return *this;
    }
    // A string with its length in lengthBytes (1 or 2) and its flags byte: 8-bit characters
    // when every one fits, else UTF-16.
    Records& text(std::u16string_view s, int lengthBytes) {
        if (lengthBytes == 1)
            put8(out_, static_cast<unsigned>(s.size()));
        else
            put16(out_, static_cast<unsigned>(s.size()));
        const bool wide = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
        put8(out_, wide ? 1 : 0);
        for (const char16_t c : s) wide ? put16(out_, c) : put8(out_, c);
        return *this;
    }
    std::size_t size() const { return out_.size(); }

private:
    std::string& out_;
    std::size_t start_ = 0;
};

// Excel's fill pattern (BIFF fls) for an automation pattern constant; solid for the rest.
unsigned fillPattern(int pattern) {
    switch (pattern) {
        case -4125:
            return 2;  // xlPatternGray50
        case -4126:
            return 3;  // xlPatternGray75
        case -4124:
            return 4;  // xlPatternGray25
        case -4128:
            return 5;  // xlPatternHorizontal
        case -4166:
            return 6;  // xlPatternVertical
        case -4121:
            return 7;  // xlPatternDown
        case -4162:
            return 8;  // xlPatternUp
        default:
            return pattern >= 9 && pattern <= 18 ? static_cast<unsigned>(pattern) : 1;
    }
}

// A colour index for an automation colour (a palette index, or automatic).
unsigned colourIndex(int color, unsigned automatic) {
    return paletteColor(color) ? static_cast<unsigned>(color + kPaletteOffset) : automatic;
}

// A column width in 1/256 of a character as Excel stores it: the width of n characters of 7
// pixels plus 5 pixels of margin.
unsigned storedColumnWidth(double characters) {
    return static_cast<unsigned>(std::floor(256 * (7 * characters + 5) / 7));
}

}  // namespace

// --- The string table in records -------------------------------------------------------

// The string table split into records: an SST record, then CONTINUE records of at most
// kMaxRecordData bytes each. A string's length and flags stay in one record with its first
// character (with both halves of a surrogate pair there), and no surrogate pair is split, so
// that a reader decoding each record's part on its own sees whole characters; the part of a
// string in a CONTINUE record begins with its flags byte again. Without an output it only
// tracks where everything goes, which is how the workbook knows the table's size and its
// EXTSST buckets before writing any of it.
class XlsWorkbook::StringTableSplitter {
public:
    using Output = std::function<void(std::string_view bytes)>;

    explicit StringTableSplitter(Output output = {}) : output_(std::move(output)) {}

    // Starts the SST record with its counts (kept only with an output).
    void start(std::uint64_t references, std::uint32_t strings) {
        if (!output_) return;
        put32(record_, references);
        put32(record_, strings);
    }
    // Moves to a new record unless the start of the string raw, [cch][flags][characters],
    // fits in this one. Then offset() and inRecord() tell where it starts.
    void prepare(std::string_view raw) {
        const std::uint16_t cch = get16(raw.data());
        const bool wide = raw[2] & 1;
        std::uint32_t first = cch == 0 ? 0 : wide ? 2 : 1;
        if (wide && cch > 1 && isHigh(get16(raw.data() + 3)) && isLow(get16(raw.data() + 5)))
            first = 4;
        if (fill_ + 3 + first > kMaxRecordData) newRecord();
    }
    // Where the next byte goes: from the start of the SST record, and from the start of the
    // record holding it, header included.
    std::uint64_t offset() const noexcept { return offset_; }
    std::uint16_t inRecord() const noexcept { return static_cast<std::uint16_t>(4 + fill_); }
    // Places a prepared string.
    void place(std::string_view raw) {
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
    // Ends the last record; the size of all the records.
    std::uint64_t finish() {
        if (output_) emit();
        return offset_;
    }

private:
    void data(std::string_view bytes) {
        fill_ += static_cast<std::uint32_t>(bytes.size());
        offset_ += bytes.size();
        if (output_) record_.append(bytes);
    }
    void newRecord() {
        if (output_) emit();
        id_ = kContinue;
        fill_ = 0;
        offset_ += 4;
    }
    void emit() {
        std::string header;
        put16(header, id_);
        put16(header, static_cast<unsigned>(record_.size()));
        output_(header);
        output_(record_);
        record_.clear();
    }

    Output output_;
    std::string record_;
    std::uint16_t id_ = kSst;
    std::uint32_t fill_ = 8;     // the SST record starts with its two counts
    std::uint64_t offset_ = 12;  // its header and counts
};

// --- Temporary files ------------------------------------------------------------------------

// A file of our own with no name, in the temporary folder, written through the file-call seam
// and read back directly. A failed write is remembered, not thrown: the workbook tells it when
// it is saved.
class XlsWorkbook::TempFile {
public:
    explicit TempFile(std::size_t bufferSize) : capacity_(bufferSize) {
        const char* dir = std::getenv("TMPDIR");
        folder_ = dir && *dir ? dir : "/tmp";
        fd_ = openUnnamedTemporary(folder_, ".nendaro-xls-");
        if (fd_ < 0) {
            const int error = errno;
            throw OfficeError(
                "cannot make a temporary file in " + folder_ + ": " + std::strerror(error), error);
        }
        buffer_.reserve(capacity_);
    }
    ~TempFile() {
        if (fd_ >= 0) fileCalls().close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Appends bytes; a piece no larger than the buffer stays whole in the buffer or the file.
    void append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > capacity_) {
            flush();
            if (bytes.size() > capacity_) return writeAll(bytes);
        }
        buffer_.append(bytes);
    }
    void flush() {
        writeAll(buffer_);
        buffer_.clear();
    }
    std::uint64_t size() const noexcept { return written_ + buffer_.size(); }
    // errno of the first failed write, or 0.
    int error() const noexcept { return error_; }
    const std::string& folder() const noexcept { return folder_; }

    // Copies the n bytes at offset at, appended as one piece, to out; false with errno set
    // when they cannot be read. Read with pread rather than mapped: a mapping's pages would
    // count as the program's memory, and the kernel maps their neighbours along with them.
    bool readBack(std::uint64_t at, std::size_t n, char* out) {
        if (at >= written_) {
            std::memcpy(out, buffer_.data() + (at - written_), n);
            return true;
        }
        while (n > 0) {
            const ssize_t got = read(at, out, n);
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            at += static_cast<std::uint64_t>(got);
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // Reads up to n bytes at offset at; the count read, or -1 with errno set.
    ssize_t read(std::uint64_t at, char* out, std::size_t n) {
        for (;;) {
            const ssize_t done = ::pread(fd_, out, n, static_cast<off_t>(at));
            if (done >= 0 || errno != EINTR) return done;
        }
    }

private:
    void writeAll(std::string_view bytes) {
        if (error_ == 0) written_ += writeFully(fd_, bytes, error_);
    }

    std::string folder_;
    int fd_ = -1;
    std::size_t capacity_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// --- Taking values ----------------------------------------------------------------------

XlsWorkbook::XlsWorkbook(const SheetModel& layout) : layout_(layout) {
    // A string of the table (at most 7 + 65534 bytes) always fits the buffer whole.
    strings_ = std::make_unique<TempFile>(std::size_t{1} << 17);
    cells_ = std::make_unique<TempFile>(std::size_t{1} << 16);
    tableLayout_ = std::make_unique<StringTableSplitter>();
    rebuildIndex(std::size_t{1} << 12);
}

XlsWorkbook::~XlsWorkbook() = default;

void XlsWorkbook::fail(const std::string& what, int error) {
    if (error_.empty()) {
        error_ = what;
        errorCode_ = error;
    }
}

void XlsWorkbook::setUtf8Value(std::uint32_t row, std::uint32_t column, std::string_view text) {
    setValue(row, column, text::toUtf16(text));
}

void XlsWorkbook::setValue(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    if (text.size() > kCellTextLimit)
        throw OfficeError("more than " + std::to_string(kCellTextLimit) + " characters in a cell",
                          E2BIG);
    if (Pending* cell = cellToSet(row, column, text.empty())) cell->text.assign(text);
}

void XlsWorkbook::setNumber(std::uint32_t row, std::uint32_t column, double value) {
    cellToSet(row, column, false)->setNumber(value);
}

const XlsWorkbook::Pending* XlsWorkbook::pendingCell(std::uint32_t row,
                                                     std::uint32_t column) const {
    return row != row_ || saved_ ? nullptr : pending_.find(column);
}

bool XlsWorkbook::setCellNumberFormat(std::uint32_t row, std::uint32_t column,
                                      std::u16string_view code) {
    Pending* cell = const_cast<Pending*>(pendingCell(row, column));
    if (cell) codes_.give(*cell, code);
    return cell != nullptr;
}

std::optional<double> XlsWorkbook::pendingNumber(std::uint32_t row, std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    return cell ? cell->numberIfAny() : std::nullopt;
}

std::optional<std::u16string> XlsWorkbook::pendingNumberFormat(std::uint32_t row,
                                                               std::uint32_t column) const {
    const Pending* cell = pendingCell(row, column);
    return cell ? codes_.codeOf(cell->code) : std::nullopt;
}

XlsWorkbook::Pending* XlsWorkbook::cellToSet(std::uint32_t row, std::uint32_t column, bool clear) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    if (row < row_)
        throw OfficeError("row " + std::to_string(row + 1) + " has already been written", EINVAL);
    if (row >= layout_.rows() || column >= layout_.columns())
        throw OfficeError("no such cell", EINVAL);
    if (row > row_) {
        passRow();
        row_ = row;
    }
    return pending_.set(column, clear);
}

std::optional<std::u16string> XlsWorkbook::pendingValue(std::uint32_t row,
                                                        std::uint32_t column) const {
    if (row < row_ || saved_) return std::nullopt;
    if (row > row_) return std::u16string();
    const Pending* cell = pending_.find(column);
    return cell ? cell->text : std::u16string();
}

// --- The string table ---------------------------------------------------------------------

std::uint32_t XlsWorkbook::addString(std::u16string_view text) {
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
    if (!error_.empty()) return 0;  // the save will fail; nothing more is kept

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
        bool read = strings_->readBack(at, 7, stored.data());
        if (read && std::memcmp(stored.data() + 4, key.data(), 3) != 0) continue;
        read = read && strings_->readBack(at + 7, raw.size() - 7, stored.data() + 7);
        if (!read) {
            const int error = errno;
            fail("cannot read back a temporary file in " + strings_->folder() + ": " +
                     std::strerror(error),
                 error);
            return 0;
        }
        if (std::memcmp(stored.data() + 7, key.data() + 3, key.size() - 3) == 0)
            return remember(get32(stored.data()));
    }

    const std::uint64_t at = strings_->size();
    if (at + raw.size() > kMaxStream) {
        fail("the texts of the sheet are more than an Excel 97 workbook can hold", EFBIG);
        return 0;
    }
    const std::uint32_t index = stringCount_++;
    patch32(raw, 0, index);
    strings_->append(raw);
    if (strings_->error()) {
        fail("cannot write a temporary file in " + strings_->folder() + ": " +
                 std::strerror(strings_->error()),
             strings_->error());
        return 0;
    }
    slotAt_[slot] = static_cast<std::uint32_t>(at);
    slotTag_[slot] = tag;
    placeString(key);
    // At most 3/4 full, so that probing stays short.
    if (std::size_t{stringCount_} * 4 > slotAt_.size() * 3) rebuildIndex(slotAt_.size() * 2);
    return remember(index);
}

void XlsWorkbook::placeString(std::string_view raw) {
    // Every bucketSize_-th string starts a bucket of the EXTSST index, which has at most 128:
    // past that, every other bucket goes and the buckets are twice as large.
    tableLayout_->prepare(raw);
    if ((stringCount_ - 1) % bucketSize_ == 0)
        buckets_.push_back(Bucket{tableLayout_->offset(), tableLayout_->inRecord()});
    if (buckets_.size() > 128) {
        for (std::size_t i = 0; 2 * i < buckets_.size(); ++i) buckets_[i] = buckets_[2 * i];
        buckets_.resize((buckets_.size() + 1) / 2);
        bucketSize_ *= 2;
    }
    tableLayout_->place(raw);
}

void XlsWorkbook::rebuildIndex(std::size_t slots) {
    // Made anew from the file, which holds every string: the index keeps no hashes, and the
    // old one is gone before the new one grows.
    slotAt_ = std::vector<std::uint32_t>();
    slotTag_ = std::vector<std::uint16_t>();
    slotAt_.resize(slots);
    slotTag_.assign(slots, 0);
    if (stringCount_ == 0) return;
    strings_->flush();
    const std::size_t mask = slots - 1;
    const std::optional<OfficeError> error =
        forEachStoredString([&](std::string_view raw, std::uint64_t at) {
            const std::size_t hash = std::hash<std::string_view>{}(raw);
            std::size_t slot = hash & mask;
            while (slotTag_[slot] != 0) slot = (slot + 1) & mask;
            slotAt_[slot] = static_cast<std::uint32_t>(at);
            slotTag_[slot] = static_cast<std::uint16_t>(hash >> 48) | 1;
        });
    if (error) fail(error->what(), error->code());
}

template <typename Visit>
std::optional<OfficeError> XlsWorkbook::forEachStoredString(Visit&& visit) {
    std::string buffer(kReadSize, '\0');
    std::size_t have = 0, at = 0;
    std::uint64_t bufferAt = 0;  // file offset of buffer[0]
    const std::uint64_t end = strings_->size();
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
            if (cancelRequested()) return OfficeError(Failure::ofErrno(ECANCELED));
            const ssize_t got =
                strings_->read(bufferAt + have, buffer.data() + have, buffer.size() - have);
            if (got <= 0) {
                const int error = got < 0 ? errno : EIO;
                return OfficeError("cannot read back a temporary file in " + strings_->folder() +
                                       ": " + std::strerror(error),
                                   error);
            }
            have += static_cast<std::size_t>(got);
            continue;
        }
        const std::size_t size = sizeAt(at);
        visit(std::string_view(buffer.data() + at + 4, size - 4), bufferAt + at);
        at += size;
    }
    return std::nullopt;
}

// --- Rows and the cell table ---------------------------------------------------------------

std::uint16_t XlsWorkbook::formatAt(std::uint32_t row, std::uint32_t column) {
    CellLook look = layout_.lookAt(row, column);
    return formatOf(FormatKey{std::move(look.fontName), look.fontSize, std::move(look.numberFormat),
                              look.fillColor, look.fillPattern, look.fillPatternColor});
}

std::uint16_t XlsWorkbook::withCode(std::uint16_t format, std::uint16_t code) {
    // A handful of pairs serve a whole sheet; the pair met last is tried first.
    if (lastCoded_ < coded_.size() && coded_[lastCoded_].format == format &&
        coded_[lastCoded_].code == code)
        return coded_[lastCoded_].id;
    for (std::size_t i = 0; i < coded_.size(); ++i) {
        if (coded_[i].format == format && coded_[i].code == code) {
            lastCoded_ = i;
            return coded_[i].id;
        }
    }
    FormatKey key =
        format == kDefaultCellFormat ? FormatKey{} : formatKeys_[format - kFirstCellFormat];
    std::get<2>(key) = codes_.code(code);
    const std::uint16_t id = formatOf(std::move(key));
    lastCoded_ = coded_.size();
    coded_.push_back(CodedFormat{format, code, id});
    return id;
}

std::uint16_t XlsWorkbook::formatOf(FormatKey key) {
    if (key == FormatKey{}) return kDefaultCellFormat;
    const auto [at, added] =
        formatIds_.emplace(key, static_cast<std::uint16_t>(kFirstCellFormat + formatKeys_.size()));
    if (added) {
        if (formatKeys_.size() + kFirstCellFormat >= kMaxCellFormats) {
            formatIds_.erase(at);
            fail("more cell formats than an Excel 97 workbook holds", E2BIG);
            return kDefaultCellFormat;
        }
        formatKeys_.push_back(std::move(key));
    }
    return at->second;
}

void XlsWorkbook::passRowsBefore(std::uint32_t row) {
    // Rows without values still get their height.
    const std::uint32_t end = std::min(row, layout_.rowHeightExtent());
    for (; nextLayoutRow_ < end; ++nextLayoutRow_)
        if (const std::optional<double> height = layout_.rowHeight(nextLayoutRow_))
            addRow(nextLayoutRow_, 0, 0, height, static_cast<std::uint32_t>(blockCells_.size()));
    nextLayoutRow_ = std::max(nextLayoutRow_, row);
}

void XlsWorkbook::passRow() {
    passRowsBefore(row_);
    if (nextLayoutRow_ > row_) return;  // passed on already
    nextLayoutRow_ = row_ + 1;
    const std::optional<double> height = layout_.rowHeight(row_);

    // The formatting changes that reach this row. When each spans the whole row, every cell
    // of it looks alike and one format serves them all, as it does for every data row. A
    // change that covers part of the row and not whole columns (the header's fill) also
    // gives the row's empty cells under it records of their own, so that they show it.
    const auto& changes = layout_.formatChanges();
    rowChanges_.clear();
    bool uniform = true;
    std::uint32_t blankFirst = UINT32_MAX, blankEnd = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CellRect& r = changes[i].range;
        if (row_ < r.firstRow || row_ > r.lastRow) continue;
        rowChanges_.push_back(i);
        if (r.firstColumn == 0 && r.lastColumn + 1 == layout_.columns()) continue;
        uniform = false;
        if (r.firstRow != 0 || r.lastRow + 1 < layout_.rows()) {
            blankFirst = std::min(blankFirst, r.firstColumn);
            blankEnd = std::max(blankEnd, r.lastColumn + 1);
        }
    }
    const std::uint32_t cellsAt = static_cast<std::uint32_t>(blockCells_.size());
    if (pending_.empty() && blankFirst == UINT32_MAX) {
        if (height) addRow(row_, 0, 0, height, cellsAt);
        return;
    }
    std::uint16_t rowFormat = kDefaultCellFormat;
    if (uniform) {
        if (!lastRowUniform_ || rowChanges_ != lastRowChanges_) {
            lastRowFormat_ = formatAt(row_, 0);
            lastRowChanges_ = rowChanges_;
            lastRowUniform_ = true;
        }
        rowFormat = lastRowFormat_;
    } else {
        lastRowUniform_ = false;
    }
    const std::span<Pending> values = pending_.cells();
    std::sort(values.begin(), values.end(),
              [](const Pending& a, const Pending& b) { return a.column < b.column; });

    // The cell records, left to right: a LABELSST for each text, a BLANK or MULBLANK for each
    // run of formatted empty cells.
    std::vector<std::uint16_t>& blanks = blankFormats_;
    std::uint32_t blanksFrom = 0;
    const auto endBlanks = [&] {
        if (blanks.empty()) return;
        Records r(blockCells_);
        if (blanks.size() == 1) {
            r.begin(kBlank).u16(row_).u16(blanksFrom).u16(blanks[0]).end();
        } else {
            r.begin(kMulBlank).u16(row_).u16(blanksFrom);
            for (const std::uint16_t xf : blanks) r.u16(xf);
            r.u16(blanksFrom + static_cast<std::uint32_t>(blanks.size()) - 1).end();
        }
        blanks.clear();
    };
    std::uint32_t rowFirst = UINT32_MAX, rowEnd = 0;
    std::size_t next = 0;  // the next value
    for (std::uint32_t column = 0;;) {
        const std::uint32_t value = next < values.size() ? values[next].column : UINT32_MAX;
        const std::uint32_t blank =
            std::max(column, blankFirst) < blankEnd ? std::max(column, blankFirst) : UINT32_MAX;
        const std::uint32_t c = std::min(value, blank);
        if (c == UINT32_MAX) break;
        if (c != column || c == value) endBlanks();
        std::uint16_t xf = uniform ? rowFormat : formatAt(row_, c);
        if (c == value) {
            const Pending& cell = values[next++];
            if (cell.code) xf = withCode(xf, cell.code);
            if (cell.isNumber) {
                Records(blockCells_).begin(kNumber).u16(row_).u16(c).u16(xf).f64(cell.number).end();
            } else {
                const std::uint32_t string = addString(cell.text);
                Records(blockCells_).begin(kLabelSst).u16(row_).u16(c).u16(xf).u32(string).end();
            }
        } else {
            if (blanks.empty()) blanksFrom = c;
            blanks.push_back(xf);
        }
        rowFirst = std::min(rowFirst, c);
        rowEnd = c + 1;
        column = c + 1;
    }
    endBlanks();
    pending_.clear();
    addRow(row_, static_cast<std::uint16_t>(rowFirst), static_cast<std::uint16_t>(rowEnd), height,
           cellsAt);
}

void XlsWorkbook::addRow(std::uint32_t row, std::uint16_t firstColumn, std::uint16_t endColumn,
                         std::optional<double> height, std::uint32_t cellsAt) {
    // A height of 0 hides the row, which keeps the default height for when it is shown.
    std::uint16_t twips = kDefaultRowHeight;
    std::uint16_t flags = 0x0100;  // a bit that is always set
    if (height) {
        const long h = std::lround(*height * 20);
        if (h == 0)
            flags |= 0x0020;  // fDyZero
        else
            twips = static_cast<std::uint16_t>(std::clamp(h, 2L, 8192L));
        flags |= 0x0040;  // fUnsynced: the height is the user's
    }
    blockRows_.push_back(BlockRow{row, firstColumn, endColumn, twips, flags, cellsAt});
    if (!anyRow_) firstRow_ = row;
    anyRow_ = true;
    endRow_ = row + 1;
    if (endColumn > firstColumn) {
        firstCellRow_ = std::min(firstCellRow_, row);
        endCellRow_ = row + 1;
        firstCellColumn_ = std::min(firstCellColumn_, firstColumn);
        endCellColumn_ = std::max(endCellColumn_, endColumn);
        usedColumns_ = std::max<std::uint32_t>(usedColumns_, endColumn);
    }
    if (blockRows_.size() == kBlockRows) flushBlock();
}

void XlsWorkbook::flushBlock() {
    // A block: its ROW records, their cells, and a DBCELL record that finds them: the way
    // back to the first ROW record, then to each row's first cell, the first from the end of
    // the first ROW record and each later one from the previous row's.
    if (blockRows_.empty()) return;
    std::string& out = blockOut_;
    out.clear();
    Records r(out);
    for (const BlockRow& b : blockRows_) {
        r.begin(kRow).u16(b.row).u16(b.firstColumn).u16(b.endColumn).u16(b.height);
        r.u16(0).u16(0).u16(b.flags).u16(kDefaultCellFormat).end();
    }
    const std::size_t rowBytes = out.size();
    out += blockCells_;
    const std::size_t blockBytes = out.size();
    const std::uint64_t dbCellAt = cells_->size() + blockBytes;
    r.begin(kDbCell).u32(blockBytes);
    for (std::size_t i = 0; i < blockRows_.size(); ++i)
        r.u16(static_cast<unsigned>(i == 0 ? rowBytes - 20 + blockRows_[0].cellsAt
                                           : blockRows_[i].cellsAt - blockRows_[i - 1].cellsAt));
    r.end();
    cells_->append(out);
    if (cells_->error())
        fail("cannot write a temporary file in " + cells_->folder() + ": " +
                 std::strerror(cells_->error()),
             cells_->error());
    dbCells_.push_back(dbCellAt);
    blockRows_.clear();
    blockCells_.clear();
}

// --- Saving --------------------------------------------------------------------------------

std::string XlsWorkbook::globals() {
    // The fonts, number formats and cell formats that the formats met need, in the order of
    // their records: fonts 0-3 are the default ones (font 4 does not exist), ours from 5;
    // number formats of our own from 164.
    struct Font {
        std::u16string name;
        double size;
    };
    std::vector<Font> fonts;
    std::vector<std::u16string> codes;
    struct Xf {
        unsigned font, format;
        unsigned fill, fore, back;
    };
    std::vector<Xf> xfs;
    for (const FormatKey& key : formatKeys_) {
        const auto& [name, size, code, color, pattern, patternColor] = key;
        Xf xf{0, kGeneralFormat, 0, kSystemText, kSystemBackground};
        const Font font{name.empty() ? u"Arial" : name, size > 0 ? size : 10};
        if (font.name != u"Arial" || font.size != 10) {
            auto it = std::find_if(fonts.begin(), fonts.end(), [&](const Font& f) {
                return f.name == font.name && f.size == font.size;
            });
            if (it == fonts.end()) it = fonts.insert(fonts.end(), font);
            xf.font = 5 + static_cast<unsigned>(it - fonts.begin());
        }
        if (code == u"@") {
            xf.format = kTextFormat;
        } else if (!code.empty() && code != u"General") {
            auto it = std::find(codes.begin(), codes.end(), code);
            if (it == codes.end()) it = codes.insert(codes.end(), code);
            xf.format = kFirstOwnFormat + static_cast<unsigned>(it - codes.begin());
        }
        if (color) {
            // A solid fill shows its foreground colour; other patterns draw the pattern colour
            // over the cell's colour.
            xf.fill = fillPattern(pattern);
            if (xf.fill == 1) {
                xf.fore = colourIndex(color, kSystemText);
                xf.back = colourIndex(patternColor, kSystemText);
            } else {
                xf.fore = colourIndex(patternColor, kSystemText);
                xf.back = colourIndex(color, kSystemBackground);
            }
        }
        xfs.push_back(xf);
    }

    std::string out;
    Records r(out);
    r.begin(kBof).u16(0x0600).u16(0x0005).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).end();
    r.simple(kInterfaceHdr, {1200});
    r.simple(kMms, {0});
    r.begin(kInterfaceEnd).end();
    // The user who saved the file, blank-padded to 112 bytes.
    const std::size_t userAt = out.size() + 4;
    r.begin(kWriteAccess).text(u"Nendaro", 2);
    while (out.size() - userAt < 112) r.u8(' ');
    r.end();
    r.simple(kCodePage, {1200});  // UTF-16
    r.simple(kDsf, {0});
    r.simple(kTabId, {1});
    r.simple(kFnGroupCount, {14});
    r.simple(kWindowProtect, {0});
    r.simple(kProtect, {0});
    r.simple(kPassword, {0});
    r.simple(kProt4Rev, {0});
    r.simple(kProt4RevPass, {0});
    r.simple(kWindow1, {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 600});
    r.simple(kBackup, {0});
    r.simple(kHideObj, {0});
    r.simple(kDateMode, {0});
    r.simple(kPrecision, {1});
    r.simple(kRefreshAll, {0});
    r.simple(kBookBool, {0});

    const auto font = [&](std::u16string_view name, double size) {
        r.begin(kFont).u16(static_cast<unsigned>(std::lround(size * 20))).u16(0).u16(0x7FFF);
        r.u16(400).u16(0).u8(0).u8(0).u8(0).u8(0);
        // Excel's font names have at most 31 characters.
        r.text(name.substr(0, 31), 1).end();
    };
    for (int i = 0; i < 4; ++i) font(u"Arial", 10);
    for (const Font& f : fonts) font(f.name, f.size);

    // The currency formats Excel always lists (they depend on the locale), then ours.
    static const char16_t* const kCurrencyFormats[][2] = {
        {u"\x05", u"\"$\"#,##0_);\\(\"$\"#,##0\\)"},
        {u"\x06", u"\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
        {u"\x07", u"\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
        {u"\x08", u"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
        {u"\x2A", u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
        {u"\x29", u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
        {u"\x2C", u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
        {u"\x2B", u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    };
    for (const auto& [index, code] : kCurrencyFormats)
        r.begin(kFormat).u16(index[0]).text(code, 2).end();
    for (std::size_t i = 0; i < codes.size(); ++i)
        r.begin(kFormat).u16(kFirstOwnFormat + static_cast<unsigned>(i)).text(codes[i], 2).end();

    // Style formats: Normal, then the outline levels' (fonts 1 and 2 for the first two),
    // all of whose attributes but the font are the parent's; then the default cell format.
    const auto xf = [&](unsigned font, unsigned format, unsigned flags, unsigned used,
                        unsigned fill, unsigned fore, unsigned back) {
        r.begin(kXf).u16(font).u16(format).u16(flags).u8(0x20).u8(0).u8(0).u8(used);
        r.u32(0).u32(std::uint64_t{fill} << 26).u16(fore | (back << 7)).end();
    };
    xf(0, 0, 0xFFF5, 0x00, 0, kSystemText, kSystemBackground);
    for (unsigned i = 1; i < 15; ++i)
        xf(i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, 0xFFF5, 0xF4, 0, kSystemText, kSystemBackground);
    xf(0, 0, 0x0001, 0x00, 0, kSystemText, kSystemBackground);
    // Ours: locked like every cell, the Normal style's child; the used-attribute bits say
    // what differs from it.
    for (const Xf& x : xfs) {
        const unsigned used = (x.format ? 0x04 : 0) | (x.font ? 0x08 : 0) | (x.fill ? 0x40 : 0);
        xf(x.font, x.format, 0x0001, used, x.fill, x.fore, x.back);
    }
    r.begin(kStyle).u16(0x8000).u8(0).u8(0xFF).end();  // Normal, built in
    r.simple(kUsesElfs, {0});
    boundSheetAt_ = out.size() + 4;
    r.begin(kBoundSheet).u32(0).u8(0).u8(0).text(u"Sheet1", 1).end();
    r.simple(kCountry, {1, 1});
    return out;
}

void XlsWorkbook::collectColumns() {
    // Column widths and formats, a COLINFO for each run of alike columns: those in use and
    // those given a width. A width of 0 hides the column. Made before the globals, which must
    // hold the cell formats they name.
    const std::uint32_t columns = layout_.laidOutColumns(usedColumns_);
    const std::uint32_t lastRow = layout_.rows() - 1;
    for (std::uint32_t c = 0; c < columns;) {
        const std::optional<double> width = layout_.columnWidth(c);
        const std::uint16_t format = formatAt(lastRow, c);
        std::uint32_t end = c + 1;
        while (end < columns && layout_.columnWidth(end) == width &&
               formatAt(lastRow, end) == format)
            ++end;
        if (width || format != kDefaultCellFormat) {
            ColumnRun run{static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(end - 1), 2340,
                          format, 0};  // 2340: the default width, 8.43 characters
            if (width) {
                run.width = static_cast<std::uint16_t>(
                    *width > 0 ? std::min(storedColumnWidth(*width), 65535u) : 0);
                run.flags = *width > 0 ? 0x0002 : 0x0003;  // fUserSet, and fHidden for 0
            }
            columnRuns_.push_back(run);
        }
        c = end;
    }
}

std::string XlsWorkbook::sheetHead(std::uint64_t sheetAt) {
    std::string out;
    Records r(out);
    r.begin(kBof).u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).end();
    // INDEX: the rows with ROW records, where DEFCOLWIDTH is, and each block's DBCELL; the
    // positions are filled in once the head's size is known.
    r.begin(kIndex).u32(0).u32(anyRow_ ? firstRow_ : 0).u32(anyRow_ ? endRow_ : 0).u32(0);
    const std::size_t indexAt = out.size() - 4;
    for (std::size_t i = 0; i < dbCells_.size(); ++i) r.u32(0);
    r.end();
    r.simple(kDefaultRowHeightRecord, {0, kDefaultRowHeight});
    r.simple(kWsBool, {0x04C1});
    const std::size_t defColWidthAt = out.size();
    r.simple(kDefColWidth, {8});

    for (const ColumnRun& run : columnRuns_)
        r.begin(kColInfo)
            .u16(run.first)
            .u16(run.last)
            .u16(run.width)
            .u16(run.format)
            .u16(run.flags)
            .u16(0)
            .end();
    const bool cells = endCellRow_ > 0;
    r.begin(kDimensions).u32(cells ? firstCellRow_ : 0).u32(endCellRow_);
    r.u16(cells ? firstCellColumn_ : 0).u16(endCellColumn_).u16(0).end();

    const std::uint64_t cellsAt = sheetAt + out.size();
    patch32(out, indexAt, sheetAt + defColWidthAt);
    for (std::size_t i = 0; i < dbCells_.size(); ++i)
        patch32(out, indexAt + 4 + 4 * i, cellsAt + dbCells_[i]);
    return out;
}

void XlsWorkbook::writeStringTable(CompoundFile& file, std::uint64_t tableAt) {
    // The strings, read back in order, split into records as placeString() foresaw.
    std::string pending;
    StringTableSplitter splitter([&](std::string_view bytes) {
        pending.append(bytes);
        if (pending.size() >= kReadSize) {
            file.write(pending);
            pending.clear();
        }
    });
    splitter.start(references_, stringCount_);
    std::vector<Bucket> buckets;
    std::uint32_t index = 0;
    const std::optional<OfficeError> error =
        forEachStoredString([&](std::string_view raw, std::uint64_t) {
            splitter.prepare(raw);
            if (index++ % bucketSize_ == 0)
                buckets.push_back(Bucket{splitter.offset(), splitter.inRecord()});
            splitter.place(raw);
        });
    if (error) throw *error;
    const std::uint64_t size = splitter.finish();
    file.write(pending);
    if (size != tableLayout_->offset() || index != stringCount_ ||
        buckets.size() != buckets_.size())
        throw std::logic_error("the string table came out other than foreseen");

    // EXTSST: the buckets' size and, for each, where its first string is in the file and in
    // its record.
    std::string out;
    Records r(out);
    r.begin(kExtSst).u16(bucketSize_);
    for (const Bucket& b : buckets) r.u32(tableAt + b.offset).u16(b.inRecord).u16(0);
    r.end();
    r.begin(kEof).end();
    file.write(out);
}

void XlsWorkbook::copyCells(CompoundFile& file) {
    std::string buffer(kReadSize, '\0');
    for (std::uint64_t at = 0; at < cells_->size();) {
        throwIfCancelled();
        const ssize_t got = cells_->read(at, buffer.data(), buffer.size());
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            throw OfficeError("cannot read back a temporary file in " + cells_->folder() + ": " +
                                  std::strerror(error),
                              error);
        }
        file.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
    }
}

void XlsWorkbook::save(const std::string& path) {
    if (saved_) throw OfficeError("the workbook has been saved", EINVAL);
    saved_ = true;  // whatever happens next, it takes no more values
    throwIfCancelled();
    passRow();
    passRowsBefore(layout_.rowHeightExtent());
    flushBlock();
    // Repeats are no longer looked for: the index goes before the file is written.
    slotAt_ = std::vector<std::uint32_t>();
    slotTag_ = std::vector<std::uint16_t>();
    recent_ = {};
    strings_->flush();
    cells_->flush();
    for (TempFile* file : {strings_.get(), cells_.get()})
        if (file->error())
            fail("cannot write a temporary file in " + file->folder() + ": " +
                     std::strerror(file->error()),
                 file->error());
    if (!error_.empty()) throw OfficeError("cannot store " + path + ": " + error_, errorCode_);

    // The workbook stream: the globals with the string table, then the sheet, whose position
    // the globals name.
    collectColumns();
    std::string head = globals();
    const std::uint64_t tableAt = head.size();
    const std::uint64_t tableSize = tableLayout_->offset();
    const std::uint64_t sheetAt = tableAt + tableSize + 4 + 2 + 8 * buckets_.size() + 4;
    patch32(head, boundSheetAt_, sheetAt);
    const std::string sheet = sheetHead(sheetAt);
    std::string tail;
    Records r(tail);
    r.begin(kWindow2)
        .u16(0x06B6)
        .u16(0)
        .u16(0)
        .u16(kSystemText)
        .u16(0)
        .u16(0)
        .u16(100)
        .u32(0)
        .end();
    r.begin(kEof).end();
    const std::uint64_t size = sheetAt + sheet.size() + cells_->size() + tail.size();
    if (size > kMaxStream)
        throw OfficeError("cannot store " + path +
                              ": the sheet is larger than the 4 GiB an Excel 97 workbook holds",
                          EFBIG);
    const std::uint64_t streamSize = std::max(size, CompoundFile::kMinStreamSize);

    // Saved as the other writers save: a temporary beside the target, unnamed until it is
    // complete, put in its place.
    ReplacingFile out;
    if (Status opened = out.open(path); !opened)
        throw OfficeError(
            {opened.failure().kind, "cannot store " + path + ": " + opened.failure().text});
    CompoundFile file(out, u"Workbook", streamSize, kWorkbookClass);
    file.begin();
    file.write(head);
    writeStringTable(file, tableAt);
    file.write(sheet);
    copyCells(file);
    file.write(tail);
    if (streamSize > size) file.write(std::string(streamSize - size, '\0'));
    file.finish();
    if (Status stored = out.commit(); !stored)
        throw OfficeError(
            {stored.failure().kind, "cannot store " + path + ": " + stored.failure().text});
}

}  // namespace nendaro::office
