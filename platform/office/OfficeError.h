#pragma once
// How the spreadsheet server's workbook writers report a failure: an exception carrying the
// Failure, which the server turns into an automation error at its boundary.

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "Cancel.h"
#include "Failure.h"

namespace nendaro::office {

// A failure of a workbook writer.
class OfficeError : public std::runtime_error {
public:
    explicit OfficeError(Failure failure)
        : std::runtime_error(failure.text), failure_(std::move(failure)) {}
    // what: the failure in words; code: the errno value that describes it best.
    OfficeError(const std::string& what, int code)
        : std::runtime_error(what), failure_{kindOfErrno(code), what}, code_(code) {}
    // What went wrong, and its kind.
    const Failure& failure() const noexcept { return failure_; }
    // The errno value describing the failure, or 0 when it was made from a Failure.
    int code() const noexcept { return code_; }

private:
    Failure failure_;
    int code_ = 0;
};

// Throws the failure of a cancelled save when the calling thread's work has been cancelled;
// writers call it at each block they write.
inline void throwIfCancelled() {
    if (cancelRequested()) throw OfficeError(Failure::ofErrno(ECANCELED));
}

}  // namespace nendaro::office
