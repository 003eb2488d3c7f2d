#include "ExcelServer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "OfficeError.h"
#include "SaveTarget.h"
#include "SheetModel.h"
#include "WorkbookFormats.h"
#include "XlsWorkbook.h"
#include "XlsxWorkbook.h"

namespace nendaro::office {
namespace {

using automation::CallKind;
using automation::Dispatch;
using automation::DispatchType;
using automation::Error;
using automation::ErrorCode;
using automation::MemberId;
using automation::Object;
using automation::Variant;

// --- State shared by the objects of one application ---------------------------------------

struct Workbook {
    // A new workbook has one sheet, as large as its file format allows.
    explicit Workbook(int format)
        : format(format),
          sheet(format == kFormatXlsx ? SheetModel(kXlsxLimits.rows, kXlsxLimits.columns)
                                      : SheetModel()) {
        // Written as its values arrive rather than recorded: a big table would otherwise be
        // held twice, once by the client and once here.
        try {
            if (format == kFormatXlsx)
                stream = std::make_unique<XlsxWorkbook>(sheet);
            else
                stream = std::make_unique<XlsWorkbook>(sheet);
        } catch (const OfficeError& e) {
            // Like a failure to store it, this shows when the workbook is saved: the client
            // then says why and keeps the table some other way.
            unwritable.emplace(e);
        }
    }

    int format;        // the file format it is made for
    SheetModel sheet;  // layout and formats; the values go to the stream
    std::unique_ptr<StreamedWorkbook> stream;
    // Why the workbook's writer could not be set up; such a workbook drops its values, and
    // its SaveAs fails with this.
    std::optional<OfficeError> unwritable;
};

struct Application {
    bool quit = false;
    int defaultSaveFormat = kFormatXls;
    bool visible = false;
    bool displayAlerts = true;
    std::vector<std::shared_ptr<Workbook>> workbooks;
    std::shared_ptr<Workbook> active;
    CellRect selection;  // on the active workbook's sheet
};

using AppPtr = std::shared_ptr<Application>;
using BookPtr = std::shared_ptr<Workbook>;

// --- Calls ---------------------------------------------------------------------------------

// A member of a kind of object, and the ways it may be called.
struct Member {
    const char* name;
    bool get;
    bool put;
    bool method;
};

// Looks name up in members, ignoring case as automation names do; the id is the index.
template <std::size_t N>
MemberId findMember(const Member (&members)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view candidate = members[i].name;
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            };
            same = lower(candidate[k]) == lower(name[k]);
        }
        if (same) return static_cast<MemberId>(i);
    }
    throw Error(ErrorCode::UnknownName);
}

// Checks that member id of members may be called as kind with between min and max arguments.
template <std::size_t N>
void checkCall(const Member (&members)[N], MemberId id, CallKind kind,
               std::span<const Variant> args, std::size_t min = 0, std::size_t max = 0) {
    if (id < 0 || static_cast<std::size_t>(id) >= N) throw Error(ErrorCode::MemberNotFound);
    const Member& m = members[id];
    const bool allowed = kind == CallKind::PropertyGet   ? m.get
                         : kind == CallKind::PropertyPut ? m.put
                                                         : m.method;
    if (!allowed) throw Error(ErrorCode::MemberNotFound);
    if (kind != CallKind::PropertyPut && (args.size() < min || args.size() > max))
        throw Error(ErrorCode::BadParamCount);
}

void give(Variant* result, Variant value) {
    if (result) *result = std::move(value);
}

// A number from an integer, a boolean or a string holding one, as automation coerces them.
double toNumber(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Int32:
            return v.toInt32();
        case Variant::Type::Bool:
            return v.toBool() ? -1 : 0;
        case Variant::Type::Double:
        case Variant::Type::Date:
            return v.toDouble();
        case Variant::Type::String: {
            const std::string text = automation::narrow(v.toString());
            double value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || text.empty())
                throw Error(ErrorCode::TypeMismatch);
            return value;
        }
        default:
            throw Error(ErrorCode::TypeMismatch);
    }
}

