// The record reading: the parse's events built into a table of records, the record chosen
// by the user or guessed from a survey of the file's first part; and the survey on its own,
// for the user to choose from.

#include <algorithm>
#include <cstring>
#include <memory>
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

std::vector<std::string> sheetNames(const std::vector<std::string>& records) {
    // Sheets are told apart without regard to case, as spreadsheet programs do.
    const auto folded = [](std::string_view name) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    // The first n characters of a UTF-8 name (a character beyond U+FFFF counts two, as
    // spreadsheets count them).
    const auto cut = [](std::string name, std::size_t n) {
        std::size_t units = 0, i = 0;
        while (i < name.size()) {
            const auto lead = static_cast<unsigned char>(name[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            const std::size_t taken = length == 4 ? 2 : 1;
            if (units + taken > n) break;
            units += taken;
            i = std::min(name.size(), i + length);
        }
        name.resize(i);
        return name;
    };
    std::vector<std::string> names;
    std::vector<std::string> taken;
    for (const std::string& record : records) {
        const records::RecordSelector selector = records::RecordSelector::parse(record);
        std::string name = selector.empty() ? record : selector.recordName();
        if (const std::size_t colon = name.find(':'); colon != std::string::npos)
            name.erase(0, colon + 1);
        for (char& c : name)
            if (std::string_view(":\\/?*[]").find(c) != std::string_view::npos) c = '_';
        if (name.empty()) name = "Sheet";
        name = cut(std::move(name), kSheetNameLength);
        std::string unique = name;
        for (int n = 2; std::find(taken.begin(), taken.end(), folded(unique)) != taken.end(); ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            unique = cut(name, kSheetNameLength - suffix.size()) + suffix;
        }
        taken.push_back(folded(unique));
        names.push_back(std::move(unique));
    }
    return names;
}

Status readRecordTables(TextInput& input, std::span<ResultTable* const> views,
                        const std::vector<std::string>& records,
                        const std::vector<std::string>& sheets, const RecordRequest& request,
                        const ReadingReport& report) {
    using records::RecordSelector;
    using records::RecordTable;
    std::vector<RecordSelector> selectors;
    for (const std::string& record : records) {
        selectors.push_back(RecordSelector::parse(record));
        if (selectors.back().empty())
            return Failure{FailureKind::Other,
                           "no element can be named \"" + text::escapeForMessage(record) +
                               "\": give an element's name, or its path from the root (/a/b)",
                           report.path};
    }
    std::vector<std::unique_ptr<RecordTable>> tables;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        tables.push_back(
            std::make_unique<RecordTable>(selectors[i], request.separator, request.maxColumns));
        std::vector<RecordTable::OtherKind> others;
        for (std::size_t k = 0; k < selectors.size(); ++k)
            if (k != i) others.push_back({selectors[k], sheets[k] + " row"});
        tables.back()->setOtherKinds(std::move(others));
    }
    // One parse feeds every table.
    Status parsed = parseXml(input, report, [&](const xml::EventBlock& block) {
        std::size_t rows = 0;
        for (const auto& table : tables) rows += table->records();
        report.progress.rowsRead(rows);
        for (std::size_t i = 0; i < tables.size(); ++i)
            tables[i]->build(block.begin(), block.end(), i == 0 ? &report.progress : nullptr);
    });
    if (!parsed && parsed.failure().kind == FailureKind::Cancelled) return parsed;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (parsed && tables[i]->records() == 0)
            return Failure{FailureKind::NoSuchRecord,
                           "no element " + text::escapeForMessage(selectors[i].text()) + " in " +
                               text::escapeForMessage(report.path),
                           report.path};
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const RecordTable::Written written = tables[i]->write(*views[i], request.maxColumns);
        tables[i].reset();  // its records given back as they were written
        if (request.maxColumns > 0 && written.columns > request.maxColumns)
            throw TableBuilder::ColumnLimitPassed{};
        views[i]->setEncoding("UTF-8");
        if (written.leftOut > 0)
            report.notices.push_back(
                {FailureKind::LeftOut,
                 plural(written.leftOut, "value", "values") + " of the file " +
                     nameForMessage(report.path) + (written.leftOut == 1 ? " belongs" : " belong") +
                     " to other kinds of records than " +
                     text::escapeForMessage(selectors[i].text()) + " and " +
                     (written.leftOut == 1 ? "is" : "are") + " left out of its table.",
                 report.path});
    }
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
