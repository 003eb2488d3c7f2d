#include "Kernel.h"

#include "Scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nendaro {

namespace {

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
void appendText(std::string& out, const char* from, const char* to) {
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(to - from));
    char* write = out.data() + old;
    for (; from != to; ++from) {
        *write = *from;
        write += kTextKeep[static_cast<unsigned char>(*from)];
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
}

// The file's name without its directory.
std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Buffered output to a file descriptor, one write() per full buffer.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) {}
    void put(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kSize) {
            flush();
            if (bytes.size() > kSize) return writeAll(bytes);
        }
        buffer_.append(bytes);
    }
    void put(char c) {
        if (buffer_.size() == kSize) flush();
        buffer_.push_back(c);
    }
    void flush() {
        writeAll(buffer_);
        buffer_.clear();
    }
    // errno of the first failed write, or 0.
    int error() const noexcept { return error_; }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;
    void writeAll(std::string_view bytes) {
        while (!bytes.empty() && error_ == 0) {
            const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
            if (done < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            bytes.remove_prefix(static_cast<std::size_t>(done));
        }
    }
    int fd_;
    int error_ = 0;
    std::string buffer_;
};

// Where a save writes. A regular file (or a new one) is written as a temporary beside it and
// renamed over it once complete, so that a failed save leaves the previous file as it was;
// anything else that exists (a device, a pipe) and a link that names no file yet are written
// in place, as they cannot be replaced. A file the user may not write stays untouched.
class Destination {
public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    ~Destination() {
        if (fd >= 0) ::close(fd);
        if (!temp_.empty()) unlink(temp_.c_str());
    }

    // Opens the destination of path for writing; false with the reason when it cannot be.
    bool open(const std::string& path, std::string& reason) {
        std::string target = path;
        if (char* resolved = realpath(path.c_str(), nullptr)) {  // follow links to the file
            target = resolved;
            std::free(resolved);
        }
        struct stat info {};
        const bool exists = stat(target.c_str(), &info) == 0;
        struct stat link {};
        const bool danglingLink = !exists && lstat(path.c_str(), &link) == 0;
        if ((exists && !S_ISREG(info.st_mode)) || danglingLink) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            return fd >= 0 || fail(reason);
        }
        if (exists && access(target.c_str(), W_OK) != 0) return fail(reason);
        if (exists) {
            mode_ = info.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode_ = 0666 & ~mask;
        }
        const auto slash = target.find_last_of('/');
        temp_ = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) +
                "/.nendaro-XXXXXX";  // short, so that any name that fits can be saved
        fd = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd < 0) {
            temp_.clear();
            return fail(reason);
        }
        target_ = std::move(target);
        return true;
    }

    // Completes the save: closes the file and puts it in place.
    bool commit(std::string& reason) {
        if (!temp_.empty() && fchmod(fd, mode_) != 0) return fail(reason);
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) return fail(reason);
        if (temp_.empty()) return true;
        if (rename(temp_.c_str(), target_.c_str()) != 0) return fail(reason);
        temp_.clear();
        return true;
    }

    int fd = -1;

private:
    static bool fail(std::string& reason) {
        reason = std::strerror(errno);
        return false;
    }

    std::string temp_;    // the temporary, until renamed; empty when writing in place
    std::string target_;  // the file the temporary replaces
    mode_t mode_ = 0;
};

}  // namespace

OSTREL::OSTREL(std::unique_ptr<ProgressSink> progress, MessageSink& messages)
    : ProgressForm(progress ? std::move(progress) : std::make_unique<SilentProgress>()),
      messages_(messages) {}

OSTREL::~OSTREL() = default;

void OSTREL::seekToCursor() {
    if (InFile.tell() != Cursor) InFile.seek(Cursor);
}