std::int32_t toInteger(const Variant& v) {
    const double n = toNumber(v);
    if (!(n >= INT32_MIN && n <= INT32_MAX)) throw Error(ErrorCode::TypeMismatch);
    return static_cast<std::int32_t>(std::lround(n));
}

std::u16string toText(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
            return {};
        case Variant::Type::String:
            return v.toString();
        case Variant::Type::Int32:
            return automation::widen(std::to_string(v.toInt32()));
        case Variant::Type::Bool:
            return v.toBool() ? u"TRUE" : u"FALSE";
        default:
            throw Error(ErrorCode::TypeMismatch);
    }
}

// A 1-based row or column number within limit, as a 0-based index.
std::uint32_t toIndex(const Variant& v, std::uint32_t limit) {
    const std::int32_t n = toInteger(v);
    if (n < 1 || static_cast<std::uint32_t>(n) > limit) throw Error(ErrorCode::Exception);
    return static_cast<std::uint32_t>(n - 1);
}

// A property value read back as an automation value: a whole number where it is one.
Variant numberValue(double n) {
    if (n == std::floor(n) && std::abs(n) < 2e9) return Variant(static_cast<std::int32_t>(n));
    return Variant(automation::widen(std::to_string(n)));
}

// --- Objects -------------------------------------------------------------------------------

class RangeObject;

// A range of cells on a workbook's sheet, and the objects reached through it.
struct RangeRef {
    AppPtr app;
    BookPtr book;
    CellRect rect;

    Object object() const;
};

// What every object of the server shares: its kind, which names it for the member-id cache,
// and name lookup in its table of members (Derived::kKind, Derived::kMembers).
template <typename Derived>
class ServerObject : public Dispatch {
public:
    DispatchType& type() const override {
        static DispatchType kind(Derived::kKind);
        return kind;
    }
    MemberId memberId(std::string_view name) override {
        return findMember(Derived::kMembers, name);
    }
};

class FontObject final : public ServerObject<FontObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Font";

public:
    explicit FontObject(RangeRef range) : range_(std::move(range)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args);
        SheetModel& sheet = range_.book->sheet;
        const CellRect& r = range_.rect;
        switch (id) {
            case kSize:
                if (kind == CallKind::PropertyPut) {
                    const double points = toNumber(args[0]);
                    if (!(points >= 1 && points <= 409)) throw Error(ErrorCode::Exception);
                    sheet.setFormat(r, CellFormat::FontSize, points);
                } else {
                    const FormatChange* f =
                        sheet.formatAt(r.firstRow, r.firstColumn, CellFormat::FontSize);
                    give(result, numberValue(f ? f->number : 10));
                }
                break;
            case kName:
                if (kind == CallKind::PropertyPut) {
                    const std::u16string name = toText(args[0]);
                    if (name.empty()) throw Error(ErrorCode::Exception);
                    sheet.setFormat(r, CellFormat::FontName, name);
                } else {
                    const FormatChange* f =
                        sheet.formatAt(r.firstRow, r.firstColumn, CellFormat::FontName);
                    give(result, f ? Variant(f->text) : Variant(u"Arial"));
                }
                break;
        }
    }

private:
    enum { kSize, kName };
    static constexpr Member kMembers[] = {{"Size", true, true, false}, {"Name", true, true, false}};
    RangeRef range_;
};

class InteriorObject final : public ServerObject<InteriorObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Interior";

