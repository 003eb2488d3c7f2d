#pragma once
// Small helpers for the automation tests: tables, recorded feedback and a scratch directory.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "Feedback.h"
#include "ResultTable.h"

namespace nendaro::test {

// Fills table with columns and rows; each row lists its caption and then its sub-items, so a
// shorter list makes a short row.
inline void fillTable(ResultTable& table, std::initializer_list<const char*> columns,
                      std::initializer_list<std::vector<std::string>> rows) {
    for (const char* caption : columns) table.addColumn(caption);
    for (const auto& cells : rows) {
        const std::size_t row = table.addRow();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i == 0)
                table.setCaption(row, cells[0]);
            else
                table.addSubItem(row, cells[i]);
        }
    }
}

struct ShownMessage {
    std::string caption, text;
    MessageIcon icon;
    bool operator==(const ShownMessage&) const = default;
};

// Keeps the messages instead of showing them.
class MessageLog final : public MessageSink {
public:
    void showMessage(std::string_view caption, std::string_view text, MessageIcon icon) override {
        shown.push_back({std::string(caption), std::string(text), icon});
    }
    std::vector<ShownMessage> shown;
};

// Keeps what the progress indicator was told.
class ProgressLog final : public ProgressSink {
public:
    void start(std::int64_t max) override {
        maximum = max;
        position = 0;
        ++open;
    }
    void advance(std::int64_t steps) override { position += steps; }
    void finish() override { --open; }
    std::int64_t maximum = -1, position = 0;
    int open = 0;  // started and not yet finished
};

// A directory removed with its contents at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nendaro-auto-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    // Path of name inside the directory.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole contents of a file, or "" when there is none.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nendaro::test
