// The objects of a sheet: the worksheet, its ranges of cells, and a range's font and
// interior.

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/office/ExcelObjects.h"

namespace nendaro::office::excel {
namespace {

class FontObject final : public ServerObject<FontObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Font";

public:
    explicit FontObject(RangeRef range) : range_(std::move(range)) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args);
        SheetModel& sheet = range_.layout();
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
        SheetModel& sheet = range_.layout();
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

}  // namespace

class RangeObject final : public ServerObject<RangeObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Range";

public:
    explicit RangeObject(RangeRef range) : range_(std::move(range)) {}
    // Aims the object at rect of book's sheet of that index (of the same application).
    void aim(const BookPtr& book, std::size_t sheet, const CellRect& rect) {
        if (range_.book != book) range_.book = book;
        range_.sheet = sheet;
        range_.rect = rect;
    }
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        checkCall(kMembers, id, kind, args);
        Application& app = *range_.app;
        SheetModel& sheet = range_.layout();
        const CellRect& r = range_.rect;
        const bool put = kind == CallKind::PropertyPut;
        switch (id) {
            case kSelect:
                app.active = range_.book;
                range_.book->activeSheet = range_.sheet;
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
                const bool cell = r.rows() == 1 && r.columns() == 1 && stream &&
                                  !range_.book->unwritable && stream->filledSheet() == range_.sheet;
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
                        setValue(*range_.book, range_.sheet, r, args[0]);
                    else if (type == Variant::Type::Double || type == Variant::Type::Date)
                        setNumber(*range_.book, range_.sheet, r, args[0].toDouble());
                    else
                        setValue(*range_.book, range_.sheet, r, Variant(toText(args[0])));
                } else {
                    if (r.rows() != 1 || r.columns() != 1) throw Error(ErrorCode::Exception);
                    // Only the row being filled is still at hand, of the sheet being filled;
                    // a later sheet has no values yet.
                    if (!range_.book->stream || range_.book->unwritable)
                        throw Error(ErrorCode::Exception);
                    const std::size_t filled = range_.book->stream->filledSheet();
                    if (range_.sheet < filled) throw Error(ErrorCode::Exception);
                    if (range_.sheet > filled) {
                        give(result, Variant());
                        break;
                    }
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
    static void setValue(Workbook& book, std::size_t sheet, const CellRect& r,
                         const Variant& text) {
        // A value for a range goes to each of its cells; the whole sheet is more than a
        // recording should hold.
        if (static_cast<std::uint64_t>(r.rows()) * r.columns() > (1u << 20))
            throw Error(ErrorCode::OutOfMemory);
        if (book.unwritable) return;  // it cannot be saved
        fill(book, sheet);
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
    static void setNumber(Workbook& book, std::size_t sheet, const CellRect& r, double value) {
        if (static_cast<std::uint64_t>(r.rows()) * r.columns() > (1u << 20))
            throw Error(ErrorCode::OutOfMemory);
        if (book.unwritable) return;                                   // it cannot be saved
        if (!std::isfinite(value)) throw Error(ErrorCode::Exception);  // no cell holds it
        fill(book, sheet);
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

    // Sends the values to sheet: sheets are filled one after another, and one before the
    // sheet being filled takes no more.
    static void fill(Workbook& book, std::size_t sheet) {
        try {
            book.stream->fillSheet(sheet);
        } catch (const OfficeError&) {
            throw Error(ErrorCode::Exception);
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

Object RangeObjects::get(const AppPtr& app, const BookPtr& book, std::size_t sheet,
                         const CellRect& rect) {
    if (spare_ && spare_.use_count() == 1)
        spare_->aim(book, sheet, rect);
    else
        spare_ = std::make_shared<RangeObject>(RangeRef{app, book, sheet, rect});
    return Object(spare_);
}

namespace {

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

// The cell an A1 address names ("B3", "$B$3": column letters, then the row from 1), within
// sheet; Exception for any other text.
std::pair<std::uint32_t, std::uint32_t> cellAt(const SheetModel& sheet, std::u16string_view a1) {
    std::size_t at = 0;
    const auto skipDollar = [&] {
        if (at < a1.size() && a1[at] == u'$') ++at;
    };
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    skipDollar();
    std::uint64_t column = 0;
    const std::size_t letters = at;
    while (at < a1.size() && upper(a1[at]) >= u'A' && upper(a1[at]) <= u'Z' && column <= 1u << 20)
        column = column * 26 + (upper(a1[at++]) - u'A' + 1);
    skipDollar();
    std::uint64_t row = 0;
    const std::size_t digits = at;
    while (at < a1.size() && a1[at] >= u'0' && a1[at] <= u'9' && row <= 1u << 24)
        row = row * 10 + (a1[at++] - u'0');
    if (at == letters || at == digits || at != a1.size() || row < 1 || row > sheet.rows() ||
        column < 1 || column > sheet.columns())
        throw Error(ErrorCode::Exception);  // not a cell of the sheet
    return {static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

// The cells of Range("A1") or Range("A1:C3") (corners in either order).
CellRect rangeOf(const SheetModel& sheet, std::span<const Variant> args) {
    const std::u16string address = toText(args[0]);
    const std::size_t colon = address.find(u':');
    const auto [r0, c0] = cellAt(sheet, std::u16string_view(address).substr(0, colon));
    const auto [r1, c1] = colon == std::u16string::npos
                              ? std::pair{r0, c0}
                              : cellAt(sheet, std::u16string_view(address).substr(colon + 1));
    return CellRect{std::min(r0, r1), std::min(c0, c1), std::max(r0, r1), std::max(c0, c1)};
}

// Whether name can name a sheet: 1 to 31 characters, none of : \ / ? * [ ], not starting or
// ending with an apostrophe.
bool isSheetName(std::u16string_view name) {
    if (name.empty() || name.size() > kSheetNameLimit) return false;
    if (name.front() == u'\'' || name.back() == u'\'') return false;
    return name.find_first_of(u":\\/?*[]") == std::u16string_view::npos;
}

class WorksheetObject final : public ServerObject<WorksheetObject> {
    friend ServerObject;
    static constexpr const char* kKind = "Worksheet";

public:
    WorksheetObject(AppPtr app, BookPtr book, std::size_t sheet)
        : app_(std::move(app)), book_(std::move(book)), sheet_(sheet) {}
    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        switch (id) {
            case kSelect:
            case kActivate:
                checkCall(kMembers, id, kind, args, 0, 1);  // Select([Replace]), Activate()
                if (app_->active != book_ || book_->activeSheet != sheet_)
                    app_->selection = CellRect{};
                app_->active = book_;
                book_->activeSheet = sheet_;
                give(result, Variant(true));
                break;
            case kCells:
                checkCall(kMembers, id, kind, args, 0, 2);
                give(result, Variant(cells_.get(app_, book_, sheet_,
                                                cellsRange(book_->sheet(sheet_), args))));
                break;
            case kRange:
                checkCall(kMembers, id, kind, args, 1, 1);  // Range(address), A1 style
                give(result,
                     Variant(cells_.get(app_, book_, sheet_, rangeOf(book_->sheet(sheet_), args))));
                break;
            case kColumns:
            case kRows:
                checkCall(kMembers, id, kind, args, 0, 1);
                give(result, Variant(cells_.get(
                                 app_, book_, sheet_,
                                 rowsOrColumns(book_->sheet(sheet_), id == kColumns, args))));
                break;
            case kName:
                checkCall(kMembers, id, kind, args);
                if (kind == CallKind::PropertyPut) {
                    std::u16string name = toText(args[0]);
                    const std::optional<std::size_t> named = book_->sheetNamed(name);
                    if (!isSheetName(name) || (named && *named != sheet_))
                        throw Error(ErrorCode::Exception, "not a name this sheet can have");
                    book_->sheets[sheet_].name = std::move(name);
                } else {
                    give(result, Variant(book_->sheets[sheet_].name));
                }
                break;
            case kIndex:
                checkCall(kMembers, id, kind, args);
                give(result, Variant(static_cast<std::int32_t>(sheet_ + 1)));
                break;
            default:
                checkCall(kMembers, id, kind, args);
        }
    }

private:
    enum { kSelect, kCells, kActivate, kColumns, kRows, kName, kIndex, kRange };
    static constexpr Member kMembers[] = {
        {"Select", false, false, true},   {"Cells", true, false, false},
        {"Activate", false, false, true}, {"Columns", true, false, false},
        {"Rows", true, false, false},     {"Name", true, true, false},
        {"Index", true, false, false},    {"Range", true, false, false},
    };
    AppPtr app_;
    BookPtr book_;
    std::size_t sheet_;
    RangeObjects cells_;
};

}  // namespace

CellRect rowsOrColumns(const SheetModel& sheet, bool columns, std::span<const Variant> args) {
    CellRect r = sheet.allCells();
    if (!args.empty() && columns) r.firstColumn = r.lastColumn = toIndex(args[0], sheet.columns());
    if (!args.empty() && !columns) r.firstRow = r.lastRow = toIndex(args[0], sheet.rows());
    return r;
}

Object worksheetObject(AppPtr app, BookPtr book, std::size_t sheet) {
    return Object(std::make_shared<WorksheetObject>(std::move(app), std::move(book), sheet));
}

}  // namespace nendaro::office::excel
