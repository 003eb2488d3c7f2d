// Tables of several files made one.

#include "core/CombinedTable.h"

#include <map>

#include "core/Feedback.h"
#include "platform/text/Text.h"

namespace nendaro {

namespace {

bool sameEncoding(const std::string& a, const std::string& b) {
    return a == b || (text::isUtf8(a) && text::isUtf8(b));
}

std::string utf8Of(std::string_view bytes, const std::string& encoding) {
    return text::toUtf8(text::widen(bytes, encoding));
}

}  // namespace

TableCombiner::TableCombiner(ResultTable& out) : out_(out) {
    out_.clearRows();
    out_.clearColumns();
    out_.setEncoding({});
    out_.addColumn(kFileColumn);
}

int TableCombiner::columnFor(std::string name) {
    if (name == kFileColumn) name += " (2)";
    const int found = out_.findColumn(name);
    return found >= 0 ? found : out_.addColumn(name);
}

void TableCombiner::convertToUtf8() {
    // Rare: files of different encodings. The table is rebuilt row by row, in UTF-8.
    const std::string from = out_.encoding();
    ResultTable utf8;
    for (int c = 0; c < out_.columnCount(); ++c) {
        utf8.addColumn(utf8Of(out_.columnCaption(c), from));
        utf8.setColumnWidth(c, out_.columnWidth(c));
    }
    for (std::size_t r = 0; r < out_.rowCount(); ++r) {
        converted_.clear();
        out_.forEachCell(
            r, [&](std::string_view value) { converted_.push_back(utf8Of(value, from)); });
        cells_.assign(converted_.begin(), converted_.end());
        utf8.addRow(cells_);
    }
    out_.clearRows();
    out_.clearColumns();
    for (int c = 0; c < utf8.columnCount(); ++c) out_.addColumn(utf8.columnCaption(c));
    for (std::size_t r = 0; r < utf8.rowCount(); ++r) {
        cells_.clear();
        utf8.forEachCell(r, [&](std::string_view value) { cells_.push_back(value); });
        out_.addRow(cells_);
    }
    out_.setEncoding("UTF-8");
}

void TableCombiner::add(const ResultTable& part, std::string_view file) {
    // The texts of a part in another encoding than those before make the table UTF-8.
    bool convert = false;
    if (parts_ == 0) {
        out_.setEncoding(part.encoding());
    } else if (!sameEncoding(out_.encoding(), part.encoding())) {
        if (!text::isUtf8(out_.encoding())) convertToUtf8();
        convert = !text::isUtf8(part.encoding());
    }
    ++parts_;
    std::string fileName(file);
    if (convert) fileName = utf8Of(fileName, part.encoding());
    columns_.clear();
    for (int c = 0; c < part.columnCount(); ++c) {
        const std::string& name = part.columnCaption(c);
        columns_.push_back(columnFor(convert ? utf8Of(name, part.encoding()) : name));
    }
    // A part whose columns come in the table's order, behind the file's, is copied line by
    // line: the usual case of files of one shape.
    bool inOrder = !convert;
    for (std::size_t c = 0; c < columns_.size() && inOrder; ++c)
        inOrder = columns_[c] == static_cast<int>(c) + 1;
    if (inOrder) {
        for (std::size_t r = 0; r < part.rowCount(); ++r) {
            std::string_view line = part.rowText(r);
            // Empty values at the end of a row are not stored, as addRow() below leaves them.
            while (!line.empty() && line.back() == '\t') line.remove_suffix(1);
            if (line.empty()) {
                const std::string_view only = fileName;
                out_.addRow(std::span<const std::string_view>(&only, 1));
            } else {
                out_.addRowBefore(fileName, line);
            }
        }
        return;
    }
    const std::size_t width = static_cast<std::size_t>(out_.columnCount());
    for (std::size_t r = 0; r < part.rowCount(); ++r) {
        cells_.assign(width, std::string_view());
        cells_[0] = fileName;
        converted_.clear();
        int c = 0;
        part.forEachCell(r, [&](std::string_view value) {
            if (convert) {
                converted_.push_back(utf8Of(value, part.encoding()));
            } else {
                cells_[static_cast<std::size_t>(columns_[static_cast<std::size_t>(c)])] = value;
            }
            ++c;
        });
        if (convert)
            for (std::size_t k = 0; k < converted_.size(); ++k)
                cells_[static_cast<std::size_t>(columns_[k])] = converted_[k];
        // Trailing empty cells are not stored, as the readings leave a short row short.
        std::size_t used = width;
        while (used > 1 && cells_[used - 1].empty()) --used;
        out_.addRow(std::span<const std::string_view>(cells_.data(), used));
    }
}

std::vector<std::string> combinedFileNames(const std::vector<std::string>& paths) {
    std::map<std::string_view, int> seen;
    for (const std::string& path : paths) ++seen[baseName(path)];
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.emplace_back(seen[baseName(path)] > 1 ? std::string_view(path) : baseName(path));
    return names;
}

}  // namespace nendaro
