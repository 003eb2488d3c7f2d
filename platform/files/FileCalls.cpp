#include "FileCalls.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace nendaro {

namespace {

// open() is variadic; the table holds a plain function.
int openFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

}  // namespace

const FileCalls& systemFileCalls() noexcept {
    static const FileCalls calls{openFile, ::read,   ::write,  ::close,
                                 ::fchmod, ::fchown, ::linkat, ::rename};
    return calls;
}

FileCalls& fileCalls() noexcept {
    static FileCalls calls = systemFileCalls();
    return calls;
}

std::size_t writeFully(int fd, std::string_view bytes, int& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = fileCalls().write(fd, bytes.data() + written, bytes.size() - written);
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(done);
    }
    return written;
}

}  // namespace nendaro
