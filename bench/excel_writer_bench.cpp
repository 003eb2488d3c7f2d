// Cost of the workbook writer's automation calls: a table that fills a whole Excel 97 sheet
// (65,535 rows under the header, 10 columns) saved through a server that accepts every call
// and records nothing, so what is measured is the writer and the automation layer.
//
//   excel_writer_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/Kernel.h"
#include "platform/automation/Automation.h"

namespace {

namespace automation = nendaro::automation;

// A server that takes every member of every object and answers each call that wants a result
// with a new object, as a server hands out a new range for each Cells(); it counts the calls.
class AnyObject final : public automation::Dispatch {
public:
    explicit AnyObject(std::shared_ptr<std::size_t> calls) : calls_(std::move(calls)) {}
    automation::DispatchType& type() const override {
        static automation::DispatchType type("Any");
        return type;
    }
    automation::MemberId memberId(std::string_view name) override {
        // The layer asks once per name: the map's cost is not measured.
        static std::unordered_map<std::string, automation::MemberId> ids;
        return ids.try_emplace(std::string(name), static_cast<automation::MemberId>(ids.size()))
            .first->second;
    }
    void invoke(automation::MemberId, automation::CallKind kind,
                std::span<const automation::Variant>, automation::Variant* result) override {
        ++*calls_;
        if (result && kind != automation::CallKind::PropertyPut)
            *result = automation::Variant(automation::Object(std::make_shared<AnyObject>(calls_)));
    }

private:
    std::shared_ptr<std::size_t> calls_;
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
    nendaro::OSTREL converter(std::make_unique<nendaro::SilentProgress>());
    const auto calls = std::make_shared<std::size_t>(0);
    automation::registerServer("Excel.Application",
                               [calls] { return std::make_shared<AnyObject>(calls); });

    bool saved = true;
    for (auto _ : state) saved = converter.SaveViaExcel(table, "/tmp/unused.xls") && saved;
    if (!saved) state.SkipWithError("the writer reported failure");

    automation::unregisterServer("Excel.Application");
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(*calls) / static_cast<double>(state.iterations()));
    state.counters["cells"] = static_cast<double>(rows * columns);
}
BENCHMARK(BM_SaveViaExcel)->Args({65535, 10})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
