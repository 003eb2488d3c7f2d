#pragma once
// The readings of a file: by the tag scanner (the default, which reads any text) and as
// standard XML (a streaming XML parser), each feeding the table builder; and as records, a row
// per record of the file's, on the XML reading's parse.

#include <functional>
#include <span>
#include <string>

#include "core/Feedback.h"
#include "core/ReadingLosses.h"
#include "core/RecordSurvey.h"
#include "core/ResultTable.h"
#include "core/TableBuilder.h"
#include "core/TagScanner.h"
#include "core/TextInput.h"
#include "core/XmlEvents.h"
#include "platform/files/Failure.h"

namespace nendaro {

// Where a reading reports: the file's path (for messages), its progress, and the notices for
// the user it meets on the way (an encoding it reads as bytes).
struct ReadingReport {
    const std::string& path;
    ProgressSink& progress;
    Notices& notices;
};

// Reads the file open in scanner into builder (begun on view) by the tag scanner's load loop.
// Fails, with the message for the user, when a read fails part way; the table keeps what was
// read. A cancelled reading fails with FailureKind::Cancelled. losses receives what the
// reading's rules lost, which a notice (FailureKind::Losses) tells when there is any.
Status readTags(TagScanner& scanner, ResultTable& view, TableBuilder& builder,
                const ReadingReport& report, ReadingLosses& losses);

// The failure of a reading whose input failed a read (read), with the message for the user:
// the reason, behind the file's name. A cancel is passed on as it is.
Status readFailed(Status read, const ReadingReport& report);

// Adds to the report's notices, when the input was converted from a wide encoding and held
// units not valid in it, how many there were and where the first was.
void noteInvalidUnits(const TextInput& input, const ReadingReport& report);

// What takes the events of a parse, block by block, in order.
using EventConsumer = std::function<void(const xml::EventBlock&)>;

// Parses the file open in input as standard XML (libxml2), handing every block of events to
// consume; the file's declared encoding is decoded as the tag reading decodes it, and every
// text reaches consume in UTF-8. Progress is started on the report's sink for the file's size;
// consume advances it by the bytes read (xml::kRead). Fails, with the message for the user, at
// the first error, after handing on the events before it; what consume raises is raised again
// once the parser has stopped.
Status parseXml(TextInput& input, const ReadingReport& report, const EventConsumer& consume);

// Reads the file open in input into builder (begun on view) as standard XML. Fails, with the
// message for the user, at the first error; the table keeps what was read before it. losses
// receives the values replaced, told as readTags() tells them.
Status readXml(TextInput& input, ResultTable& view, TableBuilder& builder,
               const ReadingReport& report, ReadingLosses& losses);

// Adds to the report's notices, when a reading lost values, what it lost.
void noteLosses(const ReadingLosses& losses, const ReadingReport& report);

// What the record reading is asked for.
struct RecordRequest {
    std::string record;     // an element's name, or its path from the root; empty: guessed
    std::string separator;  // between the values of one path in one record
    int maxColumns = 0;     // the most columns the table may have; 0: any number
    std::uint64_t guessBytes = std::uint64_t{16} << 20;  // of the file the guess looks at
};

// Reads the file open in input into view as records: one row per record, its values and those
// of the elements around it that hold it (see RecordTable). chosen receives the record read:
// the name or path asked for, or the guess's path, made from the file's first guessBytes: its
// events are kept until then, and built once the guess is made. Fails as readXml() fails, the table
// keeping the records read before the error; with FailureKind::NoSuchRecord when the file has no
// such element. A table of more columns than asked throws TableBuilder::ColumnLimitPassed, view
// empty. Notices: how many values were left out as belonging to other kinds of records.
Status readRecords(TextInput& input, ResultTable& view, const RecordRequest& request,
                   const ReadingReport& report, std::string& chosen);

// The most characters a sheet's name holds.
constexpr std::size_t kSheetNameLength = 31;
// The sheets' names for tables of the records chosen (names or paths, as readRecords takes
// them): each record's name without its prefix, the characters a sheet's name cannot hold
// (: \ / ? * [ ]) as '_', at most 31 characters, made unique (whatever their case) by " (2)",
// " (3)".
std::vector<std::string> sheetNames(const std::vector<std::string>& records);

// Reads the file open in input as several kinds of records in one parse, records[i] into
// *views[i], each table by readRecords' rules but for this: a kind's elements and what is
// inside them are its own table's (not left out of the others), and a record inside an
// element of another kind gets, in a first column named after that kind's sheet
// (sheets[k] + " row"), the spreadsheet row of that element on its sheet. Fails as
// readRecords fails; notices: each table's values left out.
Status readRecordTables(TextInput& input, std::span<ResultTable* const> views,
                        const std::vector<std::string>& records,
                        const std::vector<std::string>& sheets, const RecordRequest& request,
                        const ReadingReport& report);

// Surveys the file open in input for the kinds of records it holds (RecordSurvey), the
// record reading's guess marked, as made from the file's first guessBytes. Fails as readXml()
// fails, kinds holding what was surveyed.
Status surveyRecords(TextInput& input, const ReadingReport& report, std::uint64_t guessBytes,
                     std::vector<RecordKind>& kinds);

}  // namespace nendaro
