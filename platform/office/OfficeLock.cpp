#include "platform/office/OfficeLock.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text/Text.h"

namespace nendaro::office {

namespace {

// The owner's pid of a profile or pipe of ours that text names; 0 when it names none.
pid_t ownerNamed(std::string_view text) {
    const std::size_t at = text.find(kOwnedNamePrefix);
    if (at == std::string_view::npos) return 0;
    const std::string rest(text.substr(at + std::string_view(kOwnedNamePrefix).size()));
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '-' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool isDead(pid_t pid) {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The MD5 digest of bytes (RFC 1321) in lower-case hexadecimal, as LibreOffice names its
// pipes: each byte's digits without a leading 0.
std::string md5Hex(std::string_view bytes) {
    static constexpr std::uint32_t kShift[64] = {
        7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    std::array<std::uint32_t, 64> k{};
    for (int i = 0; i < 64; ++i)  // floor(abs(sin(i + 1)) * 2^32), exact in a double
        k[i] = static_cast<std::uint32_t>(std::fabs(std::sin(i + 1.0)) * 4294967296.0);
    std::string message(bytes);
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    message += '\x80';
    while (message.size() % 64 != 56) message += '\0';
    for (int i = 0; i < 8; ++i) message += static_cast<char>(bits >> (8 * i));
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int b = 3; b >= 0; --b)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(message[block + 4 * i + b]);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t sum = a + f + k[i] + w[g];
            a = d;
            d = c;
            c = b;
            b += (sum << kShift[i]) | (sum >> (32 - kShift[i]));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    for (const std::uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xff;
            if (byte >> 4) hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
        }
    return hex;
}

// Whether something listens on the local socket at path: true unless there is no socket there
// (ENOENT) or nobody accepts on it (ECONNREFUSED); a socket that cannot be tried (EACCES, a
// full backlog) counts as listened on.
bool listensAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return true;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    int result;
    do result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error != ENOENT && error != ECONNREFUSED && error != ENOTSOCK;
}

}  // namespace

bool namesDeadOwner(std::string_view text) {
    const pid_t owner = ownerNamed(text);
    return owner != 0 && isDead(owner);
}

std::string officePipeName(unsigned uid, const std::string& profileUrl) {
    std::string utf16le;
    for (const char16_t unit : text::toUtf16(profileUrl)) {
        utf16le += static_cast<char>(unit & 0xff);
        utf16le += static_cast<char>(unit >> 8);
    }
    return "OSL_PIPE_" + std::to_string(uid) + "_SingleOfficeIPC_" + md5Hex(utf16le);
}

bool officeRunsWith(const std::string& systemUser, const std::string& profileUrl) {
    if (systemUser.empty() || profileUrl.empty()) return true;
    const passwd* account = ::getpwnam(systemUser.c_str());
    if (!account) return true;
    // The folder is /tmp, or /var/tmp where an office cannot use /tmp.
    const std::string name = officePipeName(account->pw_uid, profileUrl);
    return listensAt("/tmp/" + name) || listensAt("/var/tmp/" + name);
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
    // Whether its office is alive can be told only on the host that ran it: by the process
    // number in the profile of an office of ours, else by the office's pipe.
    if (lock.host == thisHost()) {
        const pid_t owner = ownerNamed(fields[4]);
        lock.leftByDeadOffice = owner != 0 ? isDead(owner) : !officeRunsWith(fields[1], fields[4]);
    }
    return lock;
}

std::string lockedReason(const OfficeLock& lock) {
    std::string holder = lock.user.empty() ? "someone" : text::escapeForMessage(lock.user);
    if (!lock.host.empty()) holder += " on " + text::escapeForMessage(lock.host);
    return "it is open in LibreOffice, locked by " + holder;
}

}  // namespace nendaro::office
