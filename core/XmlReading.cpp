// The parse of a file as standard XML, and the reading that builds its events into the
// table by the tag reading's rules: the parser runs on a thread of its own, a few blocks of
// events ahead of the table, since the parse and the building of the table take about as long
// as each other.

#include <libxml/parser.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "core/Readings.h"
#include "core/XmlParser.h"
#include "core/XmlTableBuilder.h"
#include "platform/text/Encoding.h"
#include "platform/text/Text.h"
#include "platform/text/WebEncoding.h"
#include "platform/threads/Handoff.h"
#include "platform/threads/HelperThread.h"

namespace nendaro {

namespace {

using xml::EventBlock;

// Blocks of events parsed and not yet built into the table, at most: this bounds the memory
// the parser can run ahead by.
constexpr std::size_t kQueuedBlocks = 8;
// libxml2 parses nested elements without recursion and bounds the nesting of entities, so its
// stack stays small.
constexpr std::size_t kParserStack = std::size_t{2} << 20;

}  // namespace

Status parseXml(TextInput& input, const ReadingReport& report, const EventConsumer& consume) {
    using xml::XmlParse;
    // A file declared in a label of the Encoding Standard's table is decoded as the tag
    // reading decodes it; UTF-32 is converted to UTF-8 as the tag reading converts it (libxml2
    // reads none of it); UTF-16, and names outside the table, are left to libxml2.
    const text::WebEncoding* encoding = nullptr;
    std::int64_t expectedSize = input.size();
    if (const FileEncoding declared = detectEncoding(input.head(kEncodingHeadSize));
        declared.wide) {
        if (declared.name.starts_with("UTF-32") &&
            input.convertToUtf8(declared.name, declared.markLength)) {
            encoding = text::encodingForLabel("utf-8");  // the declaration no longer holds
            expectedSize /= 4;  // markup and most text take a quarter of their size in UTF-8
        }
    } else if (!declared.name.empty()) {
        encoding = text::encodingForLabel(declared.name);
        if (encoding && !text::keepsAscii(*encoding)) encoding = nullptr;
    }
    ProgressScope progress(report.progress, expectedSize);
    xmlInitParser();  // once, before any parse on another thread
    // The parser runs on a thread of its own, a few blocks of events ahead of the table: the
    // two halves of the work take about as long as each other.
    Handoff<EventBlock> handoff(kQueuedBlocks);
    // A small file's events get a block of about its size.
    const std::size_t eventBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(
        expectedSize + 1, 4096, static_cast<std::int64_t>(xml::kEventBlock)));
    XmlParse parse(input, eventBytes,
                   [&handoff](EventBlock& block) { return handoff.exchange(block); });
    if (encoding) parse.setEncoding(*encoding);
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
            while (handoff.next(block)) consume(block);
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
        XmlParse here(input, eventBytes, [&consume](EventBlock& block) {
            consume(block);
            block.clear();
            return true;
        });
        if (encoding) here.setEncoding(*encoding);
        here.run();
        failure = here.failure();
        pending = here.pending();
    }
    if (pending) std::rethrow_exception(pending);
    // A failed read (or a cancel) ends the input, which the parser takes for the end of the
    // file and reports as XML cut short: the read's failure is the one to tell.
    if (Status read = input.status(); !read) {
        if (read.failure().kind != FailureKind::Cancelled) noteInvalidUnits(input, report);
        return readFailed(std::move(read), report);
    }
    noteInvalidUnits(input, report);
    if (!failure) return {};
    // The table keeps what was read before the error.
    std::string where;
    if (failure->kind == FailureKind::MalformedInput)
        where = "line " + std::to_string(failure->line) + ", column " +
                std::to_string(failure->column) + ": ";
    // libxml2 failing to get memory for its parser is told as its other errors are: the
    // reading stopped there, the table keeping what was read.
    if (failure->kind == FailureKind::OutOfMemory) failure->kind = FailureKind::Other;
    failure->text = "Unable to read the file as XML: " + nameForMessage(report.path) + ", " +
                    where + text::escapeForMessage(failure->text);
    failure->path = report.path;
    return *failure;
}

Status readXml(TextInput& input, ResultTable& view, TableBuilder& builder,
               const ReadingReport& report, ReadingLosses& losses) {
    view.setEncoding("UTF-8");  // the parser hands over every text in UTF-8
    xml::XmlBuilder events(builder, report.progress);
    Status read =
        parseXml(input, report, [&events](const xml::EventBlock& block) { events.build(block); });
    losses = {};
    losses.replaced = builder.replaced();
    if (read) noteLosses(losses, report);
    return read;
}

}  // namespace nendaro