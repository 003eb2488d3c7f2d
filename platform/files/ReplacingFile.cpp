#include "platform/files/ReplacingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include "platform/files/FileCalls.h"

namespace nendaro {

namespace {

Status fail(int error) {
    return Failure::ofErrno(error);
}

// This host, as eight hex digits in the temporaries' names: a process number says whether the
// writer is alive only on the host that ran it (the folder may be shared).
const std::string& hostTag() {
    static const std::string tag = [] {
        char name[HOST_NAME_MAX + 1] = {};
        gethostname(name, sizeof name - 1);
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char* p = name; *p; ++p)
            hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", hash);
        return std::string(hex);
    }();
    return tag;
}

// ".nendaro-<host>-<pid>-": the names this process gives its temporaries begin so.
std::string ownPrefix() {
    return std::string(ReplacingFile::kTemporaryPrefix) + hostTag() + "-" +
           std::to_string(getpid()) + "-";
}

// Named temporaries of saves in progress, for the signal handler, which may only read them.
struct SignalSlot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX];
};
constexpr int kSignalSlots = 16;
SignalSlot gSignalSlots[kSignalSlots];

int rememberForSignals(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSignalSlots; ++i) {
        SignalSlot& slot = gSignalSlots[i];
        if (slot.claimed.exchange(true)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.ready.store(true);
        return i;
    }
    return -1;  // more saves at once than slots: the sweep catches what a signal leaves
}

void forgetForSignals(int i) {
    if (i < 0) return;
    gSignalSlots[i].ready.store(false);
    gSignalSlots[i].claimed.store(false);
}

extern "C" void removeTemporariesAndEnd(int signal) {
    for (SignalSlot& slot : gSignalSlots)
        if (slot.ready.load()) unlink(slot.path);
    // The handler was installed with SA_RESETHAND: the signal now ends the process.
    raise(signal);
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) fileCalls().close(fd_);
    forgetTemporary();
}

void ReplacingFile::forgetTemporary() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    forgetForSignals(signalSlot_);
    signalSlot_ = -1;
}

Status ReplacingFile::open(const std::string& path) {
    return openDestination(path, false);
}

Status ReplacingFile::openNamed(const std::string& path) {
    return openDestination(path, true);
}

namespace {

// Whether the kernel lets this process rename another file over an existing one of owner in
// folder: in a sticky folder only the file's owner, the folder's and a privileged process may.
bool mayRenameOver(const std::string& folder, uid_t owner) {
    const uid_t user = geteuid();
    if (user == 0 || owner == user) return true;
    struct stat info {};
    return stat(folder.c_str(), &info) != 0 || !(info.st_mode & S_ISVTX) || info.st_uid == user;
}

// The components of path between its slashes, in order.
std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> components;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        if (slash > from) components.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return components;
}

}  // namespace

Result<std::string> followLinks(const std::string& path) {
    // The path is walked as the kernel walks it, one component at a time, each link replaced
    // by what it names; reached holds the folders walked so far ("" for the root), free of
    // links, so that ".." is only the removal of its last component.
    std::string reached;
    if (path.empty() || path[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (!here) return path;
        reached = here;
        std::free(here);
        if (reached == "/") reached.clear();
    }
    std::deque<std::string> rest = componentsOf(path);
    const bool guarded = linksProtected();
    const uid_t user = geteuid();
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            reached.erase(std::min(reached.size(), reached.rfind('/')));
            continue;
        }
        std::string next = reached + "/" + name;
        struct stat link {};
        if (lstat(next.c_str(), &link) != 0) {
            // Nothing further to follow: the rest is named as it stands.
            for (const std::string& more : rest) next += "/" + more;
            return next;
        }
        if (!S_ISLNK(link.st_mode)) {
            reached = std::move(next);
            continue;
        }
        struct stat folder {};
        constexpr mode_t kShared = S_ISVTX | S_IWOTH;
        if (guarded && link.st_uid != user &&
            stat(reached.empty() ? "/" : reached.c_str(), &folder) == 0 &&
            (folder.st_mode & kShared) == kShared && folder.st_uid != link.st_uid)
            return Failure::ofErrno(EACCES);
        if (++links > 40) return path;  // the open itself fails (ELOOP)
        char named[PATH_MAX];
        const ssize_t length = readlink(next.c_str(), named, sizeof named);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof named) return path;
        const std::string target(named, static_cast<std::size_t>(length));
        if (target[0] == '/') reached.clear();
        std::deque<std::string> more = componentsOf(target);
        rest.insert(rest.begin(), more.begin(), more.end());
    }
    return reached.empty() ? std::string("/") : reached;
}

