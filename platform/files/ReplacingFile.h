#pragma once
// Saving a file so that a failed save never destroys the previous one: the bytes go to a
// temporary beside the target, which is put in its place only once complete. Where the file
// system allows, the temporary has no name until then (O_TMPFILE), so an interrupted save
// leaves nothing behind; elsewhere it is named after the process that writes it, removed on
// SIGINT and SIGTERM, and swept by a later save into the folder once its writer is dead.
//
// Anything that exists and is not a regular file (a device, a pipe) and a link that names no
// file yet are written in place, as they cannot be replaced; a pipe only while a program
// reads it. A file the user may not write stays untouched, and so does the file behind a link
// that the kernel would not follow for the user (checkLinksFollowable).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/files/Failure.h"

namespace nendaro {

class ReplacingFile {
public:
    // Beginning of the names of the temporaries; the rest is the writer's host and process.
    static constexpr std::string_view kTemporaryPrefix = ".nendaro-";

    ReplacingFile() = default;
    // Closes the file; a temporary not yet committed is removed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Opens path's destination for writing; fails when it cannot be.
    Status open(const std::string& path);
    // As open(), for a writer that opens the file by name itself (a library that takes a
    // file name): the temporary gets a name from the start, written() says which.
    Status openNamed(const std::string& path);
    // The name of the file being written: the named temporary, or the destination itself
    // when it is written in place (as this file's open descriptor, /proc/self/fd/N, where
    // there is /proc: a writer that opens it to create it then meets no rule on creating
    // files in shared folders). Empty for an unnamed temporary.
    const std::string& written() const noexcept {
        return kind_ == Kind::InPlace ? inPlace_ : temp_;
    }
    // Whether the file written can be sought in: a temporary, or a regular file written in
    // place; not a pipe or a device.
    bool seekable() const noexcept { return kind_ != Kind::InPlace || regular_; }
    // Appends bytes; they are written a large block at a time.
    void write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kBufferSize) {
            flush();
            if (bytes.size() > kBufferSize) return writeAll(bytes);
        }
        buffer_.append(bytes);
    }
    void write(char c) {
        if (buffer_.size() == kBufferSize) flush();
        buffer_.push_back(c);
    }
    // Writes what is buffered, syncs the file to the disk, closes it and puts it in place of
    // the target (then syncs the folder, or leaves that to the FolderSyncs in force); fails
    // with the first failure (a write's included) when the save did not complete. A mode or
    // owner the file system cannot hold is skipped.
    Status commit();

    // While one exists (in any thread), commits leave their folders to it, and it syncs each
    // once as it ends: a run of many saves into one folder syncs it once, not once a file.
    // Each file is still synced before its rename. End it before the run says it is done.
    class FolderSyncs {
    public:
        FolderSyncs();
        ~FolderSyncs();
        FolderSyncs(const FolderSyncs&) = delete;
        FolderSyncs& operator=(const FolderSyncs&) = delete;
    };

    // Makes SIGINT, SIGTERM and SIGHUP remove the named temporaries of saves in progress before
    // the process ends as the signal would. For programs that leave those signals at their
    // default; call once at start.
    static void removeTemporariesOnSignals();
    // Removes the temporaries in folder that a save on this host left when its process died.
    static void sweepStaleTemporaries(const std::string& folder);

private:
    enum class Kind {
        InPlace,  // the destination itself
        Unnamed,  // an O_TMPFILE in the target's folder, named just before the rename
        Named,    // a temporary with a name from the start
    };
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    Status openDestination(const std::string& path, bool named);
    // Opens a temporary in folder, unnamed if allowed and possible; false with errno set when
    // none can be made.
    bool openTemporary(const std::string& folder, bool unnamed);
    Status openInPlace(const std::string& path, int flags);
    Status nameTemporary();
    void forgetTemporary();
    void flush();
    void writeAll(std::string_view bytes);

    Kind kind_ = Kind::InPlace;
    int fd_ = -1;
    int error_ = 0;           // errno of the first failed write, or 0
    std::string buffer_;      // bytes not yet written
    std::string folder_;      // the target's folder
    std::string temp_;        // the named temporary, until renamed or removed
    int signalSlot_ = -1;     // where temp_ is known to the signal handler, or -1
    std::string target_;      // the file the temporary replaces
    std::string inPlace_;     // written in place: the name written() gives
    mode_t mode_ = 0;         // the mode the file gets: the target's, or a new file's
    bool regular_ = false;    // written in place, and a regular file (one that can be synced)
    bool keepOwner_ = false;  // give the file the target's owner and group
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// Fails with EACCES, as the kernel's own open would, where reaching path takes a link that the
// kernel does not follow for this process: with fs.protected_symlinks on, a link in a sticky,
// world-writable folder (such as /tmp) that belongs to neither the folder's owner nor the
// process's user. Every other link, and a path that does not lead anywhere, passes.
Status checkLinksFollowable(const std::string& path);
// The file path leads to, every link followed as the kernel follows them (the rest of a path
// that leads nowhere kept as it stands), absolute; fails as checkLinksFollowable() does where
// fs.protected_symlinks is on.
Result<std::string> followLinks(const std::string& path);

}  // namespace nendaro
