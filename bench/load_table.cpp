// The reading alone, for the benchmarks: loads FILE into a table the way the program does and
// prints the table's size, with nothing saved. Its time against xml_bare_parse (--xml) or
// lt_floor (the default reading) is the reading's cost over the bare parse or read.
//
//   load_table [--xml] FILE

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Kernel.h"

namespace {

class PrintedMessages final : public nendaro::MessageSink {
public:
    void showMessage(std::string_view caption, std::string_view text,
                     nendaro::MessageIcon) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool xml = argc == 3 && std::strcmp(argv[1], "--xml") == 0;
    if (argc != 2 && !xml) {
        std::fprintf(stderr, "usage: load_table [--xml] FILE\n");
        return 2;
    }
    PrintedMessages messages;
    nendaro::OSTREL converter(nullptr, messages);
    nendaro::ResultTable table;
    nendaro::LoadOptions options;
    options.reading = xml ? nendaro::Reading::Xml : nendaro::Reading::Tags;
    const bool loaded = converter.LoadFile(table, argv[argc - 1], options).ok();
    std::printf("%d columns, %zu rows\n", table.columnCount(), table.rowCount());
    return loaded ? 0 : 1;
}
