#include "core/TextInput.h"

#include "core/ByteScan.h"
#include "platform/files/FileCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nendaro {

namespace {
constexpr std::size_t kReaderStack = std::size_t{256} << 10;

// How long a wait for a stream lasts between two looks at the cancel flag.
constexpr int kCancelPollMs = 100;

// Waits until fd, a stream, has bytes to read or has ended. False, with errno ECANCELED, once
// cancel is requested; poll()'s own failure also ends the wait (the read that follows tells
// it).
bool waitReadable(int fd, const CancelFlag& cancel) {
    for (;;) {
        if (cancel.requested()) {
            errno = ECANCELED;
            return false;
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, kCancelPollMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
}

// Whether a program holds the pipe fd open for writing, or bytes are waiting in it: tee()
// copies without consuming, and tells an empty pipe without writers (0) from one whose
// writer has yet to write (EAGAIN). False for what is not a pipe.
bool pipeHasWriter(int fd) {
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ssize_t copied;
    do {
        copied = tee(fd, scratch[1], 1, SPLICE_F_NONBLOCK);
    } while (copied < 0 && errno == EINTR);
    const bool writer = copied > 0 || (copied < 0 && errno == EAGAIN);
    ::close(scratch[0]);
    ::close(scratch[1]);
    return writer;
}

// read() retried while a signal interrupts it; a stream with nothing to read yet is waited
// for, until the cancel (-1, errno ECANCELED).
long readSome(int fd, char* buffer, std::size_t n, const CancelFlag& cancel) {
    for (;;) {
        const ssize_t got = fileCalls().read(fd, buffer, n);
        if (got >= 0 || errno == EINTR) {
            if (got >= 0) return static_cast<long>(got);
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReadable(fd, cancel)) return -1;
    }
}
}  // namespace

Status TextInput::open(const std::string& path, StreamWait wait) {
    close();
    // Without O_NONBLOCK, opening a pipe that no program writes blocks until one does, and a
    // signal does not end that wait (the call is restarted).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Failure::ofErrno(errno, path);
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return Failure::ofErrno(error, path);
    }
    cancel_ = &CancelFlag::current();
    // A stream (not a file or a disk) stays non-blocking: its waits are polls that watch the
    // cancel flag.
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        // A file's reads do not wait for a writer; they are made blocking as ever.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        // A pipe reads as ended until a writer has come: its first bytes, or its end, are
        // waited for here. Refused at once, a stream is still read when a writer is there,
        // one that has opened it and not written yet included.
        pollfd watched{fd, POLLIN, 0};
        const bool ready = poll(&watched, 1, 0) > 0;
        if (!ready && wait == StreamWait::Never && !(S_ISFIFO(info.st_mode) && pipeHasWriter(fd))) {
            ::close(fd);
            return Failure{FailureKind::Other,
                           "not a regular file, and nothing is waiting to be read from it", path};
        }
        if (!ready && !waitReadable(fd, *cancel_)) {
            ::close(fd);
            return Failure::ofErrno(ECANCELED, path);
        }
    }
    fd_ = fd;
    size_ = S_ISREG(info.st_mode) ? info.st_size : 0;
    // A small file needs no more than its own size (plus one byte to see its end at once).
    const std::size_t wanted = S_ISREG(info.st_mode)
                                   ? std::min(blockSize_, static_cast<std::size_t>(size_) + 1)
                                   : blockSize_;
    if (bufferSize_ < wanted || bufferSize_ > blockSize_) allocate(wanted);
    raw_.reset();
    transcoder_.close();
    blockOffset_ = 0;
    ended_ = false;
    error_ = 0;
    next = end = buffer_.get();
    return {};
}

void TextInput::allocate(std::size_t bytes) {
    // The scanner reads up to 15 bytes past the data: give it initialised slack.
    buffer_ = std::make_unique_for_overwrite<char[]>(bytes + scan::kSlack);
    std::memset(buffer_.get() + bytes, 0, scan::kSlack);
    bufferSize_ = bytes;
}

