#pragma once
// The CSV writer: the table as comma-separated values in the way of RFC 4180, for spreadsheet
// programs. Fields are separated by commas and every line is ended by CR LF; a field holding
// a comma, a double quote, a carriage return or a line feed is put in double quotes, its
// quotes doubled. The file is UTF-8 behind a byte-order mark, which tells spreadsheet programs
// its encoding: values in another encoding are converted, and a sequence that is not valid in
// theirs becomes U+FFFD.

#include <string>
#include <string_view>

#include "core/Feedback.h"
#include "core/ResultTable.h"
#include "platform/files/Failure.h"

namespace nendaro {

// Writes view at path as CSV. The file is replaced only once it has been written completely,
// and never while an office holds it open; fails otherwise.
Status writeCsv(const ResultTable& view, const std::string& path, ProgressSink& progress);

// Whether path names a CSV file: it ends in .csv, in any case. Such a name always gets CSV,
// never a workbook.
bool isCsvName(std::string_view path);

}  // namespace nendaro
