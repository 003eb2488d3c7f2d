#pragma once
// Saving a file so that a failed save never destroys the previous one: the bytes go to a
// temporary beside the target, which is renamed over it only once complete. Anything that
// exists and is not a regular file (a device, a pipe) and a link that names no file yet are
// written in place, as they cannot be replaced. A file the user may not write stays untouched.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace nendaro {

class ReplacingFile {
public:
    ReplacingFile() = default;
    // Closes the file; a temporary not yet committed is removed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Opens path's destination for writing; false with the reason when it cannot be.
    bool open(const std::string& path, std::string& reason);
    // Appends bytes; they are written a large block at a time.
    void write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kBufferSize) {
            flush();
            if (bytes.size() > kBufferSize) return writeAll(bytes);
        }
        buffer_.append(bytes);
    }
    void write(char c) {
        if (buffer_.size() == kBufferSize) flush();
        buffer_.push_back(c);
    }
    // Writes what is buffered, closes the file and puts it in place of the target; false with
    // the reason (of the first failure, a write's included) when the save did not complete.
    bool commit(std::string& reason);

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    void flush();
    void writeAll(std::string_view bytes);

    int fd_ = -1;
    int error_ = 0;       // errno of the first failed write, or 0
    std::string buffer_;  // bytes not yet written
    std::string temp_;    // the temporary, until renamed; empty when writing in place
    std::string target_;  // the file the temporary replaces
    mode_t mode_ = 0;     // the mode the file gets: the target's, or a new file's
};

}  // namespace nendaro
