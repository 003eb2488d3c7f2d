// The converter's workbook writer: drives the spreadsheet automation server cell by cell.

#include <cstdint>
#include <string>

#include "Automation.h"
#include "Kernel.h"

namespace nendaro {

namespace {

using automation::Object;

constexpr const char* kServerProgId = "Excel.Application";

// An Excel 97 sheet: rows and columns the .xls format can hold.
constexpr std::size_t kSheetRows = 65536;
constexpr int kSheetColumns = 256;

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

constexpr const char* kNoServerText =
    "Maybe you don't setup Microsoft Excel software rightly.However,Nendaro can create the "
    "Excel File all the same.I suggest you setup Micerosoft Excel rightly for best effect.";
constexpr const char* kSaveAsFailedText =
    "Creating is not success.Maybe you have already open the Excel file.Close it and try "
    "again. ";
constexpr const char* kUnencodableNameText =
    "The file name is not valid text in this system's encoding, so the spreadsheet program "
    "cannot be given it. Nendaro saves the file as tab-separated text instead.";
constexpr const char* kTooLargeText =
    "The table is too large for an Excel 97 sheet, which holds at most 65536 rows and 256 "
    "columns. Nendaro saves it as tab-separated text instead.";

// Says which texts of view the workbook will show with U+FFFD in place of bytes that are not
// valid in the table's encoding; empty when there are none.
std::string undecodableTexts(const ResultTable& view) {
    const std::string& encoding = view.encoding();
    std::size_t count = 0;
    std::string first;
    auto check = [&](std::string_view text) {
        if (automation::isValidText(text, encoding)) return;
        if (count++ == 0) first = text.substr(0, 40);  // enough to find it by
    };
    for (int i = 0; i < view.columnCount(); ++i) check(view.columnCaption(i));
    for (std::size_t r = 0; r < view.rowCount(); ++r) view.forEachCell(r, check);
    if (count == 0) return {};
    return std::to_string(count) + " text" + (count == 1 ? " is" : "s are") + " not valid " +
           (encoding.empty() ? std::string("in the system's encoding") : encoding) +
           " (the first: \"" + first +
           "\"). The workbook shows each character that cannot be read as U+FFFD; the "
           "tab-separated text keeps the bytes.";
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

bool OSTREL::SaveViaExcel(ResultTable& view, const std::string& path) {
    const int columns = view.columnCount();
    const std::size_t rows = view.rowCount();
    if (rows >= kSheetRows || columns > kSheetColumns) {  // the header takes a row too
        messages_.showMessage("Message", kTooLargeText, MessageIcon::Information);
        return false;
    }

    // The server takes the path as text: a name whose bytes are not text in the locale's
    // encoding would come back as another name, so such a file is written by Nendaro itself.
    if (automation::narrow(automation::widen(path)) != path) {
        messages_.showMessage("Message", kUnencodableNameText, MessageIcon::Information);
        return false;
    }

    if (const std::string lost = undecodableTexts(view); !lost.empty())
        messages_.showMessage("Warning", lost, MessageIcon::Warning);

    // Declared first so that it closes last, after the objects below are released.
    ProgressScope progress(*ProgressForm, columns + static_cast<std::int64_t>(rows));

    Object x = std::move(server_);  // the application; a kept one is taken back on success
    if (!x) {
        if (noServer_) return false;  // told at the first save of the run
        try {
            x = automation::createObject(kServerProgId);
        } catch (const automation::Error&) {
            messages_.showMessage("Message", kNoServerText, MessageIcon::Information);
            noServer_ = keepServer_;
            return false;
        }
    }
    Object s;  // the sheet; declared here so that it is still held when the server quits
    QuitOnUnwind quitter(x);

    x.set("Visible", false);
    x.getObject("Workbooks").callFunction("Add", 1);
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
            .set("Value", automation::widen(view.columnCaption(i), encoding));
        const Object interior = s.getObject("Cells", 1, i + 1).getObject("Interior");
        interior.set("ColorIndex", kHeaderColorIndex);
        interior.set("Pattern", kSolidPattern);
        interior.set("PatternColorIndex", kAutomaticColor);
        ProgressForm->advance(1);
    }

    for (std::size_t r = 0; r < rows; ++r) {
        const auto sheetRow = static_cast<std::int32_t>(r + 2);  // below the header, 1-based
        x.getObject("Rows", sheetRow).set("RowHeight", kDataRowHeight);
        // The caption, then each sub-item, in one pass over the stored row.
        int column = 1;
        view.forEachCell(r, [&](std::string_view value) {
            s.getObject("Cells", sheetRow, column++)
                .set("Value", automation::widen(value, encoding));
        });
        ProgressForm->advance(1);
    }

    x.getObject("Application").set("DisplayAlerts", false);  // replace the file without asking
    try {
        x.getObject("ActiveWorkbook").callFunction("SaveAs", path);
    } catch (const automation::Error&) {
        messages_.showMessage("Warning", kSaveAsFailedText, MessageIcon::Error);
        quitter.quit();
        return false;
    }
    if (keepServer_) {
        // Kept for the next save: only this workbook goes.
        x.getObject("ActiveWorkbook").callFunction("Close", false);
        quitter.keep();
        server_ = std::move(x);
        return true;
    }
    quitter.quit();
    return true;
}

void OSTREL::ReleaseServer() {
    keepServer_ = false;
    noServer_ = false;
    const Object server = std::move(server_);
    if (server) server.callFunction("Quit");
}

}  // namespace nendaro