Status checkLinksFollowable(const std::string& path) {
    if (!linksProtected()) return {};
    return followLinks(path).status();
}

Status ReplacingFile::openDestination(const std::string& path, bool named) {
    // The file is replaced where its links lead. Where the kernel guards links in shared
    // folders, they are followed by the same walk that applies its rule, so that a link put
    // in place after the check cannot lead the save elsewhere.
    std::string target = path;
    if (linksProtected()) {
        Result<std::string> followed = followLinks(path);
        if (!followed) return fail(EACCES);
        target = std::move(followed.value());
    } else if (char* resolved = realpath(path.c_str(), nullptr)) {  // follow links to the file
        target = resolved;
        std::free(resolved);
    }
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    struct stat link {};
    const bool danglingLink = !exists && lstat(path.c_str(), &link) == 0;
    if ((exists && !S_ISREG(info.st_mode)) || danglingLink)
        return openInPlace(path, O_CREAT | O_TRUNC);
    if (exists && access(target.c_str(), W_OK) != 0) return fail(errno);
    if (exists) {
        mode_ = info.st_mode & 07777;
        // Only root can give a file to someone else; a user's own replacement is theirs.
        keepOwner_ = geteuid() == 0;
        owner_ = info.st_uid;
        group_ = info.st_gid;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    const auto slash = target.find_last_of('/');
    folder_ = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    target_ = std::move(target);
    // A file the user may write in a folder they may not (a shared folder, a group-writable
    // file of someone else's) can only be saved in place: no temporary can be made beside it;
    // nor can one be renamed over another user's file in a sticky folder (/tmp). These are the
    // cases where a failed save can lose the previous contents.
    if (exists && !mayRenameOver(folder_, info.st_uid)) return openInPlace(target_, O_TRUNC);
    if (openTemporary(folder_, !named)) return {};
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM)) return openInPlace(target_, O_TRUNC);
    return fail(error);
}

Status ReplacingFile::openInPlace(const std::string& path, int flags) {
    kind_ = Kind::InPlace;
    if (&path != &target_) target_ = path;
    // A pipe that no program reads would block the open for good: without a reader it fails
    // instead, once a reader that is on its way (started just before) has had two seconds to
    // come, and with one it is written as any file is.
    for (int wait = 0;; ++wait) {
        fd_ = fileCalls().open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | flags, 0666);
        if (fd_ >= 0 || errno != ENXIO || wait == 200) break;
        usleep(10000);
    }
    if (fd_ < 0) {
        if (errno == ENXIO)
            return Failure{FailureKind::Other, "it is a pipe that no program reads"};
        return fail(errno);
    }
    const int status = fcntl(fd_, F_GETFL);
    if (status != -1) fcntl(fd_, F_SETFL, status & ~O_NONBLOCK);
    struct stat info {};
    regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    inPlace_ = "/proc/self/fd/" + std::to_string(fd_);
    if (!regular_ || access(inPlace_.c_str(), F_OK) != 0) inPlace_ = target_;
    return {};
}

bool ReplacingFile::openTemporary(const std::string& folder, bool unnamed) {
    sweepStaleTemporaries(folder);
    if (unnamed) {
        fd_ = fileCalls().open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            kind_ = Kind::Unnamed;
            return true;
        }
        // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel does not know
        // them.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    temp_ = folder + "/" + ownPrefix() + "XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        errno = error;
        return false;
    }
    kind_ = Kind::Named;
    signalSlot_ = rememberForSignals(temp_);
    return true;
}

