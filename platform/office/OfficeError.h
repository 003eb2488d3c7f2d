#pragma once
// How the spreadsheet server's parts fail, one way for all: where a failure is met, an
// OfficeError carrying its Failure is thrown; the server turns it into an automation error at
// its boundary. A failure met while rows are passed on to a workbook's file is kept by the
// workbook engine and thrown by its save. What can only be a fault of the code itself (a
// layout computed twice that came out two ways) is a std::logic_error, thrown by
// inconsistent() alone.

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/Failure.h"
#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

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

// A path as the server's messages show it: control characters (a line feed among them) and
// bytes that are not UTF-8 escaped, so that a message stays on its lines whatever the name.
inline std::string shown(std::string_view path) {
    return text::escapeForMessage(path);
}

// The failure of doing something (make, write, read back) to a temporary file in folder, for
// the reason errno value error gives: "cannot write a temporary file in /tmp: ...".
inline OfficeError temporaryFileError(std::string_view doing, const std::string& folder,
                                      int error) {
    return OfficeError("cannot " + std::string(doing) + " a temporary file in " + shown(folder) +
                           ": " + Failure::ofErrno(error).text,
                       error);
}

// The failure of a save to path, for the reason failure gives: "cannot store PATH: reason",
// of the reason's kind and errno value.
inline OfficeError storingError(const std::string& path, const OfficeError& reason) {
    const std::string text = "cannot store " + shown(path) + ": " + reason.what();
    if (reason.code() != 0) return OfficeError(text, reason.code());
    return OfficeError(Failure{reason.failure().kind, text});
}
inline OfficeError storingError(const std::string& path, const Failure& reason) {
    return OfficeError(Failure{reason.kind, "cannot store " + shown(path) + ": " + reason.text});
}

// Throws the failure of a cancelled save when the calling thread's work has been cancelled;
// writers call it at each block they write.
inline void throwIfCancelled() {
    if (cancelRequested()) throw OfficeError(Failure::ofErrno(ECANCELED));
}

// Stops at a fault of the code itself: what was laid out in advance and what was written
// disagree. Never a failure of the system or of the input.
[[noreturn]] inline void inconsistent(const std::string& what) {
    throw std::logic_error(what);
}

}  // namespace nendaro::office
