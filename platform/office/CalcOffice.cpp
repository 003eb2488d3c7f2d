#include "CalcOffice.h"

#include "OfficeProcess.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>

namespace fs = std::filesystem;
using rtl::OString;
using rtl::OStringToOUString;
using rtl::OUString;
using rtl::OUStringToOString;
namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

namespace nendaro::office {
namespace {

// How long the office may take to accept the connection before it counts as broken.
constexpr auto kConnectTimeout = std::chrono::seconds(60);
// How long the office may take to exit after it was told to.
constexpr auto kExitGrace = std::chrono::seconds(10);
// Rows sent per call: big enough to make the round trips negligible, small enough to keep
// the marshalled copies small on both sides.
constexpr std::uint32_t kChunkRows = 4096;

OUString toOUString(const std::string& utf8) {
    return OStringToOUString(utf8.c_str(), RTL_TEXTENCODING_UTF8);
}

std::string toUtf8(const OUString& s) {
    return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

OUString toOUString(std::u16string_view s) {
    return OUString(reinterpret_cast<const sal_Unicode*>(s.data()),
                    static_cast<sal_Int32>(s.size()));
}

// This process's own UNO environment, which the bridge to the office needs. Made once: it
// reads the registries of the basic types and services.
Reference<css::uno::XComponentContext> localContext(const std::string& programDir) {
    static Reference<css::uno::XComponentContext> context;
    if (!context.is()) {
        OUString ini, officeTypes;
        osl::FileBase::getFileURLFromSystemPath(toOUString(programDir + "/unorc"), ini);
        osl::FileBase::getFileURLFromSystemPath(toOUString(programDir + "/types/offapi.rdb"),
                                                officeTypes);
        // The office's own types (documents, sheets, ...) besides the basic ones.
        rtl::Bootstrap::set("URE_MORE_TYPES", officeTypes);
        try {
            context = cppu::defaultBootstrap_InitialComponentContext(ini);
        } catch (const cppu::BootstrapException& e) {
            throw OfficeStartError("cannot set up UNO: " + toUtf8(e.getMessage()), ENOENT);
        } catch (const css::uno::Exception& e) {
            // The program found is not an office whose UNO files are beside it.
            throw OfficeStartError("cannot set up UNO: " + toUtf8(e.Message), ENOENT);
        }
    }
    return context;
}

css::beans::PropertyValue property(const char* name, const Any& value) {
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// Builds the recorded sheet in a Calc sheet with as few calls as the data allows.
class SheetBuilder {
public:
    SheetBuilder(const Reference<css::sheet::XSpreadsheetDocument>& document,
                 const Reference<css::sheet::XSpreadsheet>& sheet)
        : document_(document), sheet_(sheet) {}

    void values(SheetModel& model) {
        const std::uint32_t columns = model.usedColumns();
        if (columns == 0) return;
        const Any empty(OUString{});
        Sequence<Sequence<Any>> chunk;
        std::uint32_t chunkStart = 0;
        std::uint32_t chunkEnd = 0;  // exclusive; chunkStart == chunkEnd: no chunk open
        auto flush = [&] {
            if (chunkStart == chunkEnd) return;
            Reference<css::sheet::XCellRangeData> range(
                sheet_->getCellRangeByPosition(0, chunkStart, columns - 1, chunkEnd - 1),
                UNO_QUERY_THROW);
            range->setDataArray(chunk);
            chunkStart = chunkEnd;
        };
        model.forEachValue([&](const CellValue& v) {
            if (v.row >= chunkEnd) {
                flush();
                chunkStart = v.row - v.row % kChunkRows;
                chunkEnd = std::min(chunkStart + kChunkRows, model.usedRows());
                // Empty strings, not empty values: a void element becomes #N/A.
                Sequence<Any> blankRow(columns);
                std::fill(blankRow.getArray(), blankRow.getArray() + columns, empty);
                chunk = Sequence<Sequence<Any>>(chunkEnd - chunkStart);
                std::fill(chunk.getArray(), chunk.getArray() + chunk.getLength(), blankRow);
            }
            chunk.getArray()[v.row - chunkStart].getArray()[v.column] <<= toOUString(v.text);
        });
        flush();
    }

    void formats(const SheetModel& model) {
        for (const FormatChange& change : model.formatChanges()) {
            const CellRect& r = change.range;
            Reference<css::beans::XPropertySet> range(
                sheet_->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn, r.lastRow),
                UNO_QUERY_THROW);
            apply(range, change);
        }
    }

    void columnWidths(const SheetModel& model) {
        std::uint32_t c = 0;
        while (c < model.columns()) {
            const std::optional<double> width = model.columnWidth(c);
            std::uint32_t end = c + 1;
            while (end < model.columns() && model.columnWidth(end) == width) ++end;
            if (width) {
                Reference<css::table::XColumnRowRange> range(
                    sheet_->getCellRangeByPosition(c, 0, end - 1, 0), UNO_QUERY_THROW);
                Reference<css::beans::XPropertySet> columns(range->getColumns(), UNO_QUERY_THROW);
                columns->setPropertyValue("Width", Any(columnWidthMm100(*width)));
            }
            c = end;
        }
    }

    void rowHeights(const SheetModel& model) {
        const std::uint32_t extent = model.rowHeightExtent();
        std::uint32_t r = 0;
        while (r < extent) {
            const std::optional<double> height = model.rowHeight(r);
            std::uint32_t end = r + 1;
            while (end < extent && model.rowHeight(end) == height) ++end;
            if (height) {
                Reference<css::table::XColumnRowRange> range(
                    sheet_->getCellRangeByPosition(0, r, 0, end - 1), UNO_QUERY_THROW);
                Reference<css::beans::XPropertySet> rows(range->getRows(), UNO_QUERY_THROW);
                rows->setPropertyValue("Height", Any(rowHeightMm100(*height)));
            }
            r = end;
        }
    }

private:
    void apply(const Reference<css::beans::XPropertySet>& range, const FormatChange& change) {
        switch (change.format) {
            case CellFormat::FontName:
                range->setPropertyValue("CharFontName", Any(toOUString(change.text)));
                break;
            case CellFormat::FontSize:
                range->setPropertyValue("CharHeight", Any(static_cast<float>(change.number)));
                break;
            case CellFormat::NumberFormat:
                range->setPropertyValue("NumberFormat", Any(numberFormatKey(change.text)));
                break;
            case CellFormat::InteriorColor:
                if (auto rgb = paletteColor(static_cast<int>(change.number))) {
                    range->setPropertyValue("CellBackColor", Any(static_cast<sal_Int32>(*rgb)));
                } else {  // none or automatic: no fill
                    range->setPropertyValue("IsCellBackgroundTransparent", Any(true));
                }
                break;
            case CellFormat::InteriorPattern:
                // A fill is solid; only "no pattern" changes what the office shows.
                if (static_cast<int>(change.number) == kPatternNone)
                    range->setPropertyValue("IsCellBackgroundTransparent", Any(true));
                break;
            case CellFormat::InteriorPatternColor:
                break;  // a solid fill shows no pattern colour
        }
    }

    sal_Int32 numberFormatKey(const std::u16string& code) {
        if (!formats_.is()) {
            Reference<css::util::XNumberFormatsSupplier> supplier(document_, UNO_QUERY_THROW);
            formats_ = supplier->getNumberFormats();
        }
        const OUString text = toOUString(code);
        const css::lang::Locale locale;  // the office's own locale
        sal_Int32 key = formats_->queryKey(text, locale, false);
        if (key == -1) key = formats_->addNew(text, locale);
        return key;
    }

    Reference<css::sheet::XSpreadsheetDocument> document_;
    Reference<css::sheet::XSpreadsheet> sheet_;
    Reference<css::util::XNumberFormats> formats_;
};

// A save of ours that was killed leaves the office's lock file naming its dead profile,
// which would make every later save of this file fail as if it were open elsewhere.
// Names of the temporaries the office makes beside a file it stores ("lu" + letters and
// digits + ".tmp") in folder.
std::set<std::string> officeTemporaries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.compare(0, 2, "lu") == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            std::all_of(name.begin() + 2, name.end() - 4,
                        [](unsigned char c) { return std::isalnum(c); }))
            names.insert(name);
    }
    return names;
}

