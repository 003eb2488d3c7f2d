// The reading alone, for the benchmarks: loads FILE into a table the way the program does and
// prints the table's size, with nothing saved. Its time against xml_bare_parse (--xml) or
// lt_floor (the default reading) is the reading's cost over the bare parse or read.
//
//   load_table [--xml] FILE

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/Kernel.h"

namespace {

// What the load has the user told, on standard error behind its caption.
void print(const nendaro::Outcome& loaded) {
    const auto line = [](const nendaro::Failure& failure) {
        const std::string_view caption = nendaro::captionOf(failure.kind);
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(),
                     failure.text.c_str());
    };
    for (const nendaro::Failure& notice : loaded.notices) line(notice);
    if (!loaded) line(loaded.failure());
}

}  // namespace

int main(int argc, char** argv) {
    const bool xml = argc == 3 && std::strcmp(argv[1], "--xml") == 0;
    if (argc != 2 && !xml) {
        std::fprintf(stderr, "usage: load_table [--xml] FILE\n");
        return 2;
    }
    nendaro::OSTREL converter(nullptr);
    nendaro::ResultTable table;
    nendaro::LoadOptions options;
    options.reading = xml ? nendaro::Reading::Xml : nendaro::Reading::Tags;
    const nendaro::Outcome loaded = converter.LoadFile(table, argv[argc - 1], options);
    print(loaded);
    std::printf("%d columns, %zu rows\n", table.columnCount(), table.rowCount());
    return loaded.ok() ? 0 : 1;
}
