#pragma once
// LibreOffice's lock files: ".~lock.NAME#" beside a file that an office has open, naming who
// holds it. The offices that earlier versions of Nendaro ran named their profiles after
// their owner's process number, so that a lock one of them left when it was killed can be
// told from one that a running office holds.

#include <optional>
#include <string>
#include <string_view>

namespace nendaro::office {

// Prefix of the profile directories and pipe names of those offices, followed by the owner's
// pid.
inline constexpr const char* kOwnedNamePrefix = "nendaro-office-";

// Whether text names a profile or pipe of ours whose owner has died.
bool namesDeadOwner(std::string_view text);

// Who holds a file open, as its lock file says.
struct OfficeLock {
    std::string user;  // the office's user name, else the system's
    std::string host;
    // Written on this host by such an office whose owner has died.
    bool leftByDeadOffice = false;
};

// The lock file that guards path.
std::string lockFileOf(const std::string& path);
// The lock on path, if its lock file exists and can be read: the one beside the file that
// path names, links followed. A lock file that is not a regular file is no lock.
std::optional<OfficeLock> readOfficeLock(const std::string& path);
// The reason a locked file cannot be written: "it is open in LibreOffice, locked by U on H".
std::string lockedReason(const OfficeLock& lock);

}  // namespace nendaro::office
