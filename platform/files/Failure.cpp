#include "platform/files/Failure.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace nendaro {

FailureKind kindOfErrno(int error) noexcept {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return FailureKind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return FailureKind::NoPermission;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FailureKind::NoSpace;
        case ENOMEM:
            return FailureKind::OutOfMemory;
        case ECANCELED:
            return FailureKind::Cancelled;
        default:
            return FailureKind::Other;
    }
}

Failure Failure::ofErrno(int error, std::string path) {
    return {kindOfErrno(error), std::strerror(error), std::move(path)};
}

}  // namespace nendaro
