#pragma once
// How the converter talks to the user: message boxes and a progress indicator. The window
// implements these with real widgets; the command-line tool and the tests with stand-ins.

#include <cstdint>
#include <string_view>

namespace nendaro {

// The file's name without its directory, as messages name it.
inline std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Icon of a message box.
enum class MessageIcon { Information, Warning, Error };

// Shows the user a message with an OK button.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows text under caption ("Message", "Warning", ...) with icon; returns when dismissed.
    virtual void showMessage(std::string_view caption, std::string_view text, MessageIcon icon) = 0;
};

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
