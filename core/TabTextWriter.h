#pragma once
// The tab-separated writer: the table as text, one line per row, fields separated by tabs,
// every line ended by CR LF, the bytes of the values as they are.

#include <string>
#include <string_view>

#include "core/Feedback.h"
#include "core/ResultTable.h"
#include "platform/files/Failure.h"
#include "platform/files/ReplacingFile.h"

namespace nendaro {

// Writes view at path as tab-separated text. The file is replaced only once it has been
// written completely, and never while an office holds it open; fails otherwise.
Status writeTabText(const ResultTable& view, const std::string& path, ProgressSink& progress);

// Opens out to replace the file at path with what the text writers write, unless an office
// holds that file open (its lock file says who): no more than the office's own save would, is
// it replaced under the office.
Status openTextOutput(ReplacingFile& out, const std::string& path);

// Whether path names a text file: it ends in .txt, .tsv or .tab, in any case. Such a name
// always gets tab-separated text, never a workbook.
bool isTextName(std::string_view path);

// The message shown when a save could not be written.
std::string saveFailedMessage(const std::string& path, const Failure& failure);

}  // namespace nendaro
