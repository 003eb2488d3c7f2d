// The application and its workbooks: Workbooks.Add, a workbook's sheet, SaveAs and Close.

#include "platform/office/ExcelServer.h"

#include <algorithm>
#include <string>

#include "platform/office/ExcelObjects.h"
#include "platform/office/SaveTarget.h"
#include "platform/office/WorkbookEngine.h"

namespace nendaro::office {
namespace excel {

Workbook::Workbook(int format) : format(format) {
    sheets.push_back(
        {std::make_unique<SheetModel>(limitsOf(format).rows, limitsOf(format).columns), u"Sheet1"});
    // Written as its values arrive rather than recorded: a big table would otherwise be held
    // twice, once by the client and once here.
    try {
        stream = makeStreamedWorkbook(format, sheet(0));
    } catch (const OfficeError& e) {
        // Like a failure to store it, this shows when the workbook is saved: the client then
        // says why and keeps the table some other way.
        unwritable.emplace(e);
    }
}

std::size_t Workbook::addSheet() {
    std::size_t n = sheets.size() + 1;
    const auto nameOf = [](std::size_t number) {
        return automation::widen("Sheet" + std::to_string(number));
    };
    while (sheetNamed(nameOf(n))) ++n;
    sheets.push_back(
        {std::make_unique<SheetModel>(sheet(0).rows(), sheet(0).columns()), nameOf(n)});
    if (!unwritable) {
        try {
            stream->addSheet(*sheets.back().layout);
        } catch (const OfficeError& e) {
            unwritable.emplace(e);
        }
    }
    return sheets.size() - 1;
}

std::optional<std::size_t> Workbook::sheetNamed(std::u16string_view name) const {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::u16string& other = sheets[i].name;
        if (other.size() == name.size() &&
            std::equal(other.begin(), other.end(), name.begin(),
                       [&](char16_t a, char16_t b) { return lower(a) == lower(b); }))
            return i;
    }
    return std::nullopt;
}

namespace {

// The sheet of book that n (from 1) numbers.
Object sheetAt(const AppPtr& app, const BookPtr& book, const Variant& n) {
    const std::int32_t number = toInteger(n);
    if (number < 1 || static_cast<std::size_t>(number) > book->sheets.size())
        throw Error(ErrorCode::Exception);  // no such sheet
    return worksheetObject(app, book, static_cast<std::size_t>(number - 1));
}

// A workbook's sheets (Sheets, Worksheets: every sheet is a worksheet). Add() adds one after
// the last, where Excel's adds it before the active sheet: sheets are filled with values one
// after another, in order, and a sheet added goes last either way when the last is active.
// The sheet added becomes the active one, as in Excel.
class SheetsObject final : public ServerObject<SheetsObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Sheets";

public:
    SheetsObject(AppPtr app, BookPtr book) : app_(std::move(app)), book_(std::move(book)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        switch (id) {
            case kAdd: {
                checkCall(kMembers, id, kind, args);
                if (app_->quit) throw Error(ErrorCode::Exception);
                const std::size_t sheet = book_->addSheet();
                book_->activeSheet = sheet;
                if (app_->active == book_) app_->selection = CellRect{};
                give(result, Variant(worksheetObject(app_, book_, sheet)));
                break;
            }
            case kCount:
                checkCall(kMembers, id, kind, args);
                give(result, Variant(static_cast<std::int32_t>(book_->sheets.size())));
                break;
            case kItem:
                checkCall(kMembers, id, kind, args, 1, 1);
                give(result, Variant(sheetAt(app_, book_, args[0])));
                break;
            default:
                checkCall(kMembers, id, kind, args);
        }
    }

private:
    enum { kAdd, kCount, kItem };
    static constexpr Member kMembers[] = {
        {"Add", false, false, true}, {"Count", true, false, false}, {"Item", true, false, true}};
    AppPtr app_;
    BookPtr book_;
};

class WorkbookObject final : public ServerObject<WorkbookObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Workbook";

public:
    WorkbookObject(AppPtr app, BookPtr book) : app_(std::move(app)), book_(std::move(book)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        switch (id) {
            case kSheets:
            case kWorksheets:
                // Sheets: the collection; Sheets(n): the sheet numbered n from 1.
                checkCall(kMembers, id, kind, args, 0, 1);
                if (args.empty()) {
                    give(result, Variant(Object(std::make_shared<SheetsObject>(app_, book_))));
                } else {
                    give(result, Variant(sheetAt(app_, book_, args[0])));
                }
                break;
            case kActiveSheet:
                checkCall(kMembers, id, kind, args);
                give(result, Variant(worksheetObject(app_, book_, book_->activeSheet)));
                break;
            case kSaveAs:
                // SaveAs(Filename, [FileFormat, ...]): a name ending in .xlsx gives an Office
                // Open XML workbook, any other an Excel 97 one.
                checkCall(kMembers, id, kind, args, 1, 12);
                saveAs(toText(args[0]));
                give(result, Variant(true));
                break;
            case kClose: {
                // Close([SaveChanges, ...]): nothing is saved; the workbook leaves the
                // application, and with its last handle its sheet goes too.
                checkCall(kMembers, id, kind, args, 0, 3);
                auto& books = app_->workbooks;
                std::erase(books, book_);
                if (app_->active == book_) {
                    app_->active = books.empty() ? nullptr : books.back();
                    app_->selection = CellRect{};
                }
                give(result, Variant(true));
                break;
            }
            default:
                checkCall(kMembers, id, kind, args);
        }
    }

private:
    void saveAs(const std::u16string& path) {
        if (app_->quit) throw Error(ErrorCode::Exception);
        try {
            const std::string target = checkSaveTarget(automation::narrow(path));
            if (book_->unwritable) throw *book_->unwritable;
            // The workbook's values are in its own format's form already: it is stored in
            // the format it was made for.
            if (formatOfName(target) != book_->format) throw Error(ErrorCode::Exception);
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                book_->stream->nameSheet(i, book_->sheets[i].name);
            book_->stream->save(target);
        } catch (const OfficeError& e) {
            throw Error(ErrorCode::Exception, e.what());  // the reason goes with the error
        }
    }

