// The CSV writer.

#include "core/CsvWriter.h"

#include <cerrno>

#include "core/TabTextWriter.h"
#include "platform/files/ReplacingFile.h"
#include "platform/office/WorkbookFormats.h"
#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

namespace nendaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writes the fields of a table, converted to UTF-8 from the table's encoding.
class CsvFields {
public:
    CsvFields(ReplacingFile& out, const std::string& encoding)
        : out_(out), encoding_(encoding), utf8_(text::isUtf8(encoding)) {}

    void write(std::string_view value) {
        const std::string_view utf8 = converted(value);
        if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_.write(utf8);
            return;
        }
        out_.write('"');
        for (std::size_t at = 0;;) {
            const std::size_t quote = utf8.find('"', at);
            out_.write(utf8.substr(at, quote == std::string_view::npos ? quote : quote + 1 - at));
            if (quote == std::string_view::npos) break;
            out_.write('"');
            at = quote + 1;
        }
        out_.write('"');
    }

private:
    // value in UTF-8: itself when it is ASCII or valid UTF-8 already.
    std::string_view converted(std::string_view value) {
        if (text::asciiPrefix(value) == value.size()) return value;
        scratch_.clear();
        if (utf8_) {
            if (text::isValidUtf8(value)) return value;
            text::appendValidUtf8(scratch_, value);
        } else {
            text::appendUtf8(scratch_, text::widen(value, encoding_));
        }
        return scratch_;
    }

    ReplacingFile& out_;
    const std::string& encoding_;
    const bool utf8_;
    std::string scratch_;
};

}  // namespace

Status writeCsv(const ResultTable& view, const std::string& path, ProgressSink& progress) {
    const std::size_t rows = view.rowCount();
    const int columns = view.columnCount();
    ProgressScope scope(progress, static_cast<std::int64_t>(rows) + 1);

    ReplacingFile out;
    if (Status opened = openTextOutput(out, path); !opened) return opened;

    CsvFields fields(out, view.encoding());
    out.write(kByteOrderMark);
    for (int c = 0; c < columns; ++c) {
        if (c > 0) out.write(',');
        fields.write(view.columnCaption(c));
    }
    out.write("\r\n");
    progress.advance(1);
    // A cancel is looked for every block of rows; the temporary then goes unused.
    constexpr std::size_t kRowsPerCancelCheck = 4096;
    for (std::size_t row = 0; row < rows; ++row) {
        if (row % kRowsPerCancelCheck == 0 && cancelRequested()) return Failure::ofErrno(ECANCELED);
        // A short row gets empty fields up to the header's width: every line has as many.
        int written = 0;
        view.forEachCell(row, [&](std::string_view value) {
            if (written++ > 0) out.write(',');
            fields.write(value);
        });
        for (; written < columns; ++written)
            if (written > 0) out.write(',');
        out.write("\r\n");
        progress.advance(1);
    }
    if (cancelRequested()) return Failure::ofErrno(ECANCELED);
    return out.commit();
}

bool isCsvName(std::string_view path) {
    return office::hasSuffix(path, ".csv");
}

}  // namespace nendaro
