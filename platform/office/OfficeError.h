#pragma once
// How the spreadsheet server's workbook writers report a failure.

#include <stdexcept>
#include <string>

namespace nendaro::office {

// A failure of a workbook writer: what went wrong, with the errno value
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

}  // namespace nendaro::office
