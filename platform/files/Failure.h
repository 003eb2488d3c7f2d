#pragma once
// How the parts below the window fail: one type for every failure, with its kind, for callers
// that act on it, and the text for the user; and Status, the outcome of an operation.

#include <optional>
#include <string>
#include <utility>

namespace nendaro {

// What kind of failure it is.
enum class FailureKind {
    Other,              // anything else; the text says what
    NotFound,           // no such file or folder
    NoPermission,       // the user may not (read-only file system included)
    NoSpace,            // the disk or the user's quota is full
    LockedBy,           // an office holds the file open; the text names who
    OutOfMemory,        // memory ran out
    MalformedInput,     // the input is not what the reading takes; line and column say where
    OfficeUnavailable,  // no spreadsheet server could be had
    Cancelled,          // the user asked the work to stop (ECANCELED)
};

// A failure: its kind and the text for the user.
struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string text;  // e.g. "No space left on device"
    long line = 0;     // where malformed input went wrong, 1-based; 0 when not known
    long column = 0;

    // The failure an errno value stands for, with the system's text for it.
    static Failure ofErrno(int error);
};

// The kind of failure an errno value stands for.
FailureKind kindOfErrno(int error) noexcept;

// The outcome of an operation: success, or the failure. Tests true on success.
class [[nodiscard]] Status {
public:
    // Success.
    Status() = default;
    // The operation failed.
    Status(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const noexcept { return !failure_; }
    explicit operator bool() const noexcept { return ok(); }
    // Why it failed; only for a failed status.
    const Failure& failure() const noexcept { return *failure_; }

private:
    std::optional<Failure> failure_;
};

}  // namespace nendaro
