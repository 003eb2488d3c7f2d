// The cost of several sheets: ROWS records of COLUMNS fields saved through the converter as
// SHEETS tables of ROWS / SHEETS rows each, sheets of one workbook, or (SHEETS 1) as one table.
// The tables are made first; the save alone is timed, its seconds added to SECONDS_FILE as a line,
// while /usr/bin/time gives the process's peak memory (bench/sheets_save.sh).
//
//   save_sheets ROWS COLUMNS SHEETS OUT.xls|OUT.xlsx SECONDS_FILE
//
// OUT "-" makes the tables and saves nothing: the memory of the tables alone.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/servers/DefaultServers.h"

namespace {

// Fields of 4 to 24 characters, some like numbers, as bench/gen_table.py writes them.
void fill(nendaro::ResultTable& table, std::size_t first, std::size_t rows, int columns) {
    for (int c = 0; c < columns; ++c) table.addColumn("field" + std::to_string(c));
    char value[96];
    for (std::size_t r = first; r < first + rows; ++r) {
        const std::size_t row = table.addRow();
        for (int c = 0; c < columns; ++c) {
            if (c % 3 == 1)
                std::snprintf(value, sizeof value, "%zu", r * 31 + static_cast<std::size_t>(c));
            else
                std::snprintf(value, sizeof value, "record %zu field %d%.*s", r, c,
                              static_cast<int>((r + static_cast<std::size_t>(c)) % 11),
                              "abcdefghijk");
            if (c == 0) {
                table.setCaption(row, value);
            } else {
                table.padSubItems(row, c);
                table.setSubItem(row, c - 1, value);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: save_sheets ROWS COLUMNS SHEETS OUT SECONDS_FILE\n");
        return 2;
    }
    const std::size_t rows = std::strtoull(argv[1], nullptr, 10);
    const int columns = std::atoi(argv[2]);
    const std::size_t sheets = std::strtoull(argv[3], nullptr, 10);
    if (sheets == 0 || columns <= 0) return 2;
    nendaro::registerDefaultServers();

    std::vector<std::unique_ptr<nendaro::ResultTable>> tables;
    std::vector<nendaro::SheetTable> parts;
    for (std::size_t k = 0; k < sheets; ++k) {
        const std::size_t first = rows * k / sheets;
        tables.push_back(std::make_unique<nendaro::ResultTable>());
        fill(*tables.back(), first, rows * (k + 1) / sheets - first, columns);
        parts.push_back(
            {sheets == 1 ? std::string() : "part " + std::to_string(k + 1), tables.back().get()});
    }

    if (std::string(argv[4]) == "-") return 0;
    nendaro::OSTREL converter(std::make_unique<nendaro::SilentProgress>());
    const auto start = std::chrono::steady_clock::now();
    const nendaro::Outcome saved = converter.SaveSheets(parts, argv[4]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.failure().text.c_str());
        return 1;
    }
    if (std::FILE* out = std::fopen(argv[5], "a")) {
        std::fprintf(out, "%.4f\n", took.count());
        std::fclose(out);
    }
    return 0;
}
