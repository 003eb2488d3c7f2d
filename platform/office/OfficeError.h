#pragma once
// How the spreadsheet server's engines report a failure.

#include <stdexcept>
#include <string>

namespace nendaro::office {

// A failure of the office or of a workbook writer: what went wrong, with the errno value
// that describes it best.
class OfficeError : public std::runtime_error {
public:
    // what: the failure in words; code: an errno value (ENOENT, EACCES, EIO, ...).
    OfficeError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    // The errno value describing the failure.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The office could not be started or never answered: nothing of it ever worked.
class OfficeStartError : public OfficeError {
public:
    using OfficeError::OfficeError;
};

}  // namespace nendaro::office
