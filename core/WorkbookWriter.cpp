// The workbook writer: drives the spreadsheet automation server cell by cell.

#include "core/WorkbookWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/CellTypes.h"
#include "platform/office/WorkbookFormats.h"
#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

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
    "program, is missing from this build or did not start: install Nendaro again to get it.";
constexpr const char* kNoServerAsText =
    " Until then the table is saved as tab-separated text under the same name.";
constexpr const char* kSaveAsFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";
constexpr const char* kUnencodableNameText =
    "The file name is not valid text in this system's encoding, so the spreadsheet program "
    "cannot be given it.";
constexpr const char* kUnencodableNameAsText =
    " Nendaro saves the file as tab-separated text instead.";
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
    const auto cell = view.findLongValue(kCellTextLimit, [&](std::string_view value) {
        return tooLongForACell(value, view.encoding());
    });
    if (!cell) return std::nullopt;
    return LongValue{cell->column, cell->row};
}

// The workbook a save makes, as the name's suffix asks: its format and the sheet it holds.
struct WorkbookFormat {
    bool xlsx;
    SheetLimits limits;
};

// What a limit message is about: "The table" of a one-table save, the sheet of a table among
// several.
std::string subjectOf(const std::string* sheet) {
    return sheet ? "The sheet \"" + text::escapeForMessage(*sheet) + "\"" : "The table";
}

// The first sentence for a table (or sheet) with more columns than a sheet of format holds.
std::string tooManyColumnsText(const WorkbookFormat& format, const std::string* sheet = nullptr) {
    return subjectOf(sheet) + " has too many columns for " +
           (format.xlsx ? "an Excel Workbook sheet" : "an Excel 97 sheet") +
           ", which holds at most " + std::to_string(format.limits.columns) + " columns.";
}

WorkbookFormat formatOf(WorkbookKind kind) {
    return kind == WorkbookKind::Xlsx ? WorkbookFormat{true, kXlsxLimits}
                                      : WorkbookFormat{false, kXlsLimits};
}

// The message for a table that does not fit the format chosen, or nothing when it fits. The
// table of a one-table save (sheet null) goes to text instead; one among several is named by
// its sheet, and nothing takes over.
std::optional<std::string> limitMessage(const ResultTable& view, const WorkbookFormat& format,
                                        const std::string* sheet) {
    const SheetLimits& limits = format.limits;
    const std::string kind = format.xlsx ? "an Excel Workbook sheet" : "an Excel 97 sheet";
    const std::string hint = format.xlsx ? "" : xlsxHint();
    const std::string asText = sheet ? "" : kAsText;
    if (view.rowCount() >= limits.rows)  // the header takes a row too
        return subjectOf(sheet) + " has too many rows for " + kind + ", which holds at most " +
               std::to_string(limits.rows) + " rows, the header row included." + asText + hint;
    if (static_cast<std::uint32_t>(view.columnCount()) > limits.columns)
        return tooManyColumnsText(format, sheet) + asText + hint;
    if (const std::optional<LongValue> value = findTooLongValue(view)) {
        std::string where =
            value->row ? "row " + std::to_string(*value->row + 1) + " of column \"" +
                             text::escapeForMessage(view.columnCaption(value->column)) + "\""
                       : "the caption of column " + std::to_string(value->column + 1);
        if (sheet) where += " of the sheet \"" + text::escapeForMessage(*sheet) + "\"";
        return "A value is too long for a cell of a workbook, which holds at most " +
               std::to_string(kCellTextLimit) + " characters (" + where + ")." + asText;
    }
    return std::nullopt;
}

// Whether name can name a sheet among others: 1 to 31 characters of UTF-8, none of
// : \ / ? * [ ], not starting or ending with an apostrophe.
bool isSheetName(const std::string& name) {
    if (name.empty() || !text::isValidText(name, "UTF-8")) return false;
    if (text::utf16Length(name, "UTF-8") > office::kSheetNameLimit) return false;
    if (name.front() == '\'' || name.back() == '\'') return false;
    return name.find_first_of(":\\/?*[]") == std::string::npos;
}

// Whether two sheet names are the same to a spreadsheet program: ASCII letters in any case.
bool sameSheetName(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Throws std::invalid_argument unless sheets can be saved as the sheets of a workbook.
void checkSheets(std::span<const SheetTable> sheets) {
    if (sheets.empty()) throw std::invalid_argument("no sheet to save");
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const SheetTable& sheet = sheets[i];
        if (!sheet.table) throw std::invalid_argument("a sheet without its table");
        // One table may leave its sheet's name to the server.
        if (sheets.size() == 1 && sheet.name.empty()) continue;
        if (!isSheetName(sheet.name))
            throw std::invalid_argument("not a sheet name: \"" +
                                        text::escapeForMessage(sheet.name) + "\"");
        for (std::size_t j = 0; j < i; ++j)
            if (sameSheetName(sheets[j].name, sheet.name))
                throw std::invalid_argument("two sheets named \"" +
                                            text::escapeForMessage(sheet.name) + "\"");
    }
}

