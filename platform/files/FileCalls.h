#pragma once
// The POSIX calls the core makes on open files, reached through one table so that a test can
// make any of them fail (EINTR, a short write, ENOSPC, EIO at the Nth call) without touching
// the process's limits. The real calls cost one indirect jump each, once per block.
// Opening the input and the sweep of stale temporaries call the system directly.

#include <sys/types.h>
#include <cstddef>
#include <string>
#include <string_view>

namespace nendaro {

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*close)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*rename)(const char* from, const char* to);
    int (*fsync)(int fd);
};

// The calls in use: the system's, unless a test has put others in their place.
FileCalls& fileCalls() noexcept;

// The system's own calls.
const FileCalls& systemFileCalls() noexcept;

// Whether the kernel refuses to follow a link that sits in a sticky, world-writable folder and
// belongs to neither the folder's owner nor the process (fs.protected_symlinks), as the system
// says at the time of the call. A pointer, so that a test can hold the rule on or off.
extern bool (*linksProtected)();
bool systemLinksProtected();

// Opens a new file for reading and writing in folder that has no name, through fileCalls():
// unnamed from the start (O_TMPFILE) where the file system allows, else named prefix and a
// number and removed at once. Returns the descriptor, or -1 with errno set.
int openUnnamedTemporary(const std::string& folder, std::string_view prefix);

// Writes all of bytes to fd through fileCalls(), going on after EINTR and short writes.
// Returns the number of bytes written; on a failed write, error is its errno.
std::size_t writeFully(int fd, std::string_view bytes, int& error);

}  // namespace nendaro
