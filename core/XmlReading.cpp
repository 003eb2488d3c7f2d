// The reading as XML: the parser runs on a thread of its own, a few blocks of events ahead
// of the table, since the parse and the building of the table take about as long as each
// other.

#include <libxml/parser.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HelperThread.h"
#include "Readings.h"
#include "XmlParser.h"
#include "XmlTableBuilder.h"

namespace nendaro {

namespace {

using xml::EventBlock;

// Blocks of events parsed and not yet built into the table, at most: this bounds the memory
// the parser can run ahead by.
constexpr std::size_t kQueuedBlocks = 8;
// libxml2 parses nested elements without recursion and bounds the nesting of entities, so its
// stack stays small.
constexpr std::size_t kParserStack = std::size_t{2} << 20;

// Full blocks passed from the parser's thread to the builder's, and empty ones back.
class Handoff {
public:
    // The parser's side: hands over a full block and gets an empty one; false (and the block
    // kept) once the builder has given up.
    bool exchange(EventBlock& block) {
        std::unique_lock lock(mutex_);
        spaceFreed_.wait(lock, [this] { return full_.size() < kQueuedBlocks || abandoned_; });
        if (abandoned_) return false;
        full_.push_back(std::move(block));
        if (!empty_.empty()) {
            block = std::move(empty_.back());
            empty_.pop_back();
        } else {
            block = EventBlock();
        }
        blockReady_.notify_one();
        return true;
    }
    // The parser's side: nothing more comes.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        blockReady_.notify_one();
    }
    // The builder's side: gives back the block it has built and waits for the next; false
    // when the parser has finished and every block is built.
    bool next(EventBlock& block) {
        std::unique_lock lock(mutex_);
        block.clear();
        empty_.push_back(std::move(block));
        blockReady_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (full_.empty()) return false;
        block = std::move(full_.front());
        full_.pop_front();
        spaceFreed_.notify_one();
        return true;
    }
    // The builder's side: it has failed, and the parser is to stop.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        spaceFreed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable blockReady_, spaceFreed_;
    std::deque<EventBlock> full_;
    std::vector<EventBlock> empty_;
    bool finished_ = false;
    bool abandoned_ = false;
};

}  // namespace

Status readXml(TextInput& input, ResultTable& view, TableBuilder& table,
               const ReadingReport& report) {
    using xml::XmlBuilder;
    using xml::XmlParse;
    view.setEncoding("UTF-8");  // the parser hands over every text in UTF-8
    ProgressScope progress(report.progress, input.size());
    XmlBuilder builder(table, report.progress);
    xmlInitParser();  // once, before any parse on another thread
    // The parser runs on a thread of its own, a few blocks of events ahead of the table: the
    // two halves of the work take about as long as each other.
    Handoff handoff;
    // A small file's events get a block of about its size.
    const std::size_t eventBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(
        input.size() + 1, 4096, static_cast<std::int64_t>(xml::kEventBlock)));
    XmlParse parse(input, eventBytes,
                   [&handoff](EventBlock& block) { return handoff.exchange(block); });
    HelperThread parser;
    std::optional<Failure> failure;
    std::exception_ptr pending;
    // A file of one block is parsed in less time than a thread takes to start.
    const bool threaded =
        input.size() > static_cast<std::int64_t>(TextInput::kBlockSize) && parser.start(
                                                                               [&parse, &handoff] {
                                                                                   parse.run();
                                                                                   handoff.finish();
                                                                               },
                                                                               kParserStack);
    if (threaded) {
        try {
            EventBlock block;
            while (handoff.next(block)) builder.build(block);
        } catch (...) {
            handoff.abandon();
            parser.join();
            throw;
        }
        parser.join();
        failure = parse.failure();
        pending = parse.pending();
    } else {
        // A small file, or no thread to be had: the blocks are built as they fill.
        XmlParse here(input, eventBytes, [&builder](EventBlock& block) {
            builder.build(block);
            block.clear();
            return true;
        });
        here.run();
        failure = here.failure();
        pending = here.pending();
    }
    if (pending) std::rethrow_exception(pending);
    if (!failure) return {};
    // The table keeps what was read before the error.
    std::string where;
    if (failure->kind == FailureKind::MalformedInput)
        where = "line " + std::to_string(failure->line) + ", column " +
                std::to_string(failure->column) + ": ";
    report.messages.showMessage(
        "Warning",
        "Unable to read the file as XML: " + std::string(baseName(report.path)) + ", " + where +
            failure->text,
        MessageIcon::Warning);
    return *failure;
}

}  // namespace nendaro