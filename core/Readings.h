#pragma once
// The two readings of a file, each feeding the table builder: by the tag scanner (the
// default, which reads any text) and as standard XML (a streaming XML parser).

#include <string>

#include "core/Feedback.h"
#include "core/ResultTable.h"
#include "core/TableBuilder.h"
#include "core/TagScanner.h"
#include "core/TextInput.h"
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
// read. A cancelled reading fails with FailureKind::Cancelled.
Status readTags(TagScanner& scanner, ResultTable& view, TableBuilder& builder,
                const ReadingReport& report);

// The failure of a reading whose input failed a read (read), with the message for the user:
// the reason, behind the file's name. A cancel is passed on as it is.
Status readFailed(Status read, const ReadingReport& report);

// Adds to the report's notices, when the input was converted from a wide encoding and held
// units not valid in it, how many there were and where the first was.
void noteInvalidUnits(const TextInput& input, const ReadingReport& report);

// Reads the file open in input into builder (begun on view) as standard XML. Fails, with the
// message for the user, at the first error; the table keeps what was read before it.
Status readXml(TextInput& input, ResultTable& view, TableBuilder& builder,
               const ReadingReport& report);

}  // namespace nendaro