    enum { kSheets, kSaveAs, kClose, kWorksheets, kActiveSheet };
    static constexpr Member kMembers[] = {
        {"Sheets", true, false, false},      {"SaveAs", false, false, true},
        {"Close", false, false, true},       {"Worksheets", true, false, false},
        {"ActiveSheet", true, false, false},
    };
    AppPtr app_;
    BookPtr book_;
};

class WorkbooksObject final : public ServerObject<WorkbooksObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Workbooks";

public:
    explicit WorkbooksObject(AppPtr app) : app_(std::move(app)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args, 0, 1);  // Add([Template]): always a blank workbook
        Application& app = *app_;
        if (app.quit) throw Error(ErrorCode::Exception);
        const auto book = std::make_shared<Workbook>(app.defaultSaveFormat);
        app_->workbooks.push_back(book);
        app_->active = book;
        app_->selection = CellRect{};
        give(result, Variant(Object(std::make_shared<WorkbookObject>(app_, book))));
    }

private:
    static constexpr Member kMembers[] = {{"Add", false, false, true}};
    AppPtr app_;
};

class ApplicationObject final : public ServerObject<ApplicationObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Application";

public:
    explicit ApplicationObject(AppPtr app) : app_(std::move(app)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        Application& app = *app_;
        const bool put = kind == CallKind::PropertyPut;
        switch (id) {
            case kVisible:
            case kDisplayAlerts: {
                checkCall(kMembers, id, kind, args);
                bool& flag = id == kVisible ? app.visible : app.displayAlerts;
                if (put) {
                    flag = toNumber(args[0]) != 0;
                } else {
                    give(result, Variant(flag));
                }
                break;
            }
            case kWorkbooks:
                checkCall(kMembers, id, kind, args);
                give(result, Variant(Object(std::make_shared<WorkbooksObject>(app_))));
                break;
            case kActiveWorkbook:
                checkCall(kMembers, id, kind, args);
                give(result,
                     app.active
                         ? Variant(Object(std::make_shared<WorkbookObject>(app_, app.active)))
                         : Variant());
                break;
            case kSelection:
                checkCall(kMembers, id, kind, args);
                give(result, app.active ? Variant(RangeRef{app_, app.active,
                                                           app.active->activeSheet, app.selection}
                                                      .object())
                                        : Variant());
                break;
            case kColumns:
            case kRows: {
                // Of the active workbook's active sheet.
                checkCall(kMembers, id, kind, args, 0, 1);
                if (!app.active) throw Error(ErrorCode::Exception);  // no sheet to take them from
                const std::size_t sheet = app.active->activeSheet;
                const CellRect r = rowsOrColumns(app.active->sheet(sheet), id == kColumns, args);
                give(result, Variant(rowsAndColumns_.get(app_, app.active, sheet, r)));
                break;
            }
            case kApplication:
                checkCall(kMembers, id, kind, args);
                give(result, Variant(Object(std::make_shared<ApplicationObject>(app_))));
                break;
            case kDefaultSaveFormat:
                checkCall(kMembers, id, kind, args);
                if (put) {
                    const std::int32_t format = toInteger(args[0]);
                    if (format != kFormatXlsx && format != kFormatXls)
                        throw Error(ErrorCode::Exception);  // a format this server cannot write
                    app.defaultSaveFormat = format;
                } else {
                    give(result, Variant(static_cast<std::int32_t>(app.defaultSaveFormat)));
                }
                break;
            case kQuit:
                checkCall(kMembers, id, kind, args);
                app.quit = true;
                break;
            default:
                checkCall(kMembers, id, kind, args);
        }
    }

private:
    enum {
        kVisible,
        kWorkbooks,
        kActiveWorkbook,
        kSelection,
        kColumns,
        kRows,
        kApplication,
        kDisplayAlerts,
        kDefaultSaveFormat,
        kQuit
    };
    static constexpr Member kMembers[] = {
        {"Visible", true, true, false},           {"Workbooks", true, false, false},
        {"ActiveWorkbook", true, false, false},   {"Selection", true, false, false},
        {"Columns", true, false, false},          {"Rows", true, false, false},
        {"Application", true, false, false},      {"DisplayAlerts", true, true, false},
        {"DefaultSaveFormat", true, true, false}, {"Quit", false, false, true},
    };
    AppPtr app_;
    RangeObjects rowsAndColumns_;
};

}  // namespace
}  // namespace excel

std::shared_ptr<automation::Dispatch> createExcelApplication() {
    using excel::Application;
    using excel::ApplicationObject;
    return std::make_shared<ApplicationObject>(std::make_shared<Application>());
}

void registerExcelServer() {
    automation::registerServer(kExcelProgId, createExcelApplication);
}

}  // namespace nendaro::office
