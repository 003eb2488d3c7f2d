// The tag reading: the load loop, which runs the tag scanner over the file and hands each
// text to the table builder.

#include "core/Readings.h"
#include "platform/text/Encoding.h"
#include "platform/text/Text.h"
#include "platform/text/WebEncoding.h"

namespace nendaro {

namespace {

// Takes the encoding the file's first bytes declare: wide ones are converted to UTF-8 as
// they are read, others are recorded in view, a label of the Encoding Standard's table by the
// name of its encoding ("ISO-8859-1" is windows-1252); an unknown one gets a warning. expectedSize
// becomes the size of the text to scan. Kept out of the load loop's function: inlined there,
// it would cost the loop the inlining of its scans.
[[gnu::noinline]] void useDeclaredEncoding(TextInput& input, ResultTable& view,
                                           const ReadingReport& report,
                                           std::int64_t& expectedSize) {
    const FileEncoding encoding = detectEncoding(input.head(kEncodingHeadSize));
    if (encoding.name.empty()) return;  // read as it stands, in the system's encoding
    if (encoding.wide) {
        // UTF-8 is about half the size of UTF-16 and a quarter of UTF-32 for markup.
        if (input.convertToUtf8(encoding.name, encoding.markLength)) {
            view.setEncoding("UTF-8");
            expectedSize /= encoding.name.starts_with("UTF-16") ? 2 : 4;
            return;
        }
    } else if (const text::WebEncoding* web = text::encodingForLabel(encoding.name)) {
        if (text::keepsAscii(*web)) {
            view.setEncoding(std::string(web->name));
            return;
        }
    } else if (keepsAscii(encoding.name)) {
        // A name outside the table that iconv knows.
        view.setEncoding(encoding.name);
        return;
    }
    report.notices.push_back({FailureKind::Lossy,
                              "Unsupported encoding \"" + text::escapeForMessage(encoding.name) +
                                  "\" in the file " + nameForMessage(report.path) +
                                  "; its bytes are read as they stand.",
                              report.path});
}

}  // namespace

Status readFailed(Status read, const ReadingReport& report) {
    if (read || read.failure().kind == FailureKind::Cancelled) return read;
    // The table keeps what was read, but the load did not complete.
    Failure& failure = read.failure();
    failure.text =
        "Unable to read the file: " + nameForMessage(report.path) + " (" + failure.text + ")";
    failure.path = report.path;
    return read;
}

void noteInvalidUnits(const TextInput& input, const ReadingReport& report) {
    const std::size_t count = input.invalidUnits();
    if (count == 0) return;
    report.notices.push_back({FailureKind::Lossy,
                              std::to_string(count) + (count == 1 ? " unit" : " units") +
                                  " of the file " + nameForMessage(report.path) +
                                  (count == 1 ? " is" : " are") + " not valid " +
                                  input.convertedFrom() + " (the first: \"" +
                                  text::escapeForMessage(input.firstInvalidUnit()) + "\"); " +
                                  (count == 1 ? "it is" : "each is") + " read as U+FFFD.",
                              report.path});
}

void noteLosses(const ReadingLosses& losses, const ReadingReport& report) {
    if (!losses.any()) return;
    report.notices.push_back(
        {FailureKind::Losses, describeLosses(losses, report.path), report.path});
}

Status readTags(TagScanner& scanner, ResultTable& view, TableBuilder& builder,
                const ReadingReport& report, ReadingLosses& losses) {
    TextInput& input = scanner.input();
    std::int64_t expectedSize = input.size();
    useDeclaredEncoding(input, view, report, expectedSize);
    ProgressScope progress(report.progress, expectedSize);
    std::int64_t reported = 0;
    auto advance = [&] {
        const std::int64_t done = input.tell();
        if (done - reported >= static_cast<std::int64_t>(TextInput::kBlockSize)) {
            report.progress.advance(done - reported);
            reported = done;
        }
    };

    const TagStack& open = scanner.tags();
    ReadingLosses& lost = losses;
    lost = {};
    while (scanner.ReadTag()) {
        if (scanner.PopMatchedPair()) {
            builder.store(open, scanner.ReadText());
            if (!scanner.ReadTag()) break;
            // Each further closing tag that matches ends a record.
            bool ended = false;
            while (scanner.PopMatchedPair()) {
                builder.store(open, scanner.ReadText());
                builder.endRecord();
                if (!scanner.ReadTag()) {
                    ended = true;
                    break;
                }
            }
            if (ended) break;  // the file ends: the text below would be empty
        }
        // The tag just read is unmatched: a tag that opens an element, or a closing tag that
        // something never closed kept from its element.
        if (open.top().size() > 1 && open.top()[1] == '/') [[unlikely]]
            countMissedClose(scanner, lost);
        builder.store(open, scanner.ReadText());
        advance();
    }
    countUnclosed(scanner, lost);
    lost.replaced = builder.replaced();
    Status read = input.status();
    // A cancelled load is no failure to tell the user about; the caller empties the table.
    if (read || read.failure().kind != FailureKind::Cancelled) noteInvalidUnits(input, report);
    // A read that failed part way ends the table early: what is open then says nothing.
    if (read) noteLosses(lost, report);
    return readFailed(std::move(read), report);
}

}  // namespace nendaro
