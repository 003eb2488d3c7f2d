// Feeds arbitrary bytes through LoadFile and WriteTabText and checks what must hold for any
// input: unique captions, a row whenever there is a column, no row longer than the header,
// every column holding a value, the same table whatever the read block size, a text file
// that says exactly what the table holds, and that file equal to what a literal,
// character-by-character model of the rules gives. A UTF-16 or UTF-32 file is given to the
// model as a literal, unit-by-unit conversion to UTF-8 gives it. The same bytes read as XML
// must give a table of the same shape, whether they are well-formed or not, and so must the
// same bytes read as records.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "core/Kernel.h"
#include "platform/text/Encoding.h"
#include "tests/fuzz/ReferenceModel.h"
#include "tests/support/Utf8.h"

namespace {

// Whether a notice is the one of units not valid in a wide encoding; with a count, that it
// gives that count.
bool isInvalidUnitsNotice(const std::string& text, std::optional<std::size_t> count) {
    if (text.find(" of the file ") == std::string::npos ||
        text.find(" not valid UTF-") == std::string::npos)
        return false;
    return !count ||
           text.starts_with(std::to_string(*count) + (*count == 1 ? " unit " : " units "));
}

// The file always exists; only a declared encoding may be one that cannot be read, only a
// wide one may hold units that are not valid (invalidUnits of them, when given: told once,
// and only then), and only the XML reading may find the file malformed.
// Whether the load completed.
bool checkedLoad(const nendaro::Outcome& loaded,
                 std::optional<std::size_t> invalidUnits = std::nullopt) {
    std::size_t told = 0;
    for (const nendaro::Failure& notice : loaded.notices) {
        if (isInvalidUnitsNotice(notice.text, invalidUnits))
            ++told;
        else if (!notice.text.starts_with("Unsupported encoding \"") &&
                 !(notice.kind == nendaro::FailureKind::Losses &&
                   notice.text.starts_with("The table of the file ")))
            std::abort();
    }
    if (invalidUnits && told != (*invalidUnits > 0 ? 1u : 0u)) std::abort();
    if (!loaded && !loaded.failure().text.starts_with("Unable to read the file as XML: "))
        std::abort();
    return loaded.ok();
}

using nendaro::test::appendUtf8;

// The UTF-8 text of UTF-16 or UTF-32 bytes, one unit at a time: a surrogate pair makes one
// character; a lone surrogate, a value beyond U+10FFFF and a cut last unit are U+FFFD, each
// counted in invalid up to a unit of value 26, where the text the reading sees ends.
std::string wideToUtf8(std::string_view bytes, std::size_t unit, bool bigEndian,
                       std::size_t& invalid) {
    auto at = [&](std::size_t i) {
        char32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : unit - 1 - k)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    std::string out;
    std::size_t i = 0;
    bool ended = false;
    for (; i + unit <= bytes.size(); i += unit) {
        char32_t c = at(i);
        ended |= c == 26;
        if (c >= 0xD800 && c < 0xDC00 && unit == 2 && i + 2 * unit <= bytes.size() &&
            at(i + unit) >= 0xDC00 && at(i + unit) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (at(i + unit) - 0xDC00);
            i += unit;
        } else if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
            c = 0xFFFD;
            if (!ended) ++invalid;
        }
        appendUtf8(out, c);
    }
    if (i < bytes.size()) {
        appendUtf8(out, 0xFFFD);
        if (!ended) ++invalid;
    }
    return out;
}

// Files live in memory where possible: a disk file system makes every run wait on it.
std::string tempPath(const char* name) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/nendaro-fuzz-" + std::to_string(getpid()) + "-" + name;
}

void check(bool ok) {
    if (!ok) std::abort();
}

