// The workbook writer: drives the spreadsheet automation server cell by cell.

#include "WorkbookWriter.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Cancel.h"
#include "CellTypes.h"
#include "Text.h"
#include "WorkbookFormats.h"

namespace nendaro {

namespace {

using automation::Object;
using office::isXlsxName;
using office::kCellTextLimit;
using office::kXlsLimits;
using office::kXlsxLimits;
using office::SheetLimits;

constexpr const char* kServerProgId = "Excel.Application";

// Width and heights given to the sheet. Column widths are the table's pixel widths / 10;
// a column the view fits to its contents reports no width and gets kFittedWidth.
constexpr int kFittedWidth = 200;
constexpr int kHeaderRowHeight = 20;
constexpr int kDataRowHeight = 16;

// Header cell shading: grey (palette colour 15), solid, automatic pattern colour.
constexpr int kHeaderColorIndex = 15;
constexpr int kSolidPattern = 1;
constexpr int kAutomaticColor = -4105;

// Format code that makes every cell text, so values are kept as they are.
constexpr const char* kTextFormat = "@";

// The notice's first line is the one users know; the second says what is really missing,
// since Nendaro writes both formats itself and no office program would help.
constexpr const char* kNoServerText =
    "Maybe you don't setup Microsoft Excel software rightly.However,Nendaro can create the "
    "Excel File all the same.I suggest you setup Micerosoft Excel rightly for best effect.\n"
    "Nendaro's own spreadsheet server, which writes .xls and .xlsx workbooks with no office "
    "program, is missing from this build or did not start: install Nendaro again to get it. "
    "Until then the table is saved as tab-separated text under the same name.";
constexpr const char* kSaveAsFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";
constexpr const char* kUnencodableNameText =
    "The file name is not valid text in this system's encoding, so the spreadsheet program "
    "cannot be given it. Nendaro saves the file as tab-separated text instead.";
constexpr const char* kAsText = " Nendaro saves it as tab-separated text instead.";
// Suggested for a table that an Excel 97 sheet cannot hold.
std::string xlsxHint() {
    return " Save it as an Excel Workbook (*.xlsx), which holds " +
           std::to_string(kXlsxLimits.rows) + " rows and " + std::to_string(kXlsxLimits.columns) +
           " columns, to get a workbook.";
}

// Whether a value is longer than a cell holds. Only a value of more bytes than the limit can
// be, as no encoding takes fewer bytes than UTF-16 units for a character.
bool tooLongForACell(std::string_view value, const std::string& encoding) {
    return value.size() > kCellTextLimit && text::utf16Length(value, encoding) > kCellTextLimit;
}

// Where the first value too long for a cell is: the column, and the row (none for a caption).
struct LongValue {
    int column;
    std::optional<std::size_t> row;
};

std::optional<LongValue> findTooLongValue(const ResultTable& view) {
    for (int c = 0; c < view.columnCount(); ++c)
        if (tooLongForACell(view.columnCaption(c), view.encoding()))
            return LongValue{c, std::nullopt};
    std::optional<LongValue> found;
    std::size_t row = 0;
    // Finished rows are lines; a line no longer than the limit holds no value that is, which
    // spares looking at the values of almost every line.
    view.forEachLineBlock([&](std::string_view lines, std::size_t) {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p < end && !found) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (!eol) eol = end;
            if (static_cast<std::size_t>(eol - p) > kCellTextLimit) {
                const std::string_view line(p, eol - p - 1);  // less the CR
                std::size_t start = 0;
                for (int column = 0;; ++column) {
                    const std::size_t tab = line.find('\t', start);
                    const std::string_view value = line.substr(start, tab - start);
                    if (tooLongForACell(value, view.encoding())) {
                        found = LongValue{column, row};
                        break;
                    }
                    if (tab == std::string_view::npos) break;
                    start = tab + 1;
                }
            }
            p = eol + 1;
            ++row;
        }
    });
    if (found || view.rowCount() == 0) return found;
    int column = 0;
    view.forEachCell(view.rowCount() - 1, [&](std::string_view value) {
        if (!found && tooLongForACell(value, view.encoding()))
            found = LongValue{column, view.rowCount() - 1};
        ++column;
    });
    return found;
}