public:
    explicit InteriorObject(RangeRef range) : range_(std::move(range)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args);
        static constexpr CellFormat kFormats[] = {CellFormat::InteriorColor,
                                                  CellFormat::InteriorPattern,
                                                  CellFormat::InteriorPatternColor};
        static constexpr int kDefaults[] = {kColorNone, kPatternNone, kColorAutomatic};
        SheetModel& sheet = range_.book->sheet;
        const CellRect& r = range_.rect;
        if (kind == CallKind::PropertyGet) {
            const FormatChange* f = sheet.formatAt(r.firstRow, r.firstColumn, kFormats[id]);
            give(result, Variant(static_cast<std::int32_t>(f ? f->number : kDefaults[id])));
            return;
        }
        const std::int32_t value = toInteger(args[0]);
        if (id != kPattern && !paletteColor(value) && value != kColorNone &&
            value != kColorAutomatic)
            throw Error(ErrorCode::Exception);  // not a colour of the palette
        sheet.setFormat(r, kFormats[id], value);
    }

private:
    enum { kColorIndex, kPattern, kPatternColorIndex };
    static constexpr Member kMembers[] = {{"ColorIndex", true, true, false},
                                          {"Pattern", true, true, false},
                                          {"PatternColorIndex", true, true, false}};
    RangeRef range_;
};

class RangeObject final : public ServerObject<RangeObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Range";

public:
    explicit RangeObject(RangeRef range) : range_(std::move(range)) {}
    // Aims the object at rect of book's sheet (of the same application).
    void aim(const BookPtr& book, const CellRect& rect) {
        if (range_.book != book) range_.book = book;
        range_.rect = rect;
    }
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args);
        Application& app = *range_.app;
        SheetModel& sheet = range_.book->sheet;
        const CellRect& r = range_.rect;
        const bool put = kind == CallKind::PropertyPut;
        switch (id) {
            case kSelect:
                app.active = range_.book;
                app.selection = r;
                give(result, Variant(true));
                break;
            case kFont:
                give(result, Variant(Object(std::make_shared<FontObject>(range_))));
                break;
            case kInterior:
                give(result, Variant(Object(std::make_shared<InteriorObject>(range_))));
                break;
            case kNumberFormat:
            case kNumberFormatLocal: {
                // A cell of the row being filled that holds a value keeps a format of its own
                // with it, as a typed cell of every row gets one; other ranges are formatted
                // on the sheet.
                StreamedWorkbook* stream = range_.book->stream.get();
                const bool cell = r.rows() == 1 && r.columns() == 1 && stream;
                if (put) {
                    try {
                        if (cell && args[0].type() == Variant::Type::String &&
                            stream->setCellNumberFormat(r.firstRow, r.firstColumn,
                                                        args[0].toString()))
                            break;
                    } catch (const OfficeError&) {
                        throw Error(ErrorCode::Exception);
                    }
                    sheet.setFormat(r, CellFormat::NumberFormat, toText(args[0]));
                } else {
                    if (cell) {
                        if (std::optional<std::u16string> own =
                                stream->pendingNumberFormat(r.firstRow, r.firstColumn)) {
                            give(result, Variant(std::move(*own)));
                            break;
                        }
                    }
                    const FormatChange* f =
                        sheet.formatAt(r.firstRow, r.firstColumn, CellFormat::NumberFormat);
                    give(result, f ? Variant(f->text) : Variant(u"General"));
                }
                break;
            }
            case kColumnWidth:
                if (put) {
                    const double characters = toNumber(args[0]);
                    if (!(characters >= 0 && characters <= 255)) throw Error(ErrorCode::Exception);
                    sheet.setColumnWidth(r.firstColumn, r.lastColumn, characters);
                } else {
                    give(result, numberValue(sheet.columnWidth(r.firstColumn).value_or(8.43)));
                }
                break;
            case kRowHeight:
                if (put) {
                    const double points = toNumber(args[0]);
                    if (!(points >= 0 && points <= 409)) throw Error(ErrorCode::Exception);
                    sheet.setRowHeight(r.firstRow, r.lastRow, points);
                } else {
                    give(result, numberValue(sheet.rowHeight(r.firstRow).value_or(12.75)));
                }
                break;
            case kValue:
                if (put) {
                    // Text, by far the most common value, is taken as it is, uncopied.
                    const Variant::Type type = args[0].type();
                    if (type == Variant::Type::String)
                        setValue(*range_.book, r, args[0]);
                    else if (type == Variant::Type::Double || type == Variant::Type::Date)
                        setNumber(*range_.book, r, args[0].toDouble());
                    else
                        setValue(*range_.book, r, Variant(toText(args[0])));
                } else {
                    if (r.rows() != 1 || r.columns() != 1) throw Error(ErrorCode::Exception);
                    // Only the row being filled is still at hand.
                    if (!range_.book->stream) throw Error(ErrorCode::Exception);
                    if (const std::optional<double> number =
                            range_.book->stream->pendingNumber(r.firstRow, r.firstColumn)) {
                        give(result, Variant::number(*number));
                        break;
                    }
                    std::optional<std::u16string> text =
                        range_.book->stream->pendingValue(r.firstRow, r.firstColumn);
                    if (!text) throw Error(ErrorCode::Exception);
                    give(result, text->empty() ? Variant() : Variant(*text));
                }
                break;
        }
    }

