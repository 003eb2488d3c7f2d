#include "TextInput.h"

#include "ByteScan.h"
#include "FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nendaro {

bool TextInput::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    size_ = S_ISREG(info.st_mode) ? info.st_size : 0;
    // A small file needs no more than its own size (plus one byte to see its end at once).
    const std::size_t wanted = S_ISREG(info.st_mode)
                                   ? std::min(blockSize_, static_cast<std::size_t>(size_) + 1)
                                   : blockSize_;
    if (bufferSize_ < wanted || bufferSize_ > blockSize_) {
        // The scanner reads up to 15 bytes past the data: give it initialised slack.
        buffer_ = std::make_unique_for_overwrite<char[]>(wanted + scan::kSlack);
        std::memset(buffer_.get() + wanted, 0, scan::kSlack);
        bufferSize_ = wanted;
    }
    blockOffset_ = 0;
    ended_ = false;
    error_ = 0;
    next = end = buffer_.get();
    return true;
}

void TextInput::close() noexcept {
    if (fd_ >= 0) fileCalls().close(fd_);
    fd_ = -1;
    next = end = nullptr;
}

bool TextInput::refill() {
    if (fd_ < 0 || ended_) {
        next = end;
        return false;
    }
    blockOffset_ += end - buffer_.get();
    ssize_t got;
    do {
        got = fileCalls().read(fd_, buffer_.get(), bufferSize_);
    } while (got < 0 && errno == EINTR);
    // A read error ends the stream; the reader asks error() whether it was complete.
    if (got < 0) error_ = errno;
    const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    next = buffer_.get();
    end = next + length;
    if (const void* stop = std::memchr(next, 26, length)) {
        end = static_cast<const char*>(stop);
        ended_ = true;
    }
    if (length == 0) ended_ = true;
    return next != end || !ended_;
}

void TextInput::seek(std::int64_t offset) {
    if (offset >= blockOffset_ && offset <= blockOffset_ + (end - buffer_.get())) {
        next = buffer_.get() + (offset - blockOffset_);
        return;
    }
    if (fd_ < 0 || lseek(fd_, offset, SEEK_SET) < 0) return;
    blockOffset_ = offset;
    ended_ = false;
    next = end = buffer_.get();
}

}  // namespace nendaro
