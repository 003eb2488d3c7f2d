#include "OfficeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <osl/file.hxx>
#include <rtl/ustring.hxx>

extern char** environ;

namespace fs = std::filesystem;
using rtl::OString;
using rtl::OStringToOUString;
using rtl::OUString;
using rtl::OUStringToOString;

namespace nendaro::office {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string searchPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// The value of key in a LibreOffice rc file ("key=value" lines), or empty.
std::string readRcValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return {};
}

std::string tempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string fileUrl(const std::string& systemPath) {
    OUString url;
    const OUString path = OStringToOUString(systemPath.c_str(), RTL_TEXTENCODING_UTF8);
    if (osl::FileBase::getFileURLFromSystemPath(path, url) != osl::FileBase::E_None)
        throw OfficeError("cannot make a file URL of " + systemPath, EINVAL);
    return OUStringToOString(url, RTL_TEXTENCODING_UTF8).getStr();
}

// Where LibreOffice keeps the socket of a named pipe.
std::string pipeSocketPath(const std::string& pipeName) {
    return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName;
}

// Removes profiles and pipe sockets whose owning process is gone: a program that was killed
// cannot clean up after itself, and its office died with it.
void sweepStale() {
    const std::string prefix = OfficeProcess::kNamePrefix;
    const std::string pipePrefix = "OSL_PIPE_" + std::to_string(::getuid()) + "_" + prefix;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tempDir(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && namesDeadOwner(name))
            fs::remove_all(entry.path(), ec);
    }
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, pipePrefix.size(), pipePrefix) == 0 && namesDeadOwner(name))
            fs::remove(entry.path(), ec);
    }
}

// Gives the new profile what keeps a headless start short: without a last version the
// office runs its graphics self-tests on every start, and without the build id it clears
// its extension cache and exits to be restarted.
void seedProfile(const fs::path& profile, const fs::path& programDir) {
    std::string version = readRcValue(programDir / "bootstraprc", "ProductKey");
    version = version.substr(version.find_last_of(' ') + 1);
    if (version.empty()) version = "99.9";  // any version not older than the office's
    fs::create_directories(profile / "user" / "extensions");
    std::ofstream xcu(profile / "user" / "registrymodifications.xcu");
    xcu << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
           "oor:op=\"fuse\"><value>"
        << version << "</value></prop></item>\n</oor:items>\n";
    const std::string buildId = readRcValue(programDir / "versionrc", "buildid");
    if (!buildId.empty()) std::ofstream(profile / "user" / "extensions" / "buildid") << buildId;
}

bool localeIsUtf8(const char* value) {
    if (!value || !*value) return false;
    const std::string v = value;
    return v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
           v.find("utf-8") != std::string::npos || v.find("UTF8") != std::string::npos;
}

// The child's environment: ours, with a UTF-8 locale (file names travel as UTF-8 URLs) and
// what LibreOffice's launcher script would have set.
std::vector<std::string> childEnvironment(bool direct, const std::string& tmp) {
    std::vector<std::string> env;
    const char* all = std::getenv("LC_ALL");
    const char* ctype = std::getenv("LC_CTYPE");
    const char* lang = std::getenv("LANG");
    const char* effective = all && *all ? all : ctype && *ctype ? ctype : lang;
    const bool keepLocale = localeIsUtf8(effective);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!keepLocale && entry.compare(0, 7, "LC_ALL=") == 0) continue;
        if (direct && entry.compare(0, 24, "SAL_ENABLE_FILE_LOCKING=") == 0) continue;
        if (entry.compare(0, 7, "TMPDIR=") == 0) continue;
        env.push_back(entry);
    }
    if (!keepLocale) env.push_back("LC_ALL=C.UTF-8");
    if (direct) env.push_back("SAL_ENABLE_FILE_LOCKING=1");
    // The office's temporary files go inside its profile, so that whatever a killed office
    // leaves there goes with the profile when it is swept.
    env.push_back("TMPDIR=" + tmp);
    // Building and storing a big sheet touches a few hundred MB of fresh memory: transparent
    // huge pages and a generous heap top save the office most of the page faults.
    if (!std::getenv("GLIBC_TUNABLES"))
        env.push_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

