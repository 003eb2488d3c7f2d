#pragma once
// LibreOffice's lock files: ".~lock.NAME#" beside a file that an office has open, naming who
// holds it. An office removes its lock when it closes the file, but not when it is killed or
// ends without closing it (a headless office given a file to open does); a lock counts only
// while its office runs. The offices that earlier versions of Nendaro ran named their profiles
// after their owner's process number, which tells whether one of them still runs.

#include <optional>
#include <string>
#include <string_view>

namespace nendaro::office {

// Prefix of the profile directories and pipe names of those offices, followed by the owner's
// pid.
inline constexpr const char* kOwnedNamePrefix = "nendaro-office-";

// Whether text names a profile or pipe of ours whose owner has died.
bool namesDeadOwner(std::string_view text);

// Whether a LibreOffice of systemUser's runs on this host with the profile at profileUrl (as
// its lock files name it): a running office listens on its pipe, named after its user and
// profile; one that has exited or was killed leaves none, or one that nobody listens on. True
// when it cannot be told (an unknown user, a pipe that cannot be tried).
bool officeRunsWith(const std::string& systemUser, const std::string& profileUrl);
// The name of the pipe an office of the user uid listens on with the profile at profileUrl:
// the uid and the MD5 of the URL as UTF-16LE.
std::string officePipeName(unsigned uid, const std::string& profileUrl);

// Who holds a file open, as its lock file says.
struct OfficeLock {
    std::string user;  // the office's user name, else the system's
    std::string host;
    // Written on this host by an office that no longer runs: one of ours whose owner has
    // died, or any other whose pipe nobody listens on.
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