std::string TextInput::head(std::size_t n) const {
    // Not through fileCalls(): a failed read here only means that no mark or declaration is
    // seen, and the reads of the text itself, which go through it, report the failure.
    std::string bytes(n, '\0');
    ssize_t got;
    do {
        got = fd_ >= 0 ? pread(fd_, bytes.data(), n, 0) : 0;
    } while (got < 0 && errno == EINTR);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

bool TextInput::convertToUtf8(const std::string& encoding, std::size_t skip) {
    dropReadAhead();
    if (fd_ < 0 || !transcoder_.open(encoding)) return false;
    if (skip > 0 && lseek(fd_, static_cast<off_t>(skip), SEEK_SET) < 0) return false;
    skip_ = skip;
    convertedFrom_ = encoding;
    // A unit or pair cut by the end of a block is carried over: room for it before the block.
    constexpr std::size_t kCarry = 8;
    rawSize_ = bufferSize_;
    raw_ = std::make_unique_for_overwrite<char[]>(rawSize_ + kCarry);
    rawHeld_ = 0;
    allocate((rawSize_ + kCarry) * Utf8Transcoder::kOutputPerInput + Utf8Transcoder::kOutputExtra);
    blockOffset_ = 0;
    ended_ = false;
    next = end = buffer_.get();
    return true;
}

bool TextInput::cancelled() noexcept {
    if (!cancel_->requested()) return false;
    error_ = ECANCELED;
    return true;
}

bool TextInput::refillConverted() {
    blockOffset_ += end - buffer_.get();
    for (;;) {
        const long got = cancelled() ? -1
                                     : readSome(fd_, raw_.get() + rawHeld_,
                                                std::min(blockSize_, rawSize_), *cancel_);
        if (got < 0 && error_ == 0) error_ = errno;
        const bool last = got <= 0;
        const char* in = raw_.get();
        const char* inEnd = in + rawHeld_ + (got > 0 ? static_cast<std::size_t>(got) : 0);
        next = buffer_.get();
        end = transcoder_.convert(in, inEnd, buffer_.get(), last);
        rawHeld_ = static_cast<std::size_t>(inEnd - in);
        std::memmove(raw_.get(), in, rawHeld_);
        if (const void* stop = std::memchr(next, 26, static_cast<std::size_t>(end - next))) {
            end = static_cast<const char*>(stop);
            ended_ = true;
        }
        if (last) ended_ = true;
        if (next != end || ended_) return next != end;
    }
}

long TextInput::readConverted() {
    for (;;) {
        const long got = cancelled() ? -1
                                     : readSome(fd_, raw_.get() + rawHeld_,
                                                std::min(blockSize_, rawSize_), *cancel_);
        if (got < 0) {
            if (error_ == 0) error_ = errno;
            return -1;
        }
        const char* in = raw_.get();
        const char* inEnd = in + rawHeld_ + static_cast<std::size_t>(got);
        const char* out = transcoder_.convert(in, inEnd, buffer_.get(), got == 0);
        rawHeld_ = static_cast<std::size_t>(inEnd - in);
        std::memmove(raw_.get(), in, rawHeld_);
        // A block that held only part of a unit gives nothing yet.
        if (out != buffer_.get() || got == 0) return static_cast<long>(out - buffer_.get());
    }
}

void TextInput::close() noexcept {
    dropReadAhead();
    if (fd_ >= 0) fileCalls().close(fd_);
    fd_ = -1;
    convertedFrom_.clear();
    next = end = nullptr;
}

void TextInput::readAhead() {
    if (bufferSize_ < kReadAheadBlock) return;
    if (spareSize_ != bufferSize_) {
        spare_ = std::make_unique_for_overwrite<char[]>(bufferSize_ + scan::kSlack);
        std::memset(spare_.get() + bufferSize_, 0, scan::kSlack);
        spareSize_ = bufferSize_;
    }
    readingAhead_ = reader_.start(
        [this] {
            aheadGot_ = readSome(fd_, spare_.get(), spareSize_, *cancel_);
            aheadError_ = aheadGot_ < 0 ? errno : 0;
        },
        kReaderStack);
}

void TextInput::dropReadAhead() noexcept {
    reader_.join();
    readingAhead_ = false;
}

long TextInput::nextBlock() {
    long got;
    if (cancelled()) {
        dropReadAhead();
        got = -1;
    } else if (readingAhead_) {
        reader_.join();
        readingAhead_ = false;
        std::swap(buffer_, spare_);
        got = aheadGot_;
        if (got < 0) error_ = aheadError_;
    } else {
        got = readSome(fd_, buffer_.get(), bufferSize_, *cancel_);
        if (got < 0) error_ = errno;
    }
    return got;
}

long TextInput::readBlock(const char*& data) {
    data = buffer_.get();
    if (fd_ < 0) return 0;
    if (raw_) return readConverted();
    const long got = nextBlock();
    data = buffer_.get();
    if (got == static_cast<long>(bufferSize_)) readAhead();
    return got;
}

bool TextInput::refill() {
    if (fd_ < 0 || ended_) {
        next = end;
        return false;
    }
    if (raw_) return refillConverted();
    blockOffset_ += end - buffer_.get();
    const long got = nextBlock();
    // A read error ends the stream; the reader asks status() whether it was complete.
    const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    next = buffer_.get();
    end = next + length;
    if (const void* stop = std::memchr(next, 26, length)) {
        end = static_cast<const char*>(stop);
        ended_ = true;
    }
    if (length == 0) ended_ = true;
    if (!ended_ && length == bufferSize_) readAhead();  // a short read: the end is near
    return next != end || !ended_;
}

void TextInput::seek(std::int64_t offset) {
    if (offset >= blockOffset_ && offset <= blockOffset_ + (end - buffer_.get())) {
        next = buffer_.get() + (offset - blockOffset_);
        return;
    }
    if (raw_) {
        // A converted stream can only be read forwards: convert again from the start.
        dropReadAhead();
        if (fd_ < 0 || lseek(fd_, static_cast<off_t>(skip_), SEEK_SET) < 0) return;
        transcoder_.restart();  // what is read again is counted again
        rawHeld_ = 0;
        blockOffset_ = 0;
        ended_ = false;
        next = end = buffer_.get();
        while (offset > blockOffset_ + (end - buffer_.get()) && refill()) {
        }
        next = buffer_.get() + std::min<std::int64_t>(offset - blockOffset_, end - buffer_.get());
        return;
    }
    dropReadAhead();
    if (fd_ < 0 || lseek(fd_, offset, SEEK_SET) < 0) return;
    blockOffset_ = offset;
    ended_ = false;
    next = end = buffer_.get();
}

}  // namespace nendaro
