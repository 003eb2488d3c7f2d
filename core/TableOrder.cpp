// Sorting and searching the result table.
//
// A sort never moves a value: it sorts one entry per row, the row's number and a 64-bit key
// worked out once from its value (the number's bits in an order that compares as the numbers
// do, or the value's first eight bytes, letters folded), and only rows whose keys are equal
// compare their texts. The row's number decides between equal values, so the order is the
// one a stable sort gives whatever sorts the entries: runs of them are sorted one by one and
// then merged, which lets a cancel stop the work between runs and the progress move.

#include "core/TableOrder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/text/Text.h"
#include "platform/threads/Cancel.h"

namespace nendaro {
namespace {

// Rows between two looks for a cancel, and between two advances of the progress.
constexpr std::size_t kStep = std::size_t{1} << 16;
// A sort sorts this many runs of entries and merges them.
constexpr std::size_t kRuns = 32;

constexpr unsigned char fold(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

struct Entry {
    std::uint64_t key;
    std::size_t row;
};

// A key that orders numbers as they compare; 0, below every number, for an empty value.
std::uint64_t numberKey(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value + 0.0);  // -0 is 0
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return bits & kSign ? ~bits : bits | kSign;
}

// The first eight bytes of value, folded, the first the highest; 0 pads a shorter value.
std::uint64_t textKey(std::string_view value) noexcept {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < value.size() ? fold(static_cast<unsigned char>(value[i])) : 0u);
    return key;
}

// Where a stored value ends: a tab or a carriage return (no value holds either).
constexpr bool endsValue(char c) noexcept {
    return c == '\t' || c == '\r';
}

// Compares two stored values, each up to its end, letters folded; the shorter of two values
// one begins the other is less.
int compareStored(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        const bool aEnds = endsValue(*a), bEnds = endsValue(*b);
        if (aEnds || bEnds) return aEnds == bEnds ? 0 : aEnds ? -1 : 1;
        const unsigned char ca = fold(static_cast<unsigned char>(*a));
        const unsigned char cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

// Sorts entries by less in runs, then merges the runs; false when cancelled. The progress
// moves by entries.size() over the runs and as much again over the merges.
template <typename Less>
bool sortEntries(std::vector<Entry>& entries, Less less, ProgressSink& progress) {
    const std::size_t n = entries.size();
    const std::size_t run = std::max(kStep, (n + kRuns - 1) / kRuns);
    for (std::size_t lo = 0; lo < n; lo += run) {
        if (cancelRequested()) return false;
        const std::size_t hi = std::min(n, lo + run);
        std::sort(entries.begin() + lo, entries.begin() + hi, less);
        progress.advance(static_cast<std::int64_t>(hi - lo));
    }
    std::size_t levels = 0;
    for (std::size_t width = run; width < n; width *= 2) ++levels;
    std::int64_t told = 0;
    std::size_t level = 0;
    for (std::size_t width = run; width < n; width *= 2) {
        for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
            if (cancelRequested()) return false;
            std::inplace_merge(entries.begin() + lo, entries.begin() + lo + width,
                               entries.begin() + std::min(n, lo + 2 * width), less);
        }
        const auto due = static_cast<std::int64_t>(n * ++level / levels);
        progress.advance(due - told);
        told = due;
    }
    progress.advance(static_cast<std::int64_t>(n) - told);
    return true;
}

// Search for a needle in texts of char or char16_t, letters A to Z folded unless matchCase.
template <typename Char>
class Needle {
public:
    Needle(std::basic_string<Char> text, bool matchCase)
        : text_(std::move(text)), matchCase_(matchCase) {
        if (!matchCase_)
            for (Char& c : text_) c = foldChar(c);
    }
    bool foundIn(std::basic_string_view<Char> hay) const noexcept {
        using View = std::basic_string_view<Char>;
        const std::size_t m = text_.size();
        if (hay.size() < m) return false;
        const Char first = text_[0];
        if (matchCase_ || first == upper(first)) {
            // The first character has one form: the library's search, which skips to it.
            if (matchCase_) return hay.find(text_) != View::npos;
            for (std::size_t i = hay.find(first); i != View::npos && i + m <= hay.size();
                 i = hay.find(first, i + 1))
                if (restMatches(hay, i)) return true;
            return false;
        }
        // A letter: the nearer of its two forms, each found by the library's search.
        const Char other = upper(first);
        std::size_t lower = hay.find(first), capital = hay.find(other);
        while (lower != View::npos || capital != View::npos) {
            const std::size_t i = std::min(lower, capital);
            if (i + m > hay.size()) return false;
            if (restMatches(hay, i)) return true;
            if (i == lower)
                lower = hay.find(first, i + 1);
            else
                capital = hay.find(other, i + 1);
        }
        return false;
    }

private:
    // Whether the needle's characters after its first follow hay[i], folded.
    bool restMatches(std::basic_string_view<Char> hay, std::size_t i) const noexcept {
        for (std::size_t k = 1; k < text_.size(); ++k)
            if (foldChar(hay[i + k]) != text_[k]) return false;
        return true;
    }
    static Char upper(Char c) noexcept {
        return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - ('a' - 'A')) : c;
    }
    static Char foldChar(Char c) noexcept {
        return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
    }
    std::basic_string<Char> text_;
    bool matchCase_;
};

