#pragma once
// Helpers shared by the core tests: temporary files, recorded messages and progress, and a
// plain picture of a result table that compares and prints well.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Feedback.h"
#include "ResultTable.h"

namespace nendaro::test {

// A directory that is removed with everything in it when the test ends.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nendaro-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Path of name inside the directory.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes bytes to name and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole contents of a file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Message {
    std::string caption, text;
    MessageIcon icon;
    bool operator==(const Message&) const = default;
};

// Keeps every message instead of showing it.
class RecordedMessages final : public MessageSink {
public:
    void showMessage(std::string_view caption, std::string_view text, MessageIcon icon) override {
        list.push_back({std::string(caption), std::string(text), icon});
    }
    std::vector<Message> list;
};

// Records the progress calls: maximum, position, and how often it was started and is open.
class RecordedProgress final : public ProgressSink {
public:
    void start(std::int64_t max) override {
        maximum = max;
        position = 0;
        ++starts;
        ++open;
    }
    void advance(std::int64_t steps) override { position += steps; }
    void finish() override { --open; }
    std::int64_t maximum = -1, position = 0;
    int starts = 0;
    int open = 0;  // started and not yet finished
};

// Fills table with columns and rows; each row lists its caption and then its sub-items, so a
// shorter list makes a short row.
inline void fillTable(ResultTable& table, const std::vector<std::string>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
    for (const auto& caption : columns) table.addColumn(caption);
    for (const auto& cells : rows) {
        const std::size_t row = table.addRow();
        table.setCaption(row, cells.empty() ? std::string() : cells[0]);
        for (std::size_t k = 1; k < cells.size(); ++k) table.addSubItem(row, cells[k]);
    }
}

// A result table as plain values: captions, then each row's cells as stored (caption and
// sub-items, so a short row is visibly shorter).
struct Picture {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Picture&) const = default;
};

inline Picture picture(const ResultTable& table) {
    Picture p;
    for (int c = 0; c < table.columnCount(); ++c) p.columns.push_back(table.columnCaption(c));
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> row{std::string(table.caption(r))};
        for (int k = 0; k < table.subItemCount(r); ++k) row.emplace_back(table.subItem(r, k));
        p.rows.push_back(std::move(row));
    }
    return p;
}

inline std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& cells) {
    out << "(";
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? ", '" : "'") << cells[i] << "'";
    return out << ")";
}

inline std::ostream& operator<<(std::ostream& out, const Picture& p) {
    out << "columns " << p.columns << " rows";
    for (const auto& row : p.rows) out << " " << row;
    return out;
}

}  // namespace nendaro::test
