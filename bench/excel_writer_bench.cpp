// Cost of the workbook writer's automation calls: a table that fills a whole Excel 97 sheet
// (65,535 rows under the header, 10 columns) saved through a server that accepts every call
// and records nothing, so what is measured is the writer and the automation layer.
//
//   excel_writer_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Kernel.h"
#include "RecordingServer.h"

namespace {

class NoMessages final : public nendaro::MessageSink {
public:
    void showMessage(std::string_view, std::string_view, nendaro::MessageIcon) override {}
};

void fillSheetSizedTable(nendaro::ResultTable& table, std::size_t rows, int columns) {
    for (int c = 0; c < columns; ++c) table.addColumn("column" + std::to_string(c));
    char value[48];
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = table.addRow();
        for (int c = 0; c < columns; ++c) {
            std::snprintf(value, sizeof value, "r%zu c%d", r, c);
            if (c == 0) {
                table.setCaption(row, value);
            } else {
                table.padSubItems(row, c);
                table.setSubItem(row, c - 1, value);
            }
        }
    }
}

void BM_SaveViaExcel(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto columns = static_cast<int>(state.range(1));
    nendaro::ResultTable table;
    fillSheetSizedTable(table, rows, columns);
    NoMessages messages;
    nendaro::OSTREL converter(std::make_unique<nendaro::SilentProgress>(), messages);
    nendaro::test::RecordingServer server;
    server.setRecording(false);

    bool saved = true;
    for (auto _ : state) saved = converter.SaveViaExcel(table, "/tmp/unused.xls") && saved;
    if (!saved) state.SkipWithError("the writer reported failure");

    state.counters["calls"] = benchmark::Counter(static_cast<double>(server.callCount()) /
                                                 static_cast<double>(state.iterations()));
    state.counters["cells"] = static_cast<double>(rows * columns);
}
BENCHMARK(BM_SaveViaExcel)->Args({65535, 10})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