// Everything a workbook save is checked for before a server is started, in one place: the
// format the name's suffix asks for, each table against that format's sheet and cell, and the
// name against what the server takes. The format, or why the save fails (and one table goes
// to text instead).
Result<WorkbookFormat> checkWorkbookSave(std::span<const SheetTable> sheets,
                                         const std::string& path) {
    const WorkbookFormat format = formatOf(workbookKindOf(path));
    const bool several = sheets.size() > 1;
    for (const SheetTable& sheet : sheets)
        if (std::optional<std::string> tooLarge =
                limitMessage(*sheet.table, format, several ? &sheet.name : nullptr))
            return Failure{FailureKind::TooLarge, std::move(*tooLarge), path};
    // The server takes the path as text: a name whose bytes are not text in the locale's
    // encoding would come back as another name, so such a file is written by Nendaro itself.
    if (automation::narrow(automation::widen(path)) != path)
        return Failure{FailureKind::NameNotText,
                       std::string(kUnencodableNameText) + (several ? "" : kUnencodableNameAsText),
                       path};
    return format;
}

}  // namespace

WorkbookKind workbookKindOf(const std::string& path) {
    return isXlsxName(path) ? WorkbookKind::Xlsx : WorkbookKind::Xls;
}

int columnLimitOf(WorkbookKind kind) {
    return static_cast<int>(formatOf(kind).limits.columns);
}

std::string columnLimitPassedText(WorkbookKind kind) {
    const WorkbookFormat format = formatOf(kind);
    return tooManyColumnsText(format) +
           " Nendaro stopped loading the file at the first column beyond them and saves "
           "nothing." +
           (format.xlsx ? "" : xlsxHint());
}

namespace {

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

// What an XML file cannot hold in a text of view: a NUL, another C0 control (but tab, LF and
// CR), U+FFFE or U+FFFF.
struct NonXmlCharacters {
    bool nul = false;
    bool other = false;
};

// The C0 controls keep their ASCII bytes in every encoding of a table; U+FFFE and U+FFFF are
// looked for in UTF-8 as they are, in other encodings decoded (only a text beyond ASCII can
// hold them).
NonXmlCharacters nonXmlCharactersOf(std::string_view text, bool utf8, const std::string& encoding) {
    NonXmlCharacters found;
    // Most texts hold neither a control character nor (in UTF-8) the lead byte of U+FFFE and
    // U+FFFF; in another encoding, only a text beyond ASCII needs converting to be sure.
    if (!text::mayHoldNonXmlCharacters(text) && (utf8 || text::asciiPrefix(text) == text.size()))
        return found;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            found.nul = true;
        else if (b < 0x20 && b != '\t' && b != '\n' && b != '\r')
            found.other = true;
    }
    if (found.other) return found;
    if (utf8) {
        found.other = text.find("\xEF\xBF\xBE") != std::string_view::npos ||
                      text.find("\xEF\xBF\xBF") != std::string_view::npos;
    } else if (text::asciiPrefix(text) < text.size()) {
        const std::u16string wide = text::widen(text, encoding);
        found.other = wide.find_first_of(u"\uFFFE\uFFFF") != std::u16string::npos;
    }
    return found;
}