OfficeProgram findOffice() {
    std::string candidate;
    if (const char* configured = std::getenv("NENDARO_OFFICE"); configured && *configured) {
        candidate = configured;
    } else {
        candidate = searchPath("soffice");
        if (candidate.empty()) candidate = NENDARO_OFFICE_PROGRAM_DIR "/soffice";
    }
    if (!isExecutableFile(candidate))
        throw OfficeError("LibreOffice was not found at " + candidate, ENOENT);

    std::error_code ec;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) throw OfficeError("LibreOffice was not found at " + candidate, ENOENT);
    OfficeProgram program;
    program.programDir = real.parent_path().string();
    program.executable = real.string();
    // The soffice script starts a splash program that starts the office; the office itself
    // must be our child to be stopped reliably and to die with us.
    const std::string binary = (real.parent_path() / "soffice.bin").string();
    const std::string name = real.filename().string();
    if ((name == "soffice" || name == "soffice.bin") && isExecutableFile(binary)) {
        program.executable = binary;
        program.direct = true;
    }
    return program;
}

OfficeProcess::OfficeProcess(const OfficeProgram& program) : programDir_(program.programDir) {
    sweepStale();

    std::string pattern = tempDir() + "/" + kNamePrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw OfficeError("cannot create a profile directory in " + tempDir(), errno);
    profileDir_ = pattern;
    pipeName_ = fs::path(profileDir_).filename().string();

    std::vector<std::string> args = {
        program.executable, "--headless",  "--invisible",   "--nologo",
        "--nodefault",      "--norestore", "--nolockcheck",
    };
    std::vector<std::string> env;
    try {
        seedProfile(profileDir_, programDir_);
        args.push_back("-env:UserInstallation=" + fileUrl(profileDir_));
        args.push_back("--accept=pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext");
        const std::string tmp = profileDir_ + "/tmp";
        fs::create_directories(tmp);
        env = childEnvironment(program.direct, tmp);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(profileDir_, ec);
        throw;
    }
    args_ = std::move(args);
    env_ = std::move(env);
    try {
        spawn();
    } catch (...) {
        std::error_code ec;
        fs::remove_all(profileDir_, ec);
        profileDir_.clear();
        throw;
    }
}

void OfficeProcess::spawn() {
    std::vector<char*> argv = pointers(args_);
    std::vector<char*> envp = pointers(env_);
    exited_ = false;
    exitCode_ = -1;

    // The child reports a failed exec through this pipe; it closes on a successful one.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw OfficeError("cannot start LibreOffice", errno);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        // Dies with the thread that started it: the office must never outlive us.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (pid_ < 0) {
        ::close(report[0]);
        throw OfficeError("cannot start LibreOffice", forkError);
    }
    ::setpgid(pid_, pid_);  // also here, so that it holds before the child gets to it
    int execError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof execError) {
        ::killpg(pid_, SIGKILL);
        reap(0);
        throw OfficeError("cannot start " + args_.front(), execError);
    }
}

void OfficeProcess::restart() {
    if (running()) ::killpg(pid_, SIGKILL);
    if (!exited_) reap(0);
    spawn();
}

OfficeProcess::~OfficeProcess() {
    stop();
}

int OfficeProcess::exitCode() {
    if (!exited_ && !running()) {
        ::killpg(pid_, SIGKILL);
        reap(0);
    }
    return exitCode_;
}

bool OfficeProcess::running() {
    if (exited_ || pid_ <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves the process a zombie: its group id stays ours until stop() kills the
    // group and reaps it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_)
        return false;
    return true;
}

bool OfficeProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void OfficeProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ > 0 && !exited_) {
        waitForExit(grace);
        // Also ends anything the office started that is still in its group.
        ::killpg(pid_, SIGKILL);
        reap(0);
    }
    std::error_code ec;
    if (!profileDir_.empty()) {
        fs::remove_all(profileDir_, ec);
        fs::remove(pipeSocketPath(pipeName_), ec);
        profileDir_.clear();
    }
}

void OfficeProcess::reap(int options) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        exited_ = true;
        if (r == pid_ && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    }
}

}  // namespace nendaro::office