// Looks through rows [from, to) for one that test holds for; to when none holds or the search
// was cancelled (told apart by cancelRequested()).
template <typename Test>
std::size_t firstRow(std::size_t from, std::size_t to, Test&& test, ProgressSink& progress) {
    for (std::size_t row = from; row < to;) {
        if (cancelRequested()) return to;
        const std::size_t begin = row;
        const std::size_t end = std::min(to, row + kStep);
        for (; row < end; ++row)
            if (test(row)) return row;
        progress.advance(static_cast<std::int64_t>(end - begin));
    }
    return to;
}

}  // namespace

std::optional<double> sortNumber(std::string_view value) noexcept {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    const bool plus = !value.empty() && value.front() == '+';
    if (plus) value.remove_prefix(1);
    // One sign, and a digit or a point after it: from_chars would take "inf" and "nan".
    const std::size_t digit = !plus && !value.empty() && value.front() == '-' ? 1 : 0;
    if (value.size() <= digit) return std::nullopt;
    const char c = value[digit];
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
    double number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || stop != end || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<RowOrder> sortedOrder(const ResultTable& table, int column, bool descending,
                                    ProgressSink& progress) {
    const std::size_t rows = table.rowCount();
    ProgressScope scope(progress, static_cast<std::int64_t>(3 * rows));
    std::vector<Entry> entries(rows);
    RowOrder order;

    // Numbers first; at the first value that is not one, the column is text.
    order.keys = SortKeys::Numbers;
    bool anyNumber = false;
    std::size_t told = 0;
    for (std::size_t row = 0; row < rows && order.keys == SortKeys::Numbers; ++row) {
        if (row % kStep == 0) {
            if (cancelRequested()) return std::nullopt;
            progress.advance(static_cast<std::int64_t>(row - told));
            told = row;
        }
        const std::string_view value = table.cell(row, column);
        std::uint64_t key = 0;
        if (!value.empty()) {
            const std::optional<double> number = sortNumber(value);
            if (!number) {
                order.keys = SortKeys::Text;
                break;
            }
            key = numberKey(*number);
            anyNumber = true;
        }
        entries[row] = {key, row};
    }
    if (!anyNumber) order.keys = SortKeys::Text;

    // For text, where each value starts, for the rows whose keys are equal. A stored value
    // ends at a tab or a carriage return; the last row's, still open, is copied and ended so.
    std::vector<const char*> starts;
    std::string lastValue;
    if (order.keys == SortKeys::Text) {
        starts.resize(rows);
        static constexpr char kEmpty[] = "\r";
        for (std::size_t row = 0; row < rows; ++row) {
            if (row % kStep == 0) {
                if (cancelRequested()) return std::nullopt;
                if (row > told) {
                    progress.advance(static_cast<std::int64_t>(row - told));
                    told = row;
                }
            }
            const std::string_view value = table.cell(row, column);
            entries[row] = {textKey(value), row};
            if (value.empty()) {
                starts[row] = kEmpty;
            } else if (row + 1 == rows) {
                lastValue.assign(value);
                lastValue += '\r';
                starts[row] = lastValue.c_str();
            } else {
                starts[row] = value.data();
            }
        }
    }
    progress.advance(static_cast<std::int64_t>(rows - told));

    // Equal values keep their rows' order either way.
    bool sorted = false;
    if (order.keys == SortKeys::Numbers) {
        sorted = sortEntries(
            entries,
            [descending](const Entry& a, const Entry& b) {
                if (a.key != b.key) return descending ? a.key > b.key : a.key < b.key;
                return a.row < b.row;
            },
            progress);
    } else {
        sorted = sortEntries(
            entries,
            [descending, &starts](const Entry& a, const Entry& b) {
                int c = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
                if (c == 0) c = compareStored(starts[a.row], starts[b.row]);
                if (c != 0) return descending ? c > 0 : c < 0;
                return a.row < b.row;
            },
            progress);
    }
    if (!sorted) return std::nullopt;
    order.rows.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) order.rows[i] = entries[i].row;
    return order;
}

std::optional<FoundRow> findText(const ResultTable& table, const TextQuery& query,
                                 std::size_t start, ProgressSink& progress) {
    const std::size_t rows = table.rowCount();
    ProgressScope scope(progress, static_cast<std::int64_t>(rows));
    if (query.text.empty() || query.text.find_first_of("\t\r\n") != std::string::npos || rows == 0)
        return std::nullopt;
    start = std::min(start, rows);
    const auto search = [&](auto&& test) -> std::optional<FoundRow> {
        std::size_t row = firstRow(start, rows, test, progress);
        if (row < rows) return FoundRow{row, false};
        if (cancelRequested()) return std::nullopt;
        row = firstRow(0, start, test, progress);
        if (row < start) return FoundRow{row, true};
        return std::nullopt;
    };
    // A text in ASCII is the same bytes in every encoding a table is in, and UTF-8 is matched
    // as bytes; else each row is decoded as the window shows it.
    if (text::asciiPrefix(query.text) == query.text.size() || text::isUtf8(table.encoding())) {
        const Needle<char> needle(query.text, query.matchCase);
        return search([&](std::size_t row) { return needle.foundIn(table.rowText(row)); });
    }
    const Needle<char16_t> needle(text::toUtf16(query.text), query.matchCase);
    return search([&](std::size_t row) {
        return needle.foundIn(text::widen(table.rowText(row), table.encoding()));
    });
}

}  // namespace nendaro
