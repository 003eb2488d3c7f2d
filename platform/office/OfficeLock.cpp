#include "OfficeLock.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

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

std::optional<OfficeLock> readOfficeLock(const std::string& path) {
    std::ifstream file(lockFileOf(path), std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    // One entry: office user name, system user name, host, time, profile URL, ending in ';'.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == ',')
            fields.emplace_back();
        else if (c != ';' && c != '\r')
            fields.back() += c;
    }
    fields.resize(5);
    OfficeLock lock;
    lock.user = !fields[0].empty() ? fields[0] : fields[1];
    lock.host = fields[2];
    lock.leftByDeadOffice = namesDeadOwner(fields[4]);
    return lock;
}

std::string lockedReason(const OfficeLock& lock) {
    std::string holder = lock.user.empty() ? "someone" : lock.user;
    if (!lock.host.empty()) holder += " on " + lock.host;
    return "it is open in LibreOffice, locked by " + holder;
}

}  // namespace nendaro::office