// Says how many texts of view hold a character that an .xlsx workbook shows as U+FFFD (a
// NUL, another control character, U+FFFE or U+FFFF); empty when there are none.
std::string textsWithNonXmlCharacters(const ResultTable& view) {
    const bool utf8 = text::isUtf8(view.encoding());
    std::size_t count = 0;
    std::string first;
    bool onlyNul = true;
    auto check = [&](std::string_view text) {
        const NonXmlCharacters found = nonXmlCharactersOf(text, utf8, view.encoding());
        if (!found.nul && !found.other) return;
        onlyNul = onlyNul && !found.other;
        if (count++ == 0) first = text.substr(0, 40);
    };
    for (int i = 0; i < view.columnCount(); ++i) check(view.columnCaption(i));
    for (std::size_t r = 0; r < view.rowCount(); ++r) {
        if (r % 4096 == 0 && cancelRequested()) return {};  // the save looks again
        view.forEachCell(r, check);
    }
    if (count == 0) return {};
    const std::string texts = std::to_string(count) + " text" + (count == 1 ? " holds" : "s hold");
    if (onlyNul)
        return texts + " a NUL byte (the first: \"" + text::escapeForMessage(first) +
               "\"), which an Excel Workbook cannot hold. The workbook shows each NUL as U+FFFD "
               "and keeps the text after it; the tab-separated text keeps the bytes.";
    return texts + " a control character, U+FFFE or U+FFFF (the first: \"" +
           text::escapeForMessage(first) +
           "\"), which an Excel Workbook cannot hold. The workbook shows each such character as "
           "U+FFFD and keeps the text after it; the tab-separated text keeps the bytes.";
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

// The one point where an automation error becomes a failure: the server failed in a call (or
// ran out of memory), and the save stops with nothing in place of the workbook.
Failure serverFault(const automation::Error& error, const std::string& path) {
    return {error.code() == automation::ErrorCode::OutOfMemory ? FailureKind::OutOfMemory
                                                               : FailureKind::ServerFault,
            error.what(), path};
}

// Warns of the texts the workbook cannot show as they are: bytes not valid in the table's
// encoding, and in an .xlsx the characters XML cannot hold.
void warnOfLostTexts(const ResultTable& view, const WorkbookFormat& format, Notices& notices) {
    if (std::string lost = undecodableTexts(view); !lost.empty())
        notices.push_back({FailureKind::Lossy, std::move(lost)});
    if (format.xlsx)
        if (std::string lost = textsWithNonXmlCharacters(view); !lost.empty())
            notices.push_back({FailureKind::Lossy, std::move(lost)});
}

// Has the server make the workbook, for the format it will be saved in; a server that cannot
// work on this machine says so here (false).
bool makeWorkbook(const Object& x, const WorkbookFormat& format) {
    if (format.xlsx) x.set("DefaultSaveFormat", office::kFormatXlsx);
    x.set("Visible", false);
    try {
        x.getObject("Workbooks").callFunction("Add", 1);
    } catch (const automation::Error& error) {
        if (!isServerMissing(error)) throw;
        return false;
    }
    return true;
}

// The workbook's sheet numbered from 1, added after the others unless it is the first (which
// the workbook has), named when a name is given, every cell in the table's font and
// text-formatted; it is the active sheet, which the application's rows and columns are of.
Object formatSheet(const Object& x, int number, const std::string& name, const ResultTable& view) {
    const Object book = x.getObject("ActiveWorkbook");
    if (number > 1) book.getObject("Worksheets").callFunction("Add");
    Object s = book.getObject("Sheets", number);
    if (!name.empty()) s.set("Name", automation::Variant::fromText(name, "UTF-8"));
    s.callProcedure("Select");
    s.getObject("Cells").callProcedure("Select");
    x.getObject("Selection").getObject("Font").set("Size", view.font().size);
    x.getObject("Selection").getObject("Font").set("Name", view.font().name);
    x.getObject("Selection").set("NumberFormatLocal", kTextFormat);
    s.getObject("Cells", 1, 1).callProcedure("Select");
    return s;
}

// The header row: each column's width, caption and grey shading.
void writeHeader(const Object& x, const Object& s, const ResultTable& view,
                 ProgressSink& progress) {
    const std::string& encoding = view.encoding();  // of the texts; empty: the system's
    for (int i = 0; i < view.columnCount(); ++i) {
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
}

// The number formats typed cells get, made once: by digits after the point, then the date's
// and the date-time's.
class TypedFormats {
public:
    TypedFormats() {
        for (int d = 0; d <= kMaxDecimals; ++d)
            formats_[d] = numberFormatOf(TypedCell{CellKind::Number, std::uint8_t(d), 0});
        formats_[kMaxDecimals + 1] = numberFormatOf(TypedCell{CellKind::Date, 0, 0});
        formats_[kMaxDecimals + 2] = numberFormatOf(TypedCell{CellKind::DateTime, 0, 0});
    }
    const automation::Variant& of(const TypedCell& cell) const {
        switch (cell.kind) {
            case CellKind::Date:
                return formats_[kMaxDecimals + 1];
            case CellKind::DateTime:
                return formats_[kMaxDecimals + 2];
            default:
                return formats_[cell.decimals];
        }
    }

private:
    std::array<automation::Variant, kMaxDecimals + 3> formats_;
};

// The data rows below the header, a cancel looked for at each; false when cancelled. With
// numbers stored, a cell that shows its text unchanged as a number or a date gets the value,
// then the format that shows it so; the rest stay text.
bool writeRows(const Object& x, const Object& s, const ResultTable& view, bool storeNumbers,
               ProgressSink& progress) {
    const std::string& encoding = view.encoding();
    const std::optional<TypedFormats> typedFormats =
        storeNumbers ? std::optional<TypedFormats>(std::in_place) : std::nullopt;
    for (std::size_t r = 0; r < view.rowCount(); ++r) {
        const auto sheetRow = static_cast<std::int32_t>(r + 2);  // below the header, 1-based
        x.getObject("Rows", sheetRow).set("RowHeight", kDataRowHeight);
        // The caption, then each sub-item, in one pass over the stored row.
        int column = 1;
        if (!typedFormats) {
            view.forEachCell(r, [&](std::string_view value) {
                s.getObject("Cells", sheetRow, column++)
                    .set("Value", automation::Variant::fromText(value, encoding));
            });
        } else {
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
                cell.set("NumberFormat", typedFormats->of(typed));
            });
        }
        progress.advance(1);
        if (cancelRequested()) return false;
    }
    return true;
}

