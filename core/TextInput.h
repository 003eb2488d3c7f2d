#pragma once
// Block-wise reading of an input file as the converter's text stream: a byte of value 26
// ends the stream, everything else is passed on as it is (carriage returns are left to the
// scanner, which drops them). The file is read in large blocks into two reused buffers, so
// memory stays flat whatever the file's size: while the scanner works on one block, a helper
// thread reads the next into the other.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/Failure.h"
#include "platform/text/Encoding.h"
#include "platform/threads/Cancel.h"
#include "platform/threads/HelperThread.h"

namespace nendaro {

class TextInput {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    // Blocks smaller than this are read when they are wanted: a thread costs more than such a
    // read.
    static constexpr std::size_t kReadAheadBlock = std::size_t{64} << 10;

    TextInput() = default;
    ~TextInput() { close(); }
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    // Sets the size of the blocks read from now on (tests use tiny blocks to split tokens).
    void setBlockSize(std::size_t bytes) { blockSize_ = bytes > 0 ? bytes : 1; }
    // What open() does with a stream (a pipe, a terminal, a device) that has nothing to read
    // yet: wait for its first bytes or its end, or fail at once.
    enum class StreamWait { UntilReadable, Never };
    // Opens a file for reading (not a folder); fails with the reason (its path in the failure)
    // when that is not possible. Opening never blocks: a stream is waited for as wait says,
    // and then read as it comes, both watching the opening thread's cancel flag (so that a
    // cancel ends the wait for a pipe that no program writes).
    Status open(const std::string& path, StreamWait wait = StreamWait::UntilReadable);
    // Closes the file; harmless when none is open.
    void close() noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Size of the open file in bytes, as it was when opened.
    std::int64_t size() const noexcept { return size_; }
    // Up to n bytes from the start of the open file, read without moving the position.
    std::string head(std::size_t n) const;
    // From now on, converts the file from encoding (UTF-16 or UTF-32, LE or BE) to UTF-8 as
    // it is read, after skipping its first skip bytes (a byte-order mark). Offsets are then
    // those of the UTF-8 stream. Call before the first refill() or readBlock(); false when
    // iconv cannot.
    bool convertToUtf8(const std::string& encoding, std::size_t skip);
    // Units of a converted file that were not valid in its encoding (lone surrogates, values
    // beyond U+10FFFF, a unit cut short at the end), each read as U+FFFD; and the text the
    // first ended (see Utf8Transcoder::firstInvalid()).
    std::size_t invalidUnits() const noexcept { return raw_ ? transcoder_.invalidCount() : 0; }
    const std::string& firstInvalidUnit() const noexcept { return transcoder_.firstInvalid(); }
    // The encoding the file is converted from; empty when it is read as it is.
    const std::string& convertedFrom() const noexcept { return convertedFrom_; }
    // The file's next block (byte 26 included; in UTF-8 when converted), read ahead like the
    // text stream's when not converted: data receives where it starts; returns its length, 0
    // at the file's end, -1 after a failed read (see status()). The block stays valid until
    // the next call.
    long readBlock(const char*& data);

    // The unread bytes of the current block: [next, end).
    const char* next = nullptr;
    const char* end = nullptr;

    // Reads the following block into the buffer; false at the end of the stream. Bytes of
    // the current block that were not consumed are dropped.
    bool refill();
    // Whether the stream has been read without a failed read so far; else why the stream ended
    // there. FailureKind::Cancelled when the work was cancelled: the flag the opening thread
    // watched (CancelScope) is polled at every block.
    Status status() const {
        if (error_ == 0) return {};
        return Failure::ofErrno(error_);
    }
    // Offset in the file of *next.
    std::int64_t tell() const noexcept { return blockOffset_ + (next - buffer_.get()); }
    // Moves the reading position to a file offset (cheap within the current block).
    void seek(std::int64_t offset);

private:
    bool refillConverted();
    // Reads raw bytes and converts them: the length of UTF-8 written at buffer_, 0 when the
    // file has ended, -1 when a read failed.
    long readConverted();
    void allocate(std::size_t bytes);
    // Reads the next block into buffer_, or takes it from spare_ if it was read ahead; returns
    // what read() returned, its errno in error_.
    long nextBlock();
    // Starts reading the next block into spare_ on the helper thread.
    void readAhead();
    // Waits for the block read ahead and drops it (the file's position has moved past it).
    void dropReadAhead() noexcept;

    // Whether the load has been cancelled; the stream then ends as after a failed read.
    bool cancelled() noexcept;

    int fd_ = -1;
    const CancelFlag* cancel_ = &CancelFlag::current();  // of the thread that opened the file
    std::int64_t size_ = 0;
    std::size_t blockSize_ = kBlockSize;
    std::unique_ptr<char[]> buffer_;  // not zero-filled: read() fills what is used
    std::size_t bufferSize_ = 0;
    std::int64_t blockOffset_ = 0;  // file offset of buffer_[0]
    bool ended_ = false;            // byte 26 seen, or the file ran out
    int error_ = 0;                 // errno of a failed read

    // Reading ahead: the helper reads the next block into spare_; once joined, aheadGot_ and
    // aheadError_ are what its read returned and set.
    HelperThread reader_;
    bool readingAhead_ = false;
    std::unique_ptr<char[]> spare_;
    std::size_t spareSize_ = 0;
    long aheadGot_ = 0;
    int aheadError_ = 0;

    // Conversion of a wide encoding: the file's bytes go to raw_ and come out in buffer_.
    Utf8Transcoder transcoder_;
    std::unique_ptr<char[]> raw_;
    std::size_t rawSize_ = 0;  // bytes read at most per call
    std::size_t rawHeld_ = 0;  // bytes in raw_ carried from the last block: a cut unit
    std::size_t skip_ = 0;     // bytes of the file before the text
    std::string convertedFrom_;
};

}  // namespace nendaro
