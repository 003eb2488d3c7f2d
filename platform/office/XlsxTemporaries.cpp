#include "platform/office/XlsxTemporaries.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "platform/files/FileCalls.h"

namespace nendaro::office {
namespace {

std::mutex gTempFilesMutex;
// The workbooks' temporaries by the tmpdir option that names them.
std::map<std::string, std::shared_ptr<XlsxTemporaries>>& tempFilesByKey() {
    static std::map<std::string, std::shared_ptr<XlsxTemporaries>> map;
    return map;
}

// Writes go out a large block at a time: the sheet's part is as big as the table's text and
// more.
constexpr std::size_t kTempBuffer = std::size_t{1} << 16;

struct TempCookie {
    int fd;
    std::shared_ptr<XlsxTemporaries> owner;  // kept while a file is open
    char buffer[kTempBuffer];                // the stream's, until it is closed
};

ssize_t cookieRead(void* cookie, char* buffer, size_t size) {
    const auto* c = static_cast<TempCookie*>(cookie);
    if (c->owner->refused()) return -1;
    for (;;) {
        const ssize_t got = fileCalls().read(c->fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            if (got < 0) c->owner->fail(errno);
            return got;
        }
    }
}

ssize_t cookieWrite(void* cookie, const char* buffer, size_t size) {
    const auto* c = static_cast<TempCookie*>(cookie);
    if (c->owner->refused()) return -1;
    int error = 0;
    const std::size_t written = writeFully(c->fd, std::string_view(buffer, size), error);
    if (error == 0) return static_cast<ssize_t>(written);
    c->owner->fail(error);
    errno = error;
    return -1;
}

int cookieSeek(void* cookie, off64_t* position, int whence) {
    const auto* c = static_cast<TempCookie*>(cookie);
    const off64_t at = ::lseek64(c->fd, *position, whence);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

int cookieClose(void* cookie) {
    auto* c = static_cast<TempCookie*>(cookie);
    const int closed = fileCalls().close(c->fd);
    if (closed != 0) c->owner->fail(errno);
    delete c;
    return closed;
}

}  // namespace

bool XlsxTemporaries::refused() {
    // Acquire: the writing thread reads the flag that the saving thread made and then set
    // here.
    const CancelFlag* flag = cancel.load(std::memory_order_acquire);
    if (!flag || !flag->requested()) [[likely]]
        return false;
    fail(ECANCELED);
    errno = ECANCELED;
    return true;
}

std::string registerXlsxTemporaries(std::shared_ptr<XlsxTemporaries> temps) {
    static std::atomic<unsigned long> made{0};
    const std::lock_guard lock(gTempFilesMutex);
    std::string key =
        temps->folder + "/nendaro-xlsx-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    tempFilesByKey()[key] = std::move(temps);
    return key;
}

void forgetXlsxTemporaries(const std::string& key) {
    const std::lock_guard lock(gTempFilesMutex);
    tempFilesByKey().erase(key);
}

}  // namespace nendaro::office

extern "C" FILE* lxw_tmpfile(char* tmpdir) {
    using namespace nendaro;
    using namespace nendaro::office;
    std::shared_ptr<XlsxTemporaries> owner;
    {
        const std::lock_guard lock(gTempFilesMutex);
        const auto found = tmpdir ? tempFilesByKey().find(tmpdir) : tempFilesByKey().end();
        if (found != tempFilesByKey().end()) owner = found->second;
    }
    if (!owner) {  // not a workbook of ours
        errno = EINVAL;
        return nullptr;
    }
    const int fd = openUnnamedTemporary(owner->folder, ".nendaro-xlsx-");
    if (fd < 0) {
        owner->fail(errno);
        return nullptr;
    }
    auto* cookie = new (std::nothrow) TempCookie{fd, owner, {}};
    FILE* file =
        cookie ? fopencookie(cookie, "w+b", {cookieRead, cookieWrite, cookieSeek, cookieClose})
               : nullptr;
    if (!file) {
        owner->fail(ENOMEM);
        delete cookie;
        fileCalls().close(fd);
        return nullptr;
    }
    setvbuf(file, cookie->buffer, _IOFBF, kTempBuffer);
    return file;
}