// The message for a table that does not fit the format chosen, or nothing when it fits.
std::optional<std::string> limitMessage(const ResultTable& view, bool xlsx) {
    const SheetLimits& limits = xlsx ? kXlsxLimits : kXlsLimits;
    const std::string sheet = xlsx ? "an Excel Workbook sheet" : "an Excel 97 sheet";
    const std::string hint = xlsx ? "" : xlsxHint();
    if (view.rowCount() >= limits.rows)  // the header takes a row too
        return "The table has too many rows for " + sheet + ", which holds at most " +
               std::to_string(limits.rows) + " rows, the header row included." + kAsText + hint;
    if (static_cast<std::uint32_t>(view.columnCount()) > limits.columns)
        return "The table has too many columns for " + sheet + ", which holds at most " +
               std::to_string(limits.columns) + " columns." + kAsText + hint;
    if (const std::optional<LongValue> value = findTooLongValue(view)) {
        const std::string where =
            value->row ? "row " + std::to_string(*value->row + 1) + " of column \"" +
                             text::escapeForMessage(view.columnCaption(value->column)) + "\""
                       : "the caption of column " + std::to_string(value->column + 1);
        return "A value is too long for a cell of a workbook, which holds at most " +
               std::to_string(kCellTextLimit) + " characters (" + where + ")." + kAsText;
    }
    return std::nullopt;
}

// Whether a failed call means that the server could not start what it needs.
bool isServerMissing(const automation::Error& error) {
    return error.code() == automation::ErrorCode::InvalidClassString ||
           error.code() == automation::ErrorCode::ServerExecFailure;
}

// Says which texts of view the workbook will show with U+FFFD in place of bytes that are not
// valid in the table's encoding; empty when there are none.
std::string undecodableTexts(const ResultTable& view) {
    const std::string& encoding = view.encoding();
    std::size_t count = 0;
    std::string first;
    auto check = [&](std::string_view text) {
        if (text::isValidText(text, encoding)) return;
        if (count++ == 0) first = text.substr(0, 40);  // enough to find it by
    };
    for (int i = 0; i < view.columnCount(); ++i) check(view.columnCaption(i));
    for (std::size_t r = 0; r < view.rowCount(); ++r) {
        if (r % 4096 == 0 && cancelRequested()) return {};  // the save looks again
        view.forEachCell(r, check);
    }
    if (count == 0) return {};
    return std::to_string(count) + " text" + (count == 1 ? " is" : "s are") + " not valid " +
           (encoding.empty() ? std::string("in the system's encoding") : encoding) +
           " (the first: \"" + text::escapeForMessage(first) +
           "\"). The workbook shows each character that cannot be read as U+FFFD; the "
           "tab-separated text keeps the bytes.";
}

// Says how many texts of view hold a NUL byte, which an .xlsx workbook shows as U+FFFD; empty
// when there are none.
std::string textsWithNul(const ResultTable& view) {
    std::size_t count = 0;
    std::string first;
    auto check = [&](std::string_view text) {
        if (text.find('\0') == std::string_view::npos) return;
        if (count++ == 0) first = text.substr(0, 40);
    };
    for (int i = 0; i < view.columnCount(); ++i) check(view.columnCaption(i));
    for (std::size_t r = 0; r < view.rowCount(); ++r) view.forEachCell(r, check);
    if (count == 0) return {};
    return std::to_string(count) + " text" + (count == 1 ? " holds" : "s hold") +
           " a NUL byte (the first: \"" + text::escapeForMessage(first) +
           "\"), which an Excel Workbook cannot hold. The workbook shows each NUL as U+FFFD and "
           "keeps the text after it; the tab-separated text keeps the bytes.";
}

// Tells the server to quit when the save ends early through an automation error, so that no
// hidden server is left running. The error being propagated matters more than one from Quit.
class QuitOnUnwind {
public:
    explicit QuitOnUnwind(const Object& application) : application_(application) {}
    ~QuitOnUnwind() {
        if (!armed_) return;
        try {
            application_.callFunction("Quit");
        } catch (const automation::Error&) {
        }
    }
    QuitOnUnwind(const QuitOnUnwind&) = delete;
    QuitOnUnwind& operator=(const QuitOnUnwind&) = delete;