private:
    // text is a string: an .xlsx workbook takes it in UTF-8, an Excel 97 one in UTF-16, each
    // converted from the other only when the text was not made in it.
    static void setValue(Workbook& book, const CellRect& r, const Variant& text) {
        // A value for a range goes to each of its cells; the whole sheet is more than a
        // recording should hold.
        if (static_cast<std::uint64_t>(r.rows()) * r.columns() > (1u << 20))
            throw Error(ErrorCode::OutOfMemory);
        if (book.unwritable) return;  // it cannot be saved
        for (std::uint32_t row = r.firstRow; row <= r.lastRow; ++row) {
            for (std::uint32_t column = r.firstColumn; column <= r.lastColumn; ++column) {
                // A workbook takes values row by row (and none once saved), in the form of
                // text its file keeps.
                try {
                    StreamedWorkbook& stream = *book.stream;
                    if (stream.keepsUtf8())
                        stream.setUtf8Value(row, column, text.toUtf8());
                    else
                        stream.setValue(row, column, text.toString());
                } catch (const OfficeError&) {
                    throw Error(ErrorCode::Exception);
                }
            }
        }
    }

    // A number (or a date, which the sheet keeps as its serial) for each cell of r.
    static void setNumber(Workbook& book, const CellRect& r, double value) {
        if (static_cast<std::uint64_t>(r.rows()) * r.columns() > (1u << 20))
            throw Error(ErrorCode::OutOfMemory);
        if (book.unwritable) return;                                   // it cannot be saved
        if (!std::isfinite(value)) throw Error(ErrorCode::Exception);  // no cell holds it
        for (std::uint32_t row = r.firstRow; row <= r.lastRow; ++row) {
            for (std::uint32_t column = r.firstColumn; column <= r.lastColumn; ++column) {
                try {
                    book.stream->setNumber(row, column, value);
                } catch (const OfficeError&) {
                    throw Error(ErrorCode::Exception);
                }
            }
        }
    }

    enum {
        kSelect,
        kFont,
        kNumberFormatLocal,
        kColumnWidth,
        kRowHeight,
        kValue,
        kInterior,
        kNumberFormat
    };
    static constexpr Member kMembers[] = {
        {"Select", false, false, true},           {"Font", true, false, false},
        {"NumberFormatLocal", true, true, false}, {"ColumnWidth", true, true, false},
        {"RowHeight", true, true, false},         {"Value", true, true, false},
        {"Interior", true, false, false},         {"NumberFormat", true, true, false},
    };
    RangeRef range_;
};

Object RangeRef::object() const {
    return Object(std::make_shared<RangeObject>(*this));
}