// The scans run once per tag and text, so the load loop gets them inlined, and keeps the
// reading position in InFile alone; Cursor follows it at the end of the load and in the
// public scans.
[[gnu::always_inline]] inline bool OSTREL::readTag() {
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
        TagStack.pushTagWithSlack({name, static_cast<std::size_t>(p - name)});
    } else {
        ender = readSplitName();
        if (ender == 0) {
            // The file ends inside the name: the tag is incomplete and the scan is over.
            return false;
        }
        TagStack.pushTag(tag_);
    }
    // Attributes and the rest of the tag are dropped.
    while (ender != '>') {
        if (const void* gt = std::memchr(InFile.next, '>', InFile.end - InFile.next)) {
            InFile.next = static_cast<const char*>(gt) + 1;
            break;
        }
        InFile.next = InFile.end;
        if (!InFile.refill()) {
            // The file ends inside the tag: it is incomplete and the scan is over.
            TagStack.pop(1);
            return false;
        }
    }
    return true;
}

char OSTREL::readSplitName() {
    // The name goes on past the end of the block, or holds carriage returns to drop.
    tag_.clear();
    for (;;) {
        const char* p = InFile.next;
        const char* end = InFile.end;
        while (p != end && kNameClass[static_cast<unsigned char>(*p)] == kPlain) ++p;
        tag_.append(InFile.next, p);
        if (p != end) {
            InFile.next = p + 1;
            if (kNameClass[static_cast<unsigned char>(*p)] == kNameEnd) return *p;
            continue;  // a carriage return, dropped
        }
        InFile.next = end;
        if (!InFile.refill()) return 0;
    }
}

[[gnu::always_inline]] inline std::string_view OSTREL::readText() {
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
        appendText(text_, InFile.next, stop);
        InFile.next = stop;  // a '<' is left for the next ReadTag
        if (lt || !InFile.refill()) break;
    }
    return text_;
}

[[gnu::always_inline]] inline bool OSTREL::popMatchedPair() {
    const std::size_t n = TagStack.size();
    if (n < 2) return false;
    const std::string_view a = TagStack[n - 2];
    const std::string_view b = TagStack[n - 1];
    // b must be a with '/' inserted after its first character: '<book>' -> '</book>'.
    if (a.empty() || b.size() != a.size() + 1 || b[0] != a[0] || b[1] != '/' ||
        !scan::same(b.data() + 2, a.data() + 1, a.size() - 1))
        return false;
    TagStack.pop(2);
    return true;
}

bool OSTREL::ReadTag() {
    seekToCursor();
    const bool pushed = readTag();
    Cursor = InFile.tell();
    return pushed;
}

std::string_view OSTREL::ReadText() {
    seekToCursor();
    const std::string_view text = readText();
    Cursor = InFile.tell();
    return text;
}

bool OSTREL::PopMatchedPair() {
    return popMatchedPair();
}

void OSTREL::storeText(ResultTable& view, std::string_view text) {
    // Text with no open tag to name its column (between or after top-level elements) is
    // dropped.
    if (!text.empty() && TagStack.size() > 0) AddValue(view, TagStack.top(), text);
}

bool OSTREL::LoadFile(ResultTable& view, const std::string& path) {
    NewRowPending = false;
    CurrentRow = 1;
    lastColumn_ = -1;
    view.beginUpdate();
    struct EndUpdate {
        ResultTable& view;
        ~EndUpdate() { view.endUpdate(); }
    } endUpdate{view};
    view.clearRows();
    view.clearColumns();
    // Tags a previous load left unmatched must not bleed into this one.
    TagStack.clear();

    if (!InFile.open(path)) {
        messages_.showMessage("Warning", "Unable to open the file: " + std::string(baseName(path)),
                              MessageIcon::Warning);
        return false;
    }
    Cursor = 0;
    struct CloseInput {
        TextInput& in;
        ~CloseInput() { in.close(); }
    } closeInput{InFile};
    ProgressScope progress(*ProgressForm, InFile.size());
    std::int64_t reported = 0;
    auto report = [&] {
        const std::int64_t done = InFile.tell();
        if (done - reported >= static_cast<std::int64_t>(TextInput::kBlockSize)) {
            ProgressForm->advance(done - reported);
            reported = done;
        }
    };

    while (readTag()) {
        if (popMatchedPair()) {
            storeText(view, readText());
            if (!readTag()) break;
            // Each further closing tag that matches ends a record.
            while (popMatchedPair()) {
                storeText(view, readText());
                NewRowPending = true;
                if (!readTag()) break;  // the text below is empty and the loop ends
            }
        }
        storeText(view, readText());
        report();
    }
    Cursor = InFile.tell();
    if (InFile.error() != 0) {
        // The table keeps what was read, but the load did not complete.
        messages_.showMessage("Warning",
                              "Unable to read the file: " + std::string(baseName(path)) + " (" +
                                  std::strerror(InFile.error()) + ")",
                              MessageIcon::Warning);
        return false;
    }
    return true;
}

