#include "platform/office/SaveTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/ReplacingFile.h"
#include "platform/office/OfficeError.h"
#include "platform/office/OfficeLock.h"

namespace fs = std::filesystem;

namespace nendaro::office {

std::string checkSaveTarget(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::absolute(path, ec);
    if (ec || path.empty() || target.filename().empty())
        throw OfficeError("not a file name: " + shown(path), EINVAL);
    const fs::path folder = target.parent_path();
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw OfficeError("the folder " + shown(folder.string()) + " does not exist", ENOENT);
    // A file that an office has open is not replaced under it; a lock that an office of ours
    // left when it was killed is cleared away by the save.
    if (const auto lock = readOfficeLock(target.string()); lock && !lock->leftByDeadOffice)
        throw OfficeError(lockedReason(*lock), EBUSY);
    // Nor is a file replaced through a link that the kernel would not follow for the user.
    if (!checkLinksFollowable(target.string()))
        throw OfficeError(shown(target.string()) + " cannot be written", EACCES);
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw OfficeError(shown(target.string()) + " is a folder", EISDIR);
        if (::access(target.c_str(), W_OK) != 0)
            throw OfficeError(shown(target.string()) + " cannot be written", errno);
    } else if (::access(folder.c_str(), W_OK) != 0) {
        throw OfficeError("the folder " + shown(folder.string()) + " cannot be written", errno);
    }
    return target.string();
}

}  // namespace nendaro::office
