#pragma once
// How the converter's work reaches the user: the progress indicator it moves, and how the
// failures and notices its operations return are shown. The converter tells nobody itself:
// each front end shows them through a function of its own (the window in a box or its status
// bar, nendaro-convert as lines on standard error), under the caption and icon given here.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/Failure.h"
#include "platform/text/Text.h"

namespace nendaro {

// The file's name without its directory, as messages name it.
inline std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's name as messages show it: its base name, with control characters and bytes that
// are not UTF-8 escaped as any bytes from a file are (text::escapeForMessage()), so that no
// name writes to a terminal or breaks a message's line.
inline std::string nameForMessage(std::string_view path) {
    return text::escapeForMessage(baseName(path));
}

// Icon of a message box.
enum class MessageIcon { Information, Warning, Error };

// The caption a failure or notice of this kind is shown under: "Message" for what keeps a
// workbook from being made (the table is then saved as text in its place), "Error" for a
// record the file does not have, "Note" for values left out of a table of records, "Warning"
// for the rest. Failures that end a save in the server, memory and cancels are each front end's
// own.
constexpr std::string_view captionOf(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::OfficeUnavailable:
        case FailureKind::TooLarge:
        case FailureKind::NameNotText:
            return "Message";
        case FailureKind::NoSuchRecord:
            return "Error";
        case FailureKind::LeftOut:
            return "Note";
        default:
            return "Warning";
    }
}

// The icon it is shown with: the server's refusal to save is an error under "Warning".
constexpr MessageIcon iconOf(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::OfficeUnavailable:
        case FailureKind::TooLarge:
        case FailureKind::NameNotText:
        case FailureKind::LeftOut:
            return MessageIcon::Information;
        case FailureKind::SaveRefused:
        case FailureKind::NoSuchRecord:
            return MessageIcon::Error;
        default:
            return MessageIcon::Warning;
    }
}

// Progress of one long operation: start, any number of advances, finish.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Shows the indicator at position 0 of maximum.
    virtual void start(std::int64_t maximum) = 0;
    // Moves the position on by steps.
    virtual void advance(std::int64_t steps) = 0;
    // Closes the indicator.
    virtual void finish() = 0;
    // How many rows a load has read so far; told before each advance of a load. An indicator
    // that does not show them ignores it.
    virtual void rowsRead(std::uint64_t rows) { (void)rows; }
};

// Progress that nobody sees.
class SilentProgress final : public ProgressSink {
public:
    void start(std::int64_t) override {}
    void advance(std::int64_t) override {}
    void finish() override {}
};

// Closes a progress indicator on every way out of a scope.
class ProgressScope {
public:
    ProgressScope(ProgressSink& sink, std::int64_t maximum) : sink_(sink) { sink_.start(maximum); }
    ~ProgressScope() { sink_.finish(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    ProgressSink& sink_;
};

}  // namespace nendaro