void OSTREL::AddValue(ResultTable& view, std::string_view tag, std::string_view value) {
    const std::string_view name = tag.size() >= 2 ? tag.substr(1, tag.size() - 2) : "";
    // Records repeat their fields in order, so the column after the last one used is
    // usually the one wanted; only a miss looks the name up.
    const int columns = view.columnCount();
    int column = lastColumn_ + 1 < columns ? lastColumn_ + 1 : 0;
    if (column >= columns || !scan::same(view.columnCaption(column), name)) {
        if (column != 0 && columns > 0 && scan::same(view.columnCaption(0), name)) {
            column = 0;  // a record shorter than the last begins
        } else {
            column = view.findColumn(name);
            if (column < 0) column = view.addColumn(name);
        }
    }
    lastColumn_ = column;
    if (view.rowCount() == 0) view.addRow();
    if (NewRowPending) {
        ++CurrentRow;
        view.addRow();
    }
    // CurrentRow is always the last row: rows are only appended, one per record.
    const std::size_t row = static_cast<std::size_t>(CurrentRow) - 1;
    view.padSubItems(row, view.columnCount() - 1);
    if (column == 0)
        view.setCaption(row, value);
    else
        view.setSubItem(row, column - 1, value);
    NewRowPending = false;
}

void OSTREL::AutoFitColumns(ResultTable& view) {
    const int columns = view.columnCount();
    if (columns == 0) return;
    ProgressScope progress(*ProgressForm, columns);
    view.beginUpdate();
    for (int i = 0; i < columns; ++i) {
        view.setColumnWidth(i, ResultTable::kFitWidth);
        ProgressForm->advance(1);
    }
    view.endUpdate();
}

bool OSTREL::SaveTable(ResultTable& view, const std::string& path, std::string& reason) {
    if (SaveViaExcel(view, path)) return true;
    return WriteTabText(view, path, reason);
}

bool OSTREL::WriteTabText(ResultTable& view, const std::string& path, std::string& reason) {
    const std::size_t rows = view.rowCount();
    const int columns = view.columnCount();
    ProgressScope progress(*ProgressForm, static_cast<std::int64_t>(rows) + 1);

    Destination destination;
    if (!destination.open(path, reason)) return false;

    BlockWriter out(destination.fd);
    for (int c = 0; c < columns; ++c) {
        if (c > 0) out.put('\t');
        out.put(view.columnCaption(c));
    }
    out.put("\r\n");
    ProgressForm->advance(1);
    // Finished rows are stored as the very lines to write; only the last row is built here.
    view.forEachLineBlock([&](std::string_view lines, std::size_t count) {
        out.put(lines);
        ProgressForm->advance(static_cast<std::int64_t>(count));
    });
    if (rows > 0) {
        bool first = true;
        view.forEachCell(rows - 1, [&](std::string_view value) {
            if (!first) out.put('\t');
            first = false;
            out.put(value);
        });
        out.put("\r\n");
        ProgressForm->advance(1);
    }
    out.flush();

    if (out.error() != 0) {
        reason = std::strerror(out.error());
        return false;
    }
    return destination.commit(reason);
}

std::string saveFailedMessage(const std::string& path, const std::string& reason) {
    return "Unable to save the file: " + path + " (" + reason + ")";
}

}  // namespace nendaro
