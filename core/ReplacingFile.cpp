/*
 * Saves a file by writing to a temporary file beside it and renaming that over the target, so a
 * regular file keeps its old contents until commit succeeds. open comes first and commit last; a
 * write error stays in error_ until commit reports it. Without a successful commit, the destructor
 * removes the temporary file.
 */
#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileCalls.h"

namespace nendaro {

namespace {

bool fail(std::string& reason, int error) {
    reason = std::strerror(error);
    return false;
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) fileCalls().close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

bool ReplacingFile::open(const std::string& path, std::string& reason) {
    std::string target = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {  // follow links to the file
        target = resolved;
        std::free(resolved);
    }
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    struct stat link {};
    const bool danglingLink = !exists && lstat(path.c_str(), &link) == 0;
    // Devices, pipes and dangling links are written in place; temp_ stays empty, which tells
    // commit to skip the mode and the rename.
    if ((exists && !S_ISREG(info.st_mode)) || danglingLink) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0 || fail(reason, errno);
    }
    // A rename needs write permission on the directory alone, so a read-only file has to be
    // refused here.
    if (exists && access(target.c_str(), W_OK) != 0) return fail(reason, errno);
    if (exists) {
        mode_ = info.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once; 022 gives mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    // In the target's own directory, since rename cannot cross file systems.
    const auto slash = target.find_last_of('/');
    temp_ = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) +
            "/.nendaro-XXXXXX";  // short, so that any name that fits can be saved
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        return fail(reason, errno);
    }
    target_ = std::move(target);
    return true;
}

void ReplacingFile::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

void ReplacingFile::writeAll(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        const ssize_t done = fileCalls().write(fd_, bytes.data(), bytes.size());
        if (done < 0) {
            // An interrupted write is tried again; any other error ends the loop and stops later
            // writes.
            if (errno != EINTR) error_ = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

bool ReplacingFile::commit(std::string& reason) {
    flush();
    if (error_ != 0) return fail(reason, error_);
    // mkostemp creates the file as 0600, so its final mode is set before the rename.
    if (!temp_.empty() && fileCalls().fchmod(fd_, mode_) != 0) return fail(reason, errno);
    const int closing = fd_;
    // Cleared first, so that the destructor cannot close it again even if this close fails.
    fd_ = -1;
    if (fileCalls().close(closing) != 0) return fail(reason, errno);
    if (temp_.empty()) return true;
    if (fileCalls().rename(temp_.c_str(), target_.c_str()) != 0) return fail(reason, errno);
    temp_.clear();
    return true;
}

}  // namespace nendaro
