#include "tests/support/TestSupport.h"

#include "core/Kernel.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace nendaro::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nendaro-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("cannot create a temporary folder", pattern,
                                                std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;  // a test may have left a file it cannot remove (a FIFO, say)
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view bytes) const {
    writeFile(file(name), bytes);
    return file(name);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void appendSubItem(ResultTable& table, std::size_t row, std::string_view value) {
    const int k = table.subItemCount(row);
    table.padSubItems(row, k + 1);
    table.setSubItem(row, k, value);
}

void fillTable(ResultTable& table, const std::vector<std::string>& columns,
               const std::vector<std::vector<std::string>>& rows) {
    for (const auto& caption : columns) table.addColumn(caption);
    for (const auto& cells : rows) {
        const std::size_t row = table.addRow();
        table.setCaption(row, cells.empty() ? std::string() : cells[0]);
        for (std::size_t k = 1; k < cells.size(); ++k) appendSubItem(table, row, cells[k]);
    }
}

Picture picture(const ResultTable& table) {
    Picture p;
    for (int c = 0; c < table.columnCount(); ++c) p.columns.push_back(table.columnCaption(c));
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> row{std::string(table.caption(r))};
        for (int k = 0; k < table.subItemCount(r); ++k) row.emplace_back(table.subItem(r, k));
        p.rows.push_back(std::move(row));
    }
    return p;
}

Loaded loadBytes(std::string_view bytes, bool xml, std::size_t blockSize) {
    TempDir dir;
    RecordedMessages messages;
    OSTREL converter(nullptr);
    ResultTable table;
    const bool complete =
        messages
            .told(converter.LoadFile(table, dir.write("in.xml", bytes),
                                     {xml ? Reading::Xml : Reading::Tags, blockSize}))
            .ok();
    EXPECT_FALSE(converter.loading()) << "the input was left open";
    return {complete, picture(table), table.encoding(), messages.list, converter.lastLosses()};
}

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& cells) {
    out << "(";
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? ", '" : "'") << cells[i] << "'";
    return out << ")";
}

std::ostream& operator<<(std::ostream& out, const Picture& p) {
    out << "columns " << p.columns << " rows";
    for (const auto& row : p.rows) out << " " << row;
    return out;
}

}  // namespace nendaro::test