// A cancel is looked for at each row; the server is told to quit, which removes the
// workbook's temporary files, and nothing is put at path.
Failure cancelled() {
    return Failure::ofErrno(ECANCELED);
}

}  // namespace

WorkbookWriter::~WorkbookWriter() {
    // A kept server is told to quit; it would also end with its last handle.
    (void)releaseServer();
}

Outcome WorkbookWriter::save(const ResultTable& view, const std::string& path,
                             ProgressSink& progress) {
    const SheetTable sheet{{}, &view};
    return save(std::span<const SheetTable>(&sheet, 1), path, progress);
}

Outcome WorkbookWriter::save(std::span<const SheetTable> sheets, const std::string& path,
                             ProgressSink& progress) {
    checkSheets(sheets);
    oneTable_ = sheets.size() == 1;
    Notices notices;
    Status saved;
    try {
        saved = saveWorkbook(sheets, path, progress, notices);
    } catch (const automation::Error& error) {
        // The server has been told to quit and every object of it released on the way here.
        saved = serverFault(error, path);
    } catch (const std::bad_alloc&) {
        // As the server's own shortage, with the notices told before it.
        saved = Failure::ofErrno(ENOMEM, path);
    }
    return {std::move(saved), std::move(notices)};
}

Failure WorkbookWriter::told(Notices& notices, Failure failure) const {
    if (oneTable_) notices.push_back(failure);
    return failure;
}

Failure WorkbookWriter::noServer(Notices& notices) {
    const Failure failure{FailureKind::OfficeUnavailable,
                          std::string(kNoServerText) + (oneTable_ ? kNoServerAsText : "")};
    // A run hears of it at its first save only (of one table: among the notices).
    if (noServer_) return failure;
    noServer_ = keepServer_;
    return told(notices, failure);
}

Result<Object> WorkbookWriter::takeServer(Notices& notices) {
    Object x = std::move(server_);  // a kept one is taken back on success
    if (x) return x;
    if (noServer_) return noServer(notices);
    try {
        return automation::createObject(kServerProgId);
    } catch (const automation::Error&) {
        return noServer(notices);
    }
}

Status WorkbookWriter::saveWorkbook(std::span<const SheetTable> sheets, const std::string& path,
                                    ProgressSink& progress, Notices& notices) {
    const Result<WorkbookFormat> checked = checkWorkbookSave(sheets, path);
    if (!checked) return told(notices, checked.failure());
    const WorkbookFormat& format = checked.value();
    std::int64_t steps = 0;
    for (const SheetTable& sheet : sheets) {
        warnOfLostTexts(*sheet.table, format, notices);
        if (cancelRequested()) return cancelled();
        steps += sheet.table->columnCount() + static_cast<std::int64_t>(sheet.table->rowCount());
    }

    // Declared first so that it closes last, after the objects below are released.
    ProgressScope scope(progress, steps);
    Result<Object> server = takeServer(notices);
    if (!server) return server.failure();
    const Object x = std::move(server.value());  // the application
    Object s;  // the sheet; declared here so that it is still held when the server quits
    QuitOnUnwind quitter(x);

    if (!makeWorkbook(x, format)) return noServer(notices);
    // A sheet after another, each written whole before the next is added.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const ResultTable& view = *sheets[i].table;
        s = formatSheet(x, static_cast<int>(i + 1), sheets[i].name, view);
        writeHeader(x, s, view, progress);
        if (!writeRows(x, s, view, storeNumbers_, progress)) return cancelled();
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
            failure = noServer(notices);
        } else {
            // The reason, when the server gives one, goes on a line of its own.
            std::string text = kSaveAsFailedText;
            if (!error.description().empty()) text += "\n" + error.description();
            failure = told(notices, {FailureKind::SaveRefused, std::move(text), path});
        }
        quitter.quit();
        return failure;
    }
    if (keepServer_) {
        // Kept for the next save: only this workbook goes.
        x.getObject("ActiveWorkbook").callFunction("Close", false);
        quitter.keep();
        server_ = x;
        return {};
    }
    quitter.quit();
    return {};
}

Status WorkbookWriter::releaseServer() {
    keepServer_ = false;
    noServer_ = false;
    const Object server = std::move(server_);
    if (!server) return {};
    try {
        server.callFunction("Quit");
    } catch (const automation::Error& error) {
        return serverFault(error, {});
    }
    return {};
}

}  // namespace nendaro
