// The tab-separated writer.

#include "core/TabTextWriter.h"

#include <cerrno>

#include "platform/files/ReplacingFile.h"
#include "platform/office/OfficeLock.h"
#include "platform/office/WorkbookFormats.h"
#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

namespace nendaro {

Status openTextOutput(ReplacingFile& out, const std::string& path) {
    if (const auto lock = office::readOfficeLock(path); lock && !lock->leftByDeadOffice)
        return Failure{FailureKind::LockedBy, office::lockedReason(*lock)};
    return out.open(path);
}

Status writeTabText(const ResultTable& view, const std::string& path, ProgressSink& progress) {
    const std::size_t rows = view.rowCount();
    const int columns = view.columnCount();
    ProgressScope scope(progress, static_cast<std::int64_t>(rows) + 1);

    ReplacingFile out;
    if (Status opened = openTextOutput(out, path); !opened) return opened;

    for (int c = 0; c < columns; ++c) {
        if (c > 0) out.write('\t');
        out.write(view.columnCaption(c));
    }
    out.write("\r\n");
    progress.advance(1);
    // Finished rows are stored as the very lines to write; only the last row is built here.
    // A cancel is looked for at each block of lines; the temporary then goes unused.
    bool cancelled = false;
    view.forEachLineBlock([&](std::string_view lines, std::size_t count) {
        if (cancelled || (cancelled = cancelRequested())) return;
        out.write(lines);
        progress.advance(static_cast<std::int64_t>(count));
    });
    if (cancelled || cancelRequested()) return Failure::ofErrno(ECANCELED);
    if (rows > 0) {
        bool first = true;
        view.forEachCell(rows - 1, [&](std::string_view value) {
            if (!first) out.write('\t');
            first = false;
            out.write(value);
        });
        out.write("\r\n");
        progress.advance(1);
    }
    return out.commit();
}

bool isTextName(std::string_view path) {
    return office::hasSuffix(path, ".txt") || office::hasSuffix(path, ".tsv") ||
           office::hasSuffix(path, ".tab");
}

std::string saveFailedMessage(const std::string& path, const Failure& failure) {
    return "Unable to save the file: " + text::escapeForMessage(path) + " (" + failure.text + ")";
}

}  // namespace nendaro
