// nendaro-convert: the window's Open and Save As, for batch use.
//
//   nendaro-convert [--text] INPUT OUTPUT
//
// Loads INPUT as File > Open does (columns fitted, as Auto Width is on by default) and saves
// OUTPUT as File > Save As does: an .xlsx workbook when its name ends in .xlsx, else an .xls
// one; --text always writes tab-separated text. Messages the window would show in a box go to
// standard error behind their caption.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Automation.h"
#include "DefaultServers.h"
#include "Kernel.h"

namespace {

constexpr const char* kUsage = "usage: nendaro-convert [--text] INPUT OUTPUT\n";
constexpr const char* kHelp =
    "Converts a simply structured XML file into a spreadsheet: one column per element\n"
    "name that holds text, one row per record.\n"
    "\n"
    "OUTPUT ending in .xlsx gets an Excel Workbook (.xlsx, no office program needed);\n"
    "any other name an Excel 97 workbook (.xls, made by LibreOffice).\n"
    "\n"
    "  --text   write tab-separated text with CR LF line ends instead of a workbook\n"
    "  --help   show this help\n"
    "\n"
    "Exit status: 0 when OUTPUT was saved; 1 when INPUT cannot be opened or read, yields no\n"
    "columns, or OUTPUT cannot be written; 2 for wrong usage.\n";

class StderrMessages final : public nendaro::MessageSink {
public:
    void showMessage(std::string_view caption, std::string_view text,
                     nendaro::MessageIcon) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

// A percentage on the terminal, shown only once an operation has run for a while.
class TerminalProgress final : public nendaro::ProgressSink {
public:
    void start(std::int64_t maximum) override {
        maximum_ = maximum > 0 ? maximum : 1;
        position_ = 0;
        started_ = Clock::now();
        lastDrawn_ = started_;
        shown_ = false;
    }
    void advance(std::int64_t steps) override {
        position_ += steps;
        const auto now = Clock::now();
        if (now - started_ < kQuietPeriod || now - lastDrawn_ < kRedrawInterval) return;
        lastDrawn_ = now;
        shown_ = true;
        const auto percent = std::min<std::int64_t>(100, position_ * 100 / maximum_);
        std::fprintf(stderr, "\rProcessing... %3d%%", static_cast<int>(percent));
        std::fflush(stderr);
    }
    void finish() override {
        if (shown_) std::fputs("\r                   \r", stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuietPeriod = std::chrono::milliseconds(700);
    static constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
    std::int64_t maximum_ = 1;
    std::int64_t position_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    nendaro::registerDefaultServers();

    bool textOnly = false;
    bool optionsDone = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            paths.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--text") {
            textOnly = true;
        } else {
            std::fprintf(stderr, "nendaro-convert: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (paths.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    StderrMessages messages;
    std::unique_ptr<nendaro::ProgressSink> progress;
    if (isatty(STDERR_FILENO))
        progress = std::make_unique<TerminalProgress>();
    else
        progress = std::make_unique<nendaro::SilentProgress>();
    nendaro::OSTREL converter(std::move(progress), messages);
    nendaro::ResultTable table;

    if (!converter.LoadFile(table, paths[0])) return 1;
    converter.AutoFitColumns(table);
    if (table.columnCount() == 0) {
        messages.showMessage("Message", "Please Open a XML file first.",
                             nendaro::MessageIcon::Information);
        return 1;
    }
    std::string reason;
    bool saved = false;
    try {
        saved = textOnly ? converter.WriteTabText(table, paths[1], reason)
                         : converter.SaveTable(table, paths[1], reason);
    } catch (const nendaro::automation::Error& error) {
        // The window shows such an error in its error box.
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
    if (!saved) {
        messages.showMessage("Warning", nendaro::saveFailedMessage(paths[1], reason),
                             nendaro::MessageIcon::Warning);
        return 1;
    }
    return 0;
}
