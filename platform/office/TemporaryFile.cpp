#include "platform/office/TemporaryFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/office/OfficeError.h"

namespace nendaro::office {

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

TemporaryFile::TemporaryFile(std::size_t bufferSize, std::string_view prefix)
    : folder_(temporaryFolder()), capacity_(bufferSize) {
    fd_ = openUnnamedTemporary(folder_, prefix);
    if (fd_ < 0) throw temporaryFileError("make", folder_, errno);
    buffer_.reserve(capacity_);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) fileCalls().close(fd_);
}

void TemporaryFile::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

void TemporaryFile::writeAll(std::string_view bytes) {
    int error = 0;
    written_ += writeFully(fd_, bytes, error);
    if (error != 0) throw temporaryFileError("write", folder_, error);
}

void TemporaryFile::readBack(std::uint64_t at, std::size_t n, char* out) {
    if (at >= written_) {
        std::memcpy(out, buffer_.data() + (at - written_), n);
        return;
    }
    while (n > 0) {
        const std::size_t got = read(at, out, n);
        at += got;
        out += got;
        n -= got;
    }
}

std::size_t TemporaryFile::read(std::uint64_t at, char* out, std::size_t n) {
    for (;;) {
        const ssize_t done = ::pread(fd_, out, n, static_cast<off_t>(at));
        if (done > 0) return static_cast<std::size_t>(done);
        if (done < 0 && errno == EINTR) continue;
        throw temporaryFileError("read back", folder_, done < 0 ? errno : EIO);
    }
}

}  // namespace nendaro::office
