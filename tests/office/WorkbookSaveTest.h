#pragma once
// What the workbook-saving tests share: a converter that saves through the registered servers,
// and a check of a saved workbook, read back by a Python script, against the same table saved
// as text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "platform/servers/DefaultServers.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {

class WorkbookSaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerDefaultServers(); }

    // Saves table at path as File > Save As does; true when it reports success.
    bool save(ResultTable& table, const std::string& path) {
        return messages_.noticed(converter_.SaveTable(table, path)).ok();
    }

    // Checks the workbook at path with checker (check_xls.py or check_xlsx.py): its values,
    // text format, header, font, and column widths as given.
    void expectWorkbook(const char* checker, ResultTable& table, const std::string& path,
                        const std::string& widths) {
        const std::string text = dir_.file("expected.txt");
        ASSERT_TRUE(succeeded(converter_.WriteTabText(table, text)));
        const std::string command = std::string("/usr/bin/python3 '") + checker + "' '" + path +
                                    "' '" + text + "' --widths " + widths + " --font '" +
                                    table.font().name + "' " + std::to_string(table.font().size);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    TempDir dir_;
    RecordedMessages messages_;
    OSTREL converter_{std::make_unique<SilentProgress>()};
};

}  // namespace nendaro::test