    // Leaves the server running.
    void keep() noexcept { armed_ = false; }
    // Quits now; errors from Quit propagate.
    void quit() {
        armed_ = false;
        application_.callFunction("Quit");
    }

private:
    const Object& application_;
    bool armed_ = true;
};

}  // namespace

WorkbookWriter::~WorkbookWriter() {
    // A kept server is told to quit; it would also end with its last handle.
    try {
        releaseServer();
    } catch (const automation::Error&) {
    }
}

Status WorkbookWriter::save(const ResultTable& view, const std::string& path,
                            ProgressSink& progress) {
    // Each way the save ends early is told to the user, and the failure returned says so too.
    auto tell = [this](const char* caption, const std::string& text, MessageIcon icon,
                       FailureKind kind) {
        messages_.showMessage(caption, text, icon);
        return Failure{kind, text};
    };
    auto noServer = [&] {
        noServer_ = keepServer_;  // a run is told once
        return tell("Message", kNoServerText, MessageIcon::Information,
                    FailureKind::OfficeUnavailable);
    };
    const int columns = view.columnCount();
    const std::size_t rows = view.rowCount();
    const bool xlsx = isXlsxName(path);
    if (const std::optional<std::string> tooLarge = limitMessage(view, xlsx)) {
        return tell("Message", *tooLarge, MessageIcon::Information, FailureKind::Other);
    }

    // The server takes the path as text: a name whose bytes are not text in the locale's
    // encoding would come back as another name, so such a file is written by Nendaro itself.
    if (automation::narrow(automation::widen(path)) != path) {
        return tell("Message", kUnencodableNameText, MessageIcon::Information, FailureKind::Other);
    }

    if (const std::string lost = undecodableTexts(view); !lost.empty())
        messages_.showMessage("Warning", lost, MessageIcon::Warning);
    if (xlsx)
        if (const std::string nuls = textsWithNul(view); !nuls.empty())
            messages_.showMessage("Warning", nuls, MessageIcon::Warning);
    // A cancel is looked for at each row; the server is told to quit, which removes the
    // workbook's temporary files, and nothing is put at path.
    const auto cancelled = [] { return Failure::ofErrno(ECANCELED); };
    if (cancelRequested()) return cancelled();

    // Declared first so that it closes last, after the objects below are released.
    ProgressScope scope(progress, columns + static_cast<std::int64_t>(rows));

    Object x = std::move(server_);  // the application; a kept one is taken back on success
    if (!x) {
        // Told at the first save of the run.
        if (noServer_) return Failure{FailureKind::OfficeUnavailable, kNoServerText};
        try {
            x = automation::createObject(kServerProgId);
        } catch (const automation::Error&) {
            return noServer();
        }
    }
    Object s;  // the sheet; declared here so that it is still held when the server quits
    QuitOnUnwind quitter(x);

    // The server makes a workbook for the format it will be saved in; a server that cannot
    // work on this machine says so here.
    if (xlsx) x.set("DefaultSaveFormat", office::kFormatXlsx);
    x.set("Visible", false);
    try {
        x.getObject("Workbooks").callFunction("Add", 1);
    } catch (const automation::Error& error) {
        if (!isServerMissing(error)) throw;
        return noServer();
    }
    s = x.getObject("ActiveWorkbook").getObject("Sheets", 1);
    s.callProcedure("Select");
    s.getObject("Cells").callProcedure("Select");
    x.getObject("Selection").getObject("Font").set("Size", view.font().size);
    x.getObject("Selection").getObject("Font").set("Name", view.font().name);
    x.getObject("Selection").set("NumberFormatLocal", kTextFormat);
    s.getObject("Cells", 1, 1).callProcedure("Select");

    const std::string& encoding = view.encoding();  // of the texts; empty: the system's
    for (int i = 0; i < columns; ++i) {
        const int width = view.columnWidth(i);
        x.getObject("Columns", i + 1).set("ColumnWidth", (width >= 0 ? width : kFittedWidth) / 10);
        x.getObject("Rows", 1).set("RowHeight", kHeaderRowHeight);
        s.getObject("Cells", 1, i + 1)
            .set("Value", automation::Variant::fromText(view.columnCaption(i), encoding));
        const Object interior = s.getObject("Cells", 1, i + 1).getObject("Interior");
        interior.set("ColorIndex", kHeaderColorIndex);
        interior.set("Pattern", kSolidPattern);
        interior.set("PatternColorIndex", kAutomaticColor);
        progress.advance(1);
    }

    // The number formats typed cells get, made once: by digits after the point, then the
    // date's and the date-time's.
    std::array<automation::Variant, kMaxDecimals + 3> typedFormats;
    const auto formatIndex = [](const TypedCell& cell) -> std::size_t {
        switch (cell.kind) {
            case CellKind::Date:
                return kMaxDecimals + 1;
            case CellKind::DateTime:
                return kMaxDecimals + 2;
            default:
                return cell.decimals;
        }
    };
    if (storeNumbers_) {
        for (int d = 0; d <= kMaxDecimals; ++d)
            typedFormats[d] = numberFormatOf(TypedCell{CellKind::Number, std::uint8_t(d), 0});
        typedFormats[kMaxDecimals + 1] = numberFormatOf(TypedCell{CellKind::Date, 0, 0});
        typedFormats[kMaxDecimals + 2] = numberFormatOf(TypedCell{CellKind::DateTime, 0, 0});
    }

    for (std::size_t r = 0; r < rows; ++r) {
        const auto sheetRow = static_cast<std::int32_t>(r + 2);  // below the header, 1-based
        x.getObject("Rows", sheetRow).set("RowHeight", kDataRowHeight);
        // The caption, then each sub-item, in one pass over the stored row.
        int column = 1;
        if (!storeNumbers_) {
            view.forEachCell(r, [&](std::string_view value) {
                s.getObject("Cells", sheetRow, column++)
                    .set("Value", automation::Variant::fromText(value, encoding));
            });
        } else {
            // A cell that shows its text unchanged as a number or a date gets the value, then
            // the format that shows it so; the rest stay text.
            view.forEachCell(r, [&](std::string_view value) {
                const Object cell = s.getObject("Cells", sheetRow, column++);
                const TypedCell typed = classifyCell(value);
                if (typed.kind == CellKind::Text) {
                    cell.set("Value", automation::Variant::fromText(value, encoding));
                    return;
                }
                cell.set("Value", typed.kind == CellKind::Number
                                      ? automation::Variant::number(typed.value)
                                      : automation::Variant::date(typed.value));
                cell.set("NumberFormat", typedFormats[formatIndex(typed)]);
            });
        }
        progress.advance(1);
        if (cancelRequested()) return cancelled();
    }

    x.getObject("Application").set("DisplayAlerts", false);  // replace the file without asking
    try {
        x.getObject("ActiveWorkbook").callFunction("SaveAs", path);
    } catch (const automation::Error& error) {
        // The server's writers stop at a cancel too, and have removed what they wrote.
        if (cancelRequested()) return cancelled();
        Failure failure;
        if (isServerMissing(error)) {
            // The server could not run what it needs: the set-up is at fault.
            failure = noServer();
        } else {
            // The reason, when the server gives one, goes on a line of its own.
            std::string text = kSaveAsFailedText;
            if (!error.description().empty()) text += "\n" + error.description();
            failure = tell("Warning", text, MessageIcon::Error, FailureKind::Other);
        }
        quitter.quit();
        return failure;
    }
    if (keepServer_) {
        // Kept for the next save: only this workbook goes.
        x.getObject("ActiveWorkbook").callFunction("Close", false);
        quitter.keep();
        server_ = std::move(x);
        return {};
    }
    quitter.quit();
    return {};
}

void WorkbookWriter::releaseServer() {
    keepServer_ = false;
    noServer_ = false;
    const Object server = std::move(server_);
    if (server) server.callFunction("Quit");
}

}  // namespace nendaro
