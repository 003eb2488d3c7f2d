// The record reading: the parse's events built into a table of records, the record chosen
// by the user or guessed from a survey of the file's first part; and the survey on its own,
// for the user to choose from.

#include <cstring>
#include <optional>
#include <string>

#include "core/Readings.h"
#include "core/RecordSurvey.h"
#include "core/RecordTable.h"
#include "platform/text/Text.h"

namespace nendaro {

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Status readRecords(TextInput& input, ResultTable& view, const RecordRequest& request,
                   const ReadingReport& report, std::string& chosen) {
    using records::RecordSelector;
    using records::RecordTable;
    std::optional<RecordTable> table;
    records::Survey survey;
    records::ChunkList kept;  // the events surveyed, until the guess
    const auto guess = [&] {
        chosen = survey.guess();
        table.emplace(RecordSelector::parse(chosen), request.separator, request.maxColumns);
        for (std::size_t c = 0; c < kept.chunks(); ++c) {
            table->build(kept.begin(c), kept.end(c), nullptr);
            kept.release(c);
        }
    };
    if (!request.record.empty()) {
        const RecordSelector selector = RecordSelector::parse(request.record);
        if (selector.empty())
            return Failure{FailureKind::Other,
                           "no element can be named \"" + text::escapeForMessage(request.record) +
                               "\": give an element's name, or its path from the root (/a/b)",
                           report.path};
        chosen = selector.text();
        table.emplace(selector, request.separator, request.maxColumns);
    }
    Status parsed = parseXml(input, report, [&](const xml::EventBlock& block) {
        if (table) {
            // The rows are written at the end; the records read so far are the rows to be.
            report.progress.rowsRead(table->records());
            table->build(block.begin(), block.end(), &report.progress);
            return;
        }
        survey.build(block.begin(), block.end(), &report.progress);
        const auto bytes = static_cast<std::size_t>(block.end() - block.begin());
        std::memcpy(kept.append(bytes), block.begin(), bytes);
        if (survey.bytesRead() >= request.guessBytes) guess();
    });
    if (!parsed && parsed.failure().kind == FailureKind::Cancelled) return parsed;
    if (!table) guess();
    if (parsed && table->records() == 0)
        return Failure{FailureKind::NoSuchRecord,
                       "no element " + text::escapeForMessage(chosen) + " in " +
                           text::escapeForMessage(report.path),
                       report.path};
    // What was read before an error is kept, as the XML reading keeps it.
    const RecordTable::Written written = table->write(view, request.maxColumns);
    if (request.maxColumns > 0 && written.columns > request.maxColumns)
        throw TableBuilder::ColumnLimitPassed{};
    view.setEncoding("UTF-8");
    if (written.leftOut > 0)
        report.notices.push_back(
            {FailureKind::LeftOut,
             plural(written.leftOut, "value", "values") + " of the file " +
                 nameForMessage(report.path) + (written.leftOut == 1 ? " belongs" : " belong") +
                 " to other kinds of records than " + text::escapeForMessage(chosen) + " and " +
                 (written.leftOut == 1 ? "is" : "are") + " left out of the table.",
             report.path});
    return parsed;
}

Status surveyRecords(TextInput& input, const ReadingReport& report, std::uint64_t guessBytes,
                     std::vector<RecordKind>& kinds) {
    records::Survey survey;
    std::string guess;  // as the record reading makes it, from the file's first part
    Status parsed = parseXml(input, report, [&](const xml::EventBlock& block) {
        survey.build(block.begin(), block.end(), &report.progress);
        if (guess.empty() && survey.bytesRead() >= guessBytes) guess = survey.guess();
    });
    if (guess.empty()) guess = survey.guess();
    kinds = survey.kinds();
    for (RecordKind& kind : kinds) kind.guessed = kind.path == guess;
    return parsed;
}

}  // namespace nendaro