// Range objects for one kind of address. A writer addresses a cell or a row, sets one
// property and lets the range go, millions of times in a save: a range object that no client
// holds any more is aimed at the next range instead of being made anew.
class RangeObjects {
public:
    Object get(const AppPtr& app, const BookPtr& book, const CellRect& rect) {
        if (spare_ && spare_.use_count() == 1)
            spare_->aim(book, rect);
        else
            spare_ = std::make_shared<RangeObject>(RangeRef{app, book, rect});
        return Object(spare_);
    }

private:
    std::shared_ptr<RangeObject> spare_;
};

// Cells(), Cells(row, column) or Cells(n) of a sheet: the whole sheet, one cell, or the n-th
// cell counting along the rows.
CellRect cellsRange(const SheetModel& sheet, std::span<const Variant> args) {
    if (args.empty()) return sheet.allCells();
    std::uint32_t row, column;
    if (args.size() == 2) {
        row = toIndex(args[0], sheet.rows());
        column = toIndex(args[1], sheet.columns());
    } else {
        const std::uint64_t cells = std::uint64_t{sheet.rows()} * sheet.columns();
        const std::uint32_t n =
            toIndex(args[0], static_cast<std::uint32_t>(std::min<std::uint64_t>(cells, INT32_MAX)));
        row = n / sheet.columns();
        column = n % sheet.columns();
    }
    return CellRect{row, column, row, column};
}

class WorksheetObject final : public ServerObject<WorksheetObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Worksheet";

public:
    WorksheetObject(AppPtr app, BookPtr book) : app_(std::move(app)), book_(std::move(book)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        switch (id) {
            case kSelect:
                checkCall(kMembers, id, kind, args, 0, 1);  // Select([Replace])
                if (app_->active != book_) app_->selection = CellRect{};
                app_->active = book_;
                give(result, Variant(true));
                break;
            case kCells:
                checkCall(kMembers, id, kind, args, 0, 2);
                give(result, Variant(cells_.get(app_, book_, cellsRange(book_->sheet, args))));
                break;
            default:
                checkCall(kMembers, id, kind, args);
        }
    }

private:
    enum { kSelect, kCells };
    static constexpr Member kMembers[] = {{"Select", false, false, true},
                                          {"Cells", true, false, false}};
    AppPtr app_;
    BookPtr book_;
    RangeObjects cells_;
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
                checkCall(kMembers, id, kind, args, 1, 1);
                if (toInteger(args[0]) != 1) throw Error(ErrorCode::Exception);  // only Sheets(1)
                give(result, Variant(Object(std::make_shared<WorksheetObject>(app_, book_))));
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
            if (isXlsxName(target) != (book_->format == kFormatXlsx))
                throw Error(ErrorCode::Exception);
            book_->stream->save(target);
        } catch (const OfficeError& e) {
            throw Error(ErrorCode::Exception, e.what());  // the reason goes with the error
        }
    }

    enum { kSheets, kSaveAs, kClose };
    static constexpr Member kMembers[] = {{"Sheets", true, false, false},
                                          {"SaveAs", false, false, true},
                                          {"Close", false, false, true}};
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
                give(result, app.active
                                 ? Variant(RangeRef{app_, app.active, app.selection}.object())
                                 : Variant());
                break;
            case kColumns:
            case kRows: {
                checkCall(kMembers, id, kind, args, 0, 1);
                if (!app.active) throw Error(ErrorCode::Exception);  // no sheet to take them from
                const SheetModel& sheet = app.active->sheet;
                CellRect r = sheet.allCells();
                if (!args.empty() && id == kColumns)
                    r.firstColumn = r.lastColumn = toIndex(args[0], sheet.columns());
                if (!args.empty() && id == kRows)
                    r.firstRow = r.lastRow = toIndex(args[0], sheet.rows());
                give(result, Variant(rowsAndColumns_.get(app_, app.active, r)));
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

std::shared_ptr<Dispatch> createExcelApplication() {
    return std::make_shared<ApplicationObject>(std::make_shared<Application>());
}

void registerExcelServer() {
    automation::registerServer(kExcelProgId, createExcelApplication);
}

}  // namespace nendaro::office
