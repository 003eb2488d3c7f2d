// Sorting and finding in a large table, for the benchmarks: loads FILE as the program does
// (by tags), then times the sort the window runs for a click on a column's header (by a
// number column, by text columns, both ways), putting the rows in that order, a save of the
// table as text in its stored and in its sorted order, and finds that look through every row.
// Prints one line per step: what, milliseconds, and the process's memory then (resident and
// its peak, in MB).
//
//   table_order FILE [OUTPUT_DIR]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "core/Kernel.h"
#include "core/TableOrder.h"

namespace {

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::stod(line.substr(key.size() + 1)) / 1024;
    return 0;
}

void step(const char* what, const std::function<std::string()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const std::string told = work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("| %s | %.0f | %.0f | %.0f | %s |\n", what, took.count(), statusMb("VmRSS"),
                statusMb("VmHWM"), told.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: table_order FILE [OUTPUT_DIR]\n");
        return 2;
    }
    using namespace nendaro;
    OSTREL converter(nullptr);
    ResultTable table;
    SilentProgress quiet;
    std::printf("| step | ms | RSS MB | peak RSS MB | result |\n|---|---|---|---|---|\n");
    step("load", [&] {
        LoadOptions options;
        options.progress = &quiet;
        const Outcome loaded = converter.LoadFile(table, argv[1], options);
        if (!loaded) return std::string("FAILED: ") + loaded.failure().text;
        return std::to_string(table.rowCount()) + " rows, " + std::to_string(table.columnCount()) +
               " columns";
    });
    const auto sort = [&](const char* caption, bool descending) {
        const int column = table.findColumn(caption);
        std::optional<RowOrder> order = sortedOrder(table, column, descending, quiet);
        if (!order) return std::string("cancelled");
        return std::string(order->keys == SortKeys::Numbers ? "as numbers" : "as text") +
               ", first " + std::string(table.cell(order->rows.front(), column));
    };
    step("sort by id (numbers), ascending", [&] { return sort("id", false); });
    step("sort by id (numbers), descending", [&] { return sort("id", true); });
    step("sort by title (text), ascending", [&] { return sort("title", false); });
    step("sort by title (text), descending", [&] { return sort("title", true); });
    step("sort by category (text, some rows short)", [&] { return sort("category", false); });

    const std::string out = argc == 3 ? std::string(argv[2]) + "/table_order.txt" : "";
    const auto save = [&] {
        if (out.empty()) return std::string("skipped: no OUTPUT_DIR");
        const Status saved = converter.WriteTabText(table, out, &quiet);
        std::remove(out.c_str());
        return saved ? std::string("written") : "FAILED: " + saved.failure().text;
    };
    step("save as text, stored order", save);

    std::optional<RowOrder> byTitle;
    step("sort by title and put the rows in that order", [&] {
        byTitle = sortedOrder(table, table.findColumn("title"), false, quiet);
        table.reorderRows(byTitle->rows);
        return std::string("first ") + std::string(table.cell(0, table.findColumn("title")));
    });
    step("save as text, sorted order", save);

    const auto find = [&](const char* text, bool matchCase) {
        const std::optional<FoundRow> found = findText(table, {text, matchCase}, 0, quiet);
        return found ? "row " + std::to_string(found->row) : std::string("not found");
    };
    step("find a text in no row (every row looked through)", [&] { return find("zz#zz", false); });
    step("the same, matching case", [&] { return find("zz#zz", true); });
    step("find a text beyond ASCII in no row", [&] { return find("\xc3\xa9t\xc3\xa9", false); });
    step("find the id of the last row read",
         [&] { return find(std::to_string(table.rowCount()).c_str(), false); });
    return 0;
}
