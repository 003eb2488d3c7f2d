#pragma once
// Tables read from several files made one: their rows in the order the files come, their
// columns united by name in the order they first appear, and a first column that names the
// file each row came from.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ResultTable.h"

namespace nendaro {

class TableCombiner {
public:
    // The first column's name.
    static constexpr std::string_view kFileColumn = "file";

    // Starts combining into out, which is emptied and given the file column.
    explicit TableCombiner(ResultTable& out);

    // Appends the rows of part, each behind file in the first column. A column of part named
    // as the file column is taken as "file (2)". The texts stay in the files' encoding while
    // every part has the same one; once they differ, the table holds UTF-8 (the rows before
    // converted then), every text decoded as the window shows it.
    void add(const ResultTable& part, std::string_view file);
    // How many parts were added.
    std::size_t parts() const noexcept { return parts_; }

private:
    // The column of out for a part's column of that name, added when it is new.
    int columnFor(std::string name);
    // Turns every text of out into UTF-8, from the encoding they are in.
    void convertToUtf8();

    ResultTable& out_;
    std::size_t parts_ = 0;
    std::vector<int> columns_;             // part's column -> out's, for the part being added
    std::vector<std::string_view> cells_;  // one row of out, reused
    std::vector<std::string> converted_;   // a row's texts in UTF-8, when they are converted
};

// The names the file column gives the files at paths, in order: each one's base name, or the
// path as given where two files share a base name.
std::vector<std::string> combinedFileNames(const std::vector<std::string>& paths);

}  // namespace nendaro
