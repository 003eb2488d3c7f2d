#pragma once
// How the parts below the window fail: one type for every failure, with its kind, for callers
// that act on it, the text for the user and the file, line and column it concerns; Status, the
// outcome of an operation, Result, a value or the failure that kept it from being had, and
// Outcome, a status with the notices an operation has to pass on to the user.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nendaro {

// What kind of failure it is. Callers act on the kind (a cancel is not told, a save falls back
// to text after some); each front end shows a failure by its kind.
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
    TooLarge,           // the table does not fit the workbook format asked for
    NameNotText,        // the file name cannot be handed to the spreadsheet server as text
    SaveRefused,        // the spreadsheet server could not save the workbook
    ServerFault,        // a call to the spreadsheet server failed; the save stopped there
    Lossy,              // a notice: the work went on, but not every text is kept as it is
    NoSuchRecord,       // the file has no element of the record asked for
    LeftOut,            // a notice: values belong to other kinds of records than the table's
    Losses,             // a notice: the reading's rules lost values (replaced, records merged)
};

// A failure: its kind, the text for the user and where it applies. Below an operation's edge
// the text is the reason ("No space left on device"); an operation of the converter gives the
// whole message the user reads.
struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string text;       // e.g. "No space left on device"
    std::string path = {};  // the file it concerns; empty when none does
    long line = 0;          // where malformed input went wrong, 1-based; 0 when not known
    long column = 0;

    // The failure an errno value stands for, with the system's text for it.
    static Failure ofErrno(int error, std::string path = {});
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
    Failure& failure() noexcept { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// A value, or the failure that kept it from being had. Tests true when it holds the value.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::move(value)) {}
    Result(Failure failure) : held_(std::move(failure)) {}

    bool ok() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    // The value; only for a result that holds one.
    const T& value() const noexcept { return *std::get_if<T>(&held_); }
    T& value() noexcept { return *std::get_if<T>(&held_); }
    // Why there is no value; only for a failed result.
    const Failure& failure() const noexcept { return *std::get_if<Failure>(&held_); }
    // The failure as a status (success when the value is there).
    Status status() const {
        if (ok()) return {};
        return failure();
    }

private:
    std::variant<T, Failure> held_;
};

// What an operation that the user hears about passes on besides its status, in the order met:
// warnings of work that went on (texts a workbook cannot show as they are, an encoding read as
// bytes) and failures it got past (a workbook that could not be made before the text in its
// place was written). Each is a Failure with its kind and the whole text for the user.
using Notices = std::vector<Failure>;

// The outcome of such an operation: its status and its notices. The notices are told before the
// status' failure; a cancel is not told at all.
class [[nodiscard]] Outcome : public Status {
public:
    Outcome() = default;
    Outcome(Status status, Notices told = {})
        : Status(std::move(status)), notices(std::move(told)) {}
    Outcome(Failure failure, Notices told = {})
        : Status(std::move(failure)), notices(std::move(told)) {}

    Notices notices;
};

}  // namespace nendaro
