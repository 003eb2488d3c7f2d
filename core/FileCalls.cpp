#include "FileCalls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace nendaro {

const FileCalls& systemFileCalls() noexcept {
    static const FileCalls calls{::read, ::write, ::close, ::fchmod, ::rename};
    return calls;
}

FileCalls& fileCalls() noexcept {
    static FileCalls calls = systemFileCalls();
    return calls;
}

}  // namespace nendaro