Status ReplacingFile::nameTemporary() {
    // Gives the unnamed temporary a name of its own beside the target, so that a rename can
    // put it in place; linking it over the target directly is not possible.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[7];
        static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 6; ++i) suffix[i] = kDigits[entropy() % 36];
        suffix[6] = 0;
        std::string name = folder_ + "/" + ownPrefix() + suffix;
        int linked =
            fileCalls().linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)  // no /proc: only a privileged process can do this
            linked = fileCalls().linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            temp_ = std::move(name);
            signalSlot_ = rememberForSignals(temp_);
            return {};
        }
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

void ReplacingFile::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

void ReplacingFile::writeAll(std::string_view bytes) {
    if (error_ == 0) writeFully(fd_, bytes, error_);
}

namespace {

// Whether a failed fchmod or fchown says only that the file system keeps no modes or owners
// (vfat, CIFS, some FUSE mounts): the file is then saved as that file system can hold it.
bool holdsNoModes(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// Makes the rename in folder survive a power loss. Best effort: the new file is complete and
// in place by now, and a folder the user may write but not read cannot even be opened.
void syncFolder(const std::string& folder) {
    const int fd = fileCalls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    fileCalls().fsync(fd);
    fileCalls().close(fd);
}

// The folders that commits left to the FolderSyncs in force, and how many are in force.
struct DeferredSyncs {
    std::mutex mutex;
    int scopes = 0;
    std::set<std::string> folders;
};
DeferredSyncs& deferredSyncs() {
    static DeferredSyncs syncs;
    return syncs;
}

// Syncs folder now, or once the FolderSyncs in force ends.
void syncFolderOrDefer(const std::string& folder) {
    DeferredSyncs& deferred = deferredSyncs();
    {
        const std::lock_guard lock(deferred.mutex);
        if (deferred.scopes > 0) {
            deferred.folders.insert(folder);
            return;
        }
    }
    syncFolder(folder);
}

}  // namespace

Status ReplacingFile::commit() {
    flush();
    if (error_ != 0) return fail(error_);
    if (kind_ != Kind::InPlace) {
        if (fileCalls().fchmod(fd_, mode_) != 0 && !holdsNoModes(errno)) return fail(errno);
        if (keepOwner_ && fileCalls().fchown(fd_, owner_, group_) != 0 && !holdsNoModes(errno))
            return fail(errno);
    }
    // The bytes reach the disk before the name does: after a power loss the target holds
    // either its previous contents or the new ones, never an empty file. A pipe or a device
    // cannot be synced (EINVAL).
    if ((kind_ != Kind::InPlace || regular_) && fileCalls().fsync(fd_) != 0 && errno != EINVAL)
        return fail(errno);
    if (kind_ == Kind::Unnamed)
        if (Status named = nameTemporary(); !named) return named;
    const int closing = fd_;
    fd_ = -1;
    if (fileCalls().close(closing) != 0) return fail(errno);
    if (kind_ == Kind::InPlace) return {};
    if (fileCalls().rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
    temp_.clear();
    forgetTemporary();
    syncFolderOrDefer(folder_);
    return {};
}

ReplacingFile::FolderSyncs::FolderSyncs() {
    DeferredSyncs& deferred = deferredSyncs();
    const std::lock_guard lock(deferred.mutex);
    ++deferred.scopes;
}

ReplacingFile::FolderSyncs::~FolderSyncs() {
    DeferredSyncs& deferred = deferredSyncs();
    std::set<std::string> folders;
    {
        const std::lock_guard lock(deferred.mutex);
        if (--deferred.scopes > 0) return;
        folders.swap(deferred.folders);
    }
    for (const std::string& folder : folders) syncFolder(folder);
}

void ReplacingFile::removeTemporariesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void ReplacingFile::sweepStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::string ours = std::string(kTemporaryPrefix) + hostTag() + "-";
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, ours.c_str(), ours.size()) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name + ours.size(), &end, 10);
        if (end == name + ours.size() || *end != '-' || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) unlinkat(dirfd(dir), name, 0);
    }
    closedir(dir);
}

}  // namespace nendaro
