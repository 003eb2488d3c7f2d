#include "platform/office/OfficeLock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/text/Text.h"

namespace nendaro::office {

bool namesDeadOwner(std::string_view text) {
    const std::size_t at = text.find(kOwnedNamePrefix);
    if (at == std::string_view::npos) return false;
    const std::string rest(text.substr(at + std::string_view(kOwnedNamePrefix).size()));
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '-' || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

std::string lockFileOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + ".~lock." + name + "#";
}

namespace {

// This host's name, as an office writes it into its locks.
std::string thisHost() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The first line of the lock file at path; nothing unless it is a regular file. A pipe or a
// device found there is no office's lock, and opening it could block or do harm.
std::optional<std::string> readLockLine(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string line;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[4096];  // an entry is a few hundred bytes
        ssize_t got;
        do got = ::read(fd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got > 0) line.assign(buffer, static_cast<std::size_t>(got));
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    if (line.empty()) return std::nullopt;
    if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace

std::optional<OfficeLock> readOfficeLock(const std::string& path) {
    // An office locks the file it opened, beside it: a save through a link is guarded by the
    // lock beside the file the link names.
    std::string real = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    const std::optional<std::string> line = readLockLine(lockFileOf(real));
    if (!line) return std::nullopt;
    // One entry: office user name, system user name, host, time, profile URL, ending in ';'.
    std::vector<std::string> fields(1);
    for (const char c : *line) {
        if (c == ',')
            fields.emplace_back();
        else if (c != ';' && c != '\r')
            fields.back() += c;
    }
    fields.resize(5);
    OfficeLock lock;
    lock.user = !fields[0].empty() ? fields[0] : fields[1];
    lock.host = fields[2];
    // A process number says whether its office is alive only on the host that ran it.
    lock.leftByDeadOffice = lock.host == thisHost() && namesDeadOwner(fields[4]);
    return lock;
}

std::string lockedReason(const OfficeLock& lock) {
    std::string holder = lock.user.empty() ? "someone" : text::escapeForMessage(lock.user);
    if (!lock.host.empty()) holder += " on " + text::escapeForMessage(lock.host);
    return "it is open in LibreOffice, locked by " + holder;
}

}  // namespace nendaro::office
