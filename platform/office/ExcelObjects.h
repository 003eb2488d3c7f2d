#pragma once
// What the objects of the "Excel.Application" server share: the state of one application and
// its workbooks, the table of members each kind of object has, and the automation values'
// conversions. ExcelServer.cpp holds the application and its workbooks (their save),
// ExcelSheetObjects.cpp the objects of a sheet (worksheet, range, font, interior).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/office/OfficeError.h"
#include "platform/office/SheetModel.h"
#include "platform/office/StreamedWorkbook.h"
#include "platform/office/WorkbookFormats.h"

namespace nendaro::office::excel {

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
    // A new workbook has one sheet, "Sheet1", as large as its file format allows
    // (limitsOf()). Its writer is made with it; when it cannot be, the workbook drops its
    // values and its SaveAs fails.
    explicit Workbook(int format);

    // One sheet: its layout and formats (the values go to the stream), and its name.
    struct Sheet {
        std::unique_ptr<SheetModel> layout;
        std::u16string name;
    };

    // Adds a sheet after the last, named "SheetN" with the first N from the number of sheets
    // up that no sheet has; its index. A sheet the writer cannot take makes the workbook
    // unwritable.
    std::size_t addSheet();
    SheetModel& sheet(std::size_t index) const { return *sheets[index].layout; }
    // The index of the sheet named name (as Excel compares names: ASCII letters in either
    // case), if any.
    std::optional<std::size_t> sheetNamed(std::u16string_view name) const;

    int format;  // the file format it is made for
    std::vector<Sheet> sheets;
    std::size_t activeSheet = 0;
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
    CellRect selection;  // on the active workbook's active sheet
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

inline void give(Variant* result, Variant value) {
    if (result) *result = std::move(value);
}

// A number from an integer, a boolean or a string holding one, as automation coerces them.
double toNumber(const Variant& v);
std::int32_t toInteger(const Variant& v);
std::u16string toText(const Variant& v);
// A 1-based row or column number within limit, as a 0-based index.
std::uint32_t toIndex(const Variant& v, std::uint32_t limit);
// A property value read back as an automation value: a whole number where it is one.
Variant numberValue(double n);

// --- Objects -------------------------------------------------------------------------------

class RangeObject;

// A range of cells on a sheet of a workbook, and the objects reached through it.
struct RangeRef {
    AppPtr app;
    BookPtr book;
    std::size_t sheet;  // its index in the workbook
    CellRect rect;

    SheetModel& layout() const { return book->sheet(sheet); }
    Object object() const;
};

// The cells of Columns([n]) (columns true) or Rows([n]) of sheet: all of them, or the one
// numbered n from 1.
CellRect rowsOrColumns(const SheetModel& sheet, bool columns, std::span<const Variant> args);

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

// Range objects for one kind of address. A writer addresses a cell or a row, sets one
// property and lets the range go, millions of times in a save: a range object that no client
// holds any more is aimed at the next range instead of being made anew.
class RangeObjects {
public:
    Object get(const AppPtr& app, const BookPtr& book, std::size_t sheet, const CellRect& rect);

private:
    std::shared_ptr<RangeObject> spare_;
};

// The worksheet object of book's sheet of that index.
Object worksheetObject(AppPtr app, BookPtr book, std::size_t sheet);

}  // namespace nendaro::office::excel
