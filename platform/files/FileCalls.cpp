#include "FileCalls.h"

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

}  // namespace nendaro
