#pragma once
// The temporary files the workbook writers keep their parts in until a save: unnamed files in
// the temporary folder (TMPDIR, else /tmp), made and written through the file-call seam.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nendaro::office {

// The folder temporary files go to: TMPDIR, else /tmp.
std::string temporaryFolder();

// A file of our own with no name in temporaryFolder(), written in large pieces through a
// buffer and read back directly. Its failures throw OfficeError (temporaryFileError()) where
// they are met; after a failed write the file takes no more.
class TemporaryFile {
public:
    // A file whose writes are gathered in a buffer of bufferSize bytes; prefix starts the
    // name it would have where no unnamed file can be made. Throws OfficeError when it cannot
    // be made.
    TemporaryFile(std::size_t bufferSize, std::string_view prefix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Appends bytes; a piece no larger than the buffer stays whole in the buffer or the file.
    void append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > capacity_) {
            flush();
            if (bytes.size() > capacity_) return writeAll(bytes);
        }
        buffer_.append(bytes);
    }
    // Writes what the buffer holds.
    void flush();
    std::uint64_t size() const noexcept { return written_ + buffer_.size(); }
    const std::string& folder() const noexcept { return folder_; }

    // Copies the n bytes at offset at, appended as one piece, to out. Read with pread rather
    // than mapped: a mapping's pages would count as the program's memory, and the kernel maps
    // their neighbours along with them.
    void readBack(std::uint64_t at, std::size_t n, char* out);
    // Reads between 1 and n bytes at offset at, which is before size(); the count read.
    std::size_t read(std::uint64_t at, char* out, std::size_t n);

private:
    void writeAll(std::string_view bytes);

    std::string folder_;
    int fd_ = -1;
    std::size_t capacity_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace nendaro::office