std::string expectedText(const nendaro::ResultTable& t) {
    std::string out;
    for (int c = 0; c < t.columnCount(); ++c) (out += c ? "\t" : "") += t.columnCaption(c);
    out += "\r\n";
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        out += t.caption(r);
        for (int k = 0; k < t.subItemCount(r); ++k) (out += '\t') += t.subItem(r, k);
        out += "\r\n";
    }
    return out;
}

// What holds for any table a load gives: unique captions, a row whenever there is a column, no
// row longer than the header, every column holding a value, no value holding a tab, CR or LF.
void checkShape(const nendaro::ResultTable& table) {
    const int columns = table.columnCount();
    std::set<std::string> captions;
    for (int c = 0; c < columns; ++c) check(captions.insert(table.columnCaption(c)).second);
    check(columns == 0 || table.rowCount() > 0);
    std::vector<bool> hasValue(columns, false);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(table.subItemCount(r) <= columns - 1);
        for (int c = 0; c < columns; ++c) {
            const std::string_view cell = table.cell(r, c);
            if (!cell.empty()) hasValue[c] = true;
            check(cell.find_first_of("\t\r\n") == std::string_view::npos);
        }
    }
    for (bool v : hasValue) check(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string input = tempPath("in.xml");
    static const std::string output = tempPath("out.xls");
    static const int cleanup = std::atexit([] {
        unlink(input.c_str());
        unlink(output.c_str());
    });
    (void)cleanup;
    { std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), size); }
    // The model's reading: a wide file converted unit by unit.
    nendaro::reference::Model model;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const nendaro::FileEncoding encoding = nendaro::detectEncoding(bytes.substr(0, 512));
    std::size_t invalidUnits = 0;
    const std::string modelInput = encoding.wide
                                       ? wideToUtf8(bytes.substr(encoding.markLength),
                                                    encoding.name.starts_with("UTF-16") ? 2 : 4,
                                                    encoding.name.ends_with("BE"), invalidUnits)
                                       : std::string(bytes);

    nendaro::OSTREL converter(nullptr);
    nendaro::ResultTable table;
    check(checkedLoad(converter.LoadFile(table, input), invalidUnits));
    const nendaro::ReadingLosses lost = converter.lastLosses();

    checkShape(table);
    const int columns = table.columnCount();

    nendaro::ResultTable again;
    check(checkedLoad(
        converter.LoadFile(again, input, {nendaro::Reading::Tags, 1 + (size ? data[0] % 7u : 0u)}),
        invalidUnits));
    check(again.columnCount() == columns && again.rowCount() == table.rowCount());
    check(converter.lastLosses() == lost);  // whatever the size of the reads
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(again.subItemCount(r) == table.subItemCount(r));
        for (int c = 0; c < columns; ++c) check(again.cell(r, c) == table.cell(r, c));
    }

    model.load(modelInput);
    check(static_cast<int>(model.t.columns.size()) == columns);
    check(model.replaced == lost.replaced);
    if (columns > 0) {
        check(converter.WriteTabText(table, output).ok());
        std::ifstream in(output, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        check(written == expectedText(table));
        check(written == nendaro::reference::tsv(model.t));
    }

    // The same bytes read as XML.
    nendaro::ResultTable xml;
    (void)checkedLoad(converter.LoadFile(xml, input, {nendaro::Reading::Xml}));
    checkShape(xml);
    check(xml.encoding() == "UTF-8");

    // And as records, guessed: a table of the same kind, or a clear refusal.
    nendaro::ResultTable records;
    nendaro::LoadOptions asRecords;
    asRecords.reading = nendaro::Reading::Records;
    const nendaro::Outcome read = converter.LoadFile(records, input, asRecords);
    for (const nendaro::Failure& notice : read.notices)
        check(notice.kind == nendaro::FailureKind::LeftOut ||
              notice.kind == nendaro::FailureKind::Lossy);
    check(read.ok() || read.failure().text.starts_with("Unable to read the file as XML: ") ||
          read.failure().kind == nendaro::FailureKind::NoSuchRecord);
    checkShape(records);
    return 0;
}
