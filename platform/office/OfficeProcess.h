#pragma once
// A private LibreOffice process: found, started headless with a profile of its own and a
// pipe to accept one connection, and stopped again with everything it left behind.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "OfficeError.h"
#include "OfficeLock.h"

namespace nendaro::office {

// The office program to start.
struct OfficeProgram {
    std::string executable;  // what is executed
    std::string programDir;  // LibreOffice's program directory (holds fundamentalrc)
    bool direct = false;     // executable is soffice.bin itself, not a launcher
};

// Finds the office: $NENDARO_OFFICE if set, else soffice on PATH, else the standard place.
// Where the found program is LibreOffice's soffice script, runs soffice.bin directly so that
// the process we start is the office itself. Throws OfficeError when there is none.
OfficeProgram findOffice();

class OfficeProcess {
public:
    // Starts program in a process group of its own. Returns once the program runs; throws
    // OfficeError when it cannot be executed. First removes the profiles of earlier
    // processes whose owner is gone.
    explicit OfficeProcess(const OfficeProgram& program);
    // Stops the office if it still runs and deletes its profile.
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Name of the pipe the office accepts its connection on.
    const std::string& pipeName() const noexcept { return pipeName_; }
    // The office's program directory.
    const std::string& programDir() const noexcept { return programDir_; }
    // Process id of the office (also its process group id).
    pid_t pid() const noexcept { return pid_; }
    // True while the office process has not exited.
    bool running();
    // Waits up to timeout for the office to exit; true when it has.
    bool waitForExit(std::chrono::milliseconds timeout);
    // The exit status of the office once it has exited by itself, else -1. Reaps it and
    // ends what is left of its process group.
    int exitCode();
    // Starts the office again on the same profile and pipe, after it exited or is killed.
    void restart();
    // Ends the office: waits up to grace for it to exit by itself, then kills its process
    // group, reaps it, and deletes the profile. Safe to call more than once.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    // Prefix of every profile directory and pipe name, followed by the owner's pid.
    static constexpr const char* kNamePrefix = kOwnedNamePrefix;

    // Exit status by which LibreOffice asks to be started again.
    static constexpr int kRestartCode = 81;

private:
    void spawn();
    void reap(int options);

    std::vector<std::string> args_;
    std::vector<std::string> env_;
    int exitCode_ = -1;

    std::string profileDir_;
    std::string pipeName_;
    std::string programDir_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace nendaro::office