void clearDeadLock(const std::string& target) {
    if (const auto lock = readOfficeLock(target); lock && lock->leftByDeadOffice) {
        std::error_code ec;
        fs::remove(lockFileOf(target), ec);
    }
}

}  // namespace

struct CalcOffice::Connection {
    Reference<css::uno::XComponentContext> context;  // the office's
    Reference<css::frame::XDesktop2> desktop;
    Reference<css::lang::XComponent> document;  // the workbook last saved, still open
};

namespace {

void closeDocument(Reference<css::lang::XComponent>& document) {
    if (!document.is()) return;
    try {
        Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
    } catch (const css::uno::Exception&) {
        // It goes with the office at the latest.
    }
    document.clear();
}

}  // namespace

CalcOffice::CalcOffice() : process_(std::make_unique<OfficeProcess>(findOffice())) {}

CalcOffice::~CalcOffice() {
    try {
        quit();
    } catch (...) {
        // quit() already stopped the process; nothing else is left to do.
    }
}

void CalcOffice::connect() {
    if (connection_) return;
    if (!process_) throw OfficeError("LibreOffice has already quit", ESRCH);
    auto context = localContext(process_->programDir());
    Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(context);
    const OUString url =
        toOUString("uno:pipe,name=" + process_->pipeName() + ";urp;StarOffice.ComponentContext");
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    bool restarted = false;
    for (;;) {
        try {
            Reference<css::uno::XComponentContext> remote(resolver->resolve(url), UNO_QUERY_THROW);
            auto connection = std::make_unique<Connection>();
            connection->context = remote;
            connection->desktop = css::frame::Desktop::create(remote);
            connection_ = std::move(connection);
            return;
        } catch (const css::connection::NoConnectException&) {
            // not accepting yet
        } catch (const css::uno::RuntimeException&) {
            // the connection broke while the office was still starting (or restarting)
        }
        if (!process_->running()) {
            // LibreOffice asks to be restarted when it has just set up a profile.
            if (process_->exitCode() == OfficeProcess::kRestartCode && !restarted) {
                restarted = true;
                process_->restart();
                continue;
            }
            process_->stop();
            throw OfficeStartError("LibreOffice ended while starting", ECHILD);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            process_->stop();
            throw OfficeStartError("LibreOffice did not answer in time", ETIMEDOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string CalcOffice::storeFailure(const std::string& target, const std::string& message) {
    // The office's own message rarely says what the user can do about it; what can be found
    // out here comes first.
    if (!process_ || !process_->running()) return "LibreOffice ended unexpectedly";
    const fs::path folder = fs::path(target).parent_path();
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0) return std::strerror(ENOSPC);
    return "LibreOffice could not save " + target + (message.empty() ? "" : ": " + message);
}

void CalcOffice::saveWorkbook(SheetModel& sheet, std::u16string_view path) {
    const OUString target = toOUString(path);
    // The office keeps ".~lock.NAME#" beside the file while it saves it; a name that leaves no
    // room for that cannot be saved by it.
    if (const std::string name = fs::path(toUtf8(target)).filename().string();
        name.size() + std::string_view(".~lock.#").size() > NAME_MAX)
        throw OfficeError(
            "the name is too long for LibreOffice, which needs room for its lock "
            "file \".~lock." +
                name.substr(0, 16) + "...#\" beside it",
            ENAMETOOLONG);
    clearDeadLock(toUtf8(target));
    const std::set<std::string> before = officeTemporaries(fs::path(toUtf8(target)).parent_path());
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(target, url) != osl::FileBase::E_None)
        throw OfficeError("cannot make a file URL of " + toUtf8(target), EINVAL);

    Reference<css::lang::XComponent> component;
    try {
        connect();
        closeDocument(connection_->document);
        const css::beans::PropertyValue hidden = property("Hidden", Any(true));
        const Sequence<css::beans::PropertyValue> load(&hidden, 1);
        component =
            connection_->desktop->loadComponentFromURL("private:factory/scalc", "_blank", 0, load);
        Reference<css::sheet::XSpreadsheetDocument> document(component, UNO_QUERY_THROW);
        // Nothing here is ever undone, and every row gets its height from us: the office
        // need not keep undo copies nor measure rows as values arrive.
        Reference<css::beans::XPropertySet> settings(component, UNO_QUERY_THROW);
        settings->setPropertyValue("IsUndoEnabled", Any(false));
        settings->setPropertyValue("IsAdjustHeightEnabled", Any(false));
        Reference<css::container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> first(sheets->getByIndex(0), UNO_QUERY_THROW);

        // Sizes and formats before values: rows of a set height are not measured again as
        // values arrive, which otherwise is most of the work of filling the sheet.
        SheetBuilder builder(document, first);
        builder.columnWidths(sheet);
        builder.rowHeights(sheet);
        builder.formats(sheet);
        builder.values(sheet);

        Reference<css::frame::XStorable> storable(component, UNO_QUERY_THROW);
        const css::beans::PropertyValue storeArgs[] = {
            property("FilterName", Any(OUString("MS Excel 97"))),
            property("Overwrite", Any(true)),
        };
        const Sequence<css::beans::PropertyValue> store(storeArgs, 2);
        storable->storeToURL(url, store);
    } catch (const css::uno::Exception& e) {
        closeDocument(component);
        // A store cut short leaves the office's temporary beside the file.
        const fs::path folder = fs::path(toUtf8(target)).parent_path();
        for (const std::string& name : officeTemporaries(folder)) {
            std::error_code ec;
            if (!before.count(name)) fs::remove(folder / name, ec);
        }
        throw OfficeError(storeFailure(toUtf8(target), toUtf8(e.Message)), EIO);
    }
    // Open until the next save or quit, as a saved workbook stays open in a spreadsheet
    // program. Closing a big document costs the office about a second of freeing memory;
    // ending the office takes it along at no cost.
    connection_->document = component;
}

void CalcOffice::quit() {
    if (connection_) {
        // Terminating closes the open workbook without saving it, as quitting does after a
        // save; an office that refuses to end is not waited for.
        bool ending = false;
        try {
            ending = connection_->desktop->terminate();
        } catch (const css::lang::DisposedException&) {
            ending = true;  // the office closes the connection as it ends
        } catch (const css::uno::RuntimeException&) {
        }
        connection_.reset();
        if (process_) process_->stop(ending ? kExitGrace : std::chrono::seconds(0));
    }
    // Never reached, or no longer reachable: it has nothing to lose.
    process_.reset();
}

}  // namespace nendaro::office
