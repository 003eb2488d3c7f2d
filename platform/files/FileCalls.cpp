#include "platform/files/FileCalls.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace nendaro {

namespace {

// open() is variadic; the table holds a plain function.
int openFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

}  // namespace

const FileCalls& systemFileCalls() noexcept {
    static const FileCalls calls{openFile, ::read,   ::write,  ::close, ::fchmod,
                                 ::fchown, ::linkat, ::rename, ::fsync};
    return calls;
}

FileCalls& fileCalls() noexcept {
    static FileCalls calls = systemFileCalls();
    return calls;
}

bool systemLinksProtected() {
    const int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // a kernel without the setting follows every link
    char value = '0';
    const bool read = ::read(fd, &value, 1) == 1;
    ::close(fd);
    return read && value != '0';
}

bool (*linksProtected)() = systemLinksProtected;

int openUnnamedTemporary(const std::string& folder, std::string_view prefix) {
    int fd = fileCalls().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel does not know them.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "/" + std::string(prefix) + std::to_string(random());
        fd = fileCalls().open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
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
