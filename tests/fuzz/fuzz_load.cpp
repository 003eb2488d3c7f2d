// Feeds arbitrary bytes through LoadFile and WriteTabText and checks what must hold for any
// input: unique captions, a row whenever there is a column, no row longer than the header,
// every column holding a value, the same table whatever the read block size, a text file
// that says exactly what the table holds, and that file equal to what a literal,
// character-by-character model of the rules gives.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "Kernel.h"
#include "ReferenceModel.h"

namespace {

class NoMessages final : public nendaro::MessageSink {
public:
    void showMessage(std::string_view, std::string_view, nendaro::MessageIcon) override {
        std::abort();  // the file always exists
    }
};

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
    NoMessages messages;
    nendaro::OSTREL converter(nullptr, messages);
    nendaro::ResultTable table;
    check(converter.LoadFile(table, input));

    const int columns = table.columnCount();
    std::set<std::string> captions;
    for (int c = 0; c < columns; ++c) check(captions.insert(table.columnCaption(c)).second);
    check(columns == 0 || table.rowCount() > 0);
    std::vector<bool> hasValue(columns, false);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(table.subItemCount(r) <= columns - 1);
        for (int c = 0; c < columns; ++c)
            if (!table.cell(r, c).empty()) hasValue[c] = true;
    }
    for (bool v : hasValue) check(v);

    nendaro::ResultTable again;
    converter.InFile.setBlockSize(1 + (size ? data[0] % 7 : 0));
    check(converter.LoadFile(again, input));
    check(again.columnCount() == columns && again.rowCount() == table.rowCount());
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(again.subItemCount(r) == table.subItemCount(r));
        for (int c = 0; c < columns; ++c) check(again.cell(r, c) == table.cell(r, c));
    }
    converter.InFile.setBlockSize(nendaro::TextInput::kBlockSize);

    nendaro::reference::Model model;
    model.load(std::string(reinterpret_cast<const char*>(data), size));
    check(static_cast<int>(model.t.columns.size()) == columns);
    if (columns > 0) {
        std::string reason;
        check(converter.WriteTabText(table, output, reason));
        std::ifstream in(output, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        check(written == expectedText(table));
        check(written == nendaro::reference::tsv(model.t));
    }
    return 0;
}
