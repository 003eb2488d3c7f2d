// Counting what the readings' rules lose, off the tag stack the tag reading leaves.

#include "core/ReadingLosses.h"

#include <vector>

#include "core/ByteScan.h"
#include "core/Feedback.h"

namespace nendaro {

namespace {

// How far down the stack a closing tag's element is looked for: records are shallow, and odd
// input can pile up unmatched tags by the million.
constexpr std::size_t kLookDown = 64;

enum class Entry { Start, Close, NeverClosed, Markup };

Entry kindOf(const TagScanner& scanner, std::size_t i) {
    const std::string_view tag = scanner.tags()[i];
    if (tag.size() >= 2) {
        if (tag[1] == '/') return Entry::Close;
        if (tag[1] == '!' || tag[1] == '?') return Entry::Markup;
        if (tag.size() >= 3 && tag[tag.size() - 2] == '/') return Entry::NeverClosed;
    }
    return scanner.selfClosedAt(i) ? Entry::NeverClosed : Entry::Start;
}

// Whether the start tag's text names an element: a name of letters, digits and "-_.:" (or
// beyond ASCII), line feeds aside, not beginning with a digit, '-' or '.'. Text in angle
// brackets that is no element (an address in a comment, "<http://...>") closes nothing.
bool namesElement(std::string_view tag) {
    const std::string_view name = tag.substr(1, tag.size() - 2);
    bool first = true;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') continue;
        const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
        const bool digit = u >= '0' && u <= '9';
        if (!(letter || u >= 0x80 || c == '_' || c == ':' ||
              (!first && (digit || c == '-' || c == '.'))))
            return false;
        first = false;
    }
    return !first;
}

// Whether close ('</name>') closes the element of open ('<name>'), as the scanner pairs them.
bool closes(std::string_view close, std::string_view open) {
    return !open.empty() && close.size() == open.size() + 1 && close[0] == open[0] &&
           scan::same(close.data() + 2, open.data() + 1, open.size() - 1);
}

}  // namespace

void countMissedClose(const TagScanner& scanner, ReadingLosses& losses) {
    const TagStack& tags = scanner.tags();
    const std::size_t n = tags.size();
    if (n < 3 || kindOf(scanner, n - 1) != Entry::Close) return;
    const std::string_view close = tags[n - 1];
    std::uint64_t leftOpen = 0, markup = 0;
    std::size_t i = n - 2;
    for (;; --i) {
        if (n - 1 - i > kLookDown) return;
        const Entry kind = kindOf(scanner, i);
        if (kind == Entry::Close) return;  // the stack is off since an earlier miss
        if (kind == Entry::Start && closes(close, tags[i])) break;
        (kind == Entry::Markup ? markup : leftOpen) += 1;
        if (i == 0) return;
    }
    // The outermost element's close ends no row: nothing below it but markup.
    for (std::size_t below = i, looked = 0;; ++looked) {
        if (below == 0 || looked == kLookDown) return;
        const Entry kind = kindOf(scanner, --below);
        if (kind == Entry::Start || kind == Entry::Close) break;
    }
    ++losses.merged;
    losses.leftOpen += leftOpen;
    losses.markup += markup;
}

void countUnclosed(const TagScanner& scanner, ReadingLosses& losses) {
    const TagStack& tags = scanner.tags();
    std::vector<std::size_t> open;  // entries of elements not closed yet, nested
    for (std::size_t i = 0; i < tags.size(); ++i) {
        switch (kindOf(scanner, i)) {
            case Entry::Start:
                if (namesElement(tags[i])) open.push_back(i);
                break;
            case Entry::Close:
                // The element it closes, and any left open inside it, are closed.
                for (std::size_t k = open.size(), looked = 0; k > 0 && looked < kLookDown;
                     --k, ++looked) {
                    if (closes(tags[i], tags[open[k - 1]])) {
                        open.resize(k - 1);
                        break;
                    }
                }
                break;
            case Entry::NeverClosed:
            case Entry::Markup:
                break;
        }
    }
    losses.unclosed += open.size();
}

namespace {

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

std::string describeLosses(const ReadingLosses& losses, const std::string& path) {
    if (!losses.any()) return {};
    std::vector<std::string> parts;
    if (losses.replaced != 0)
        parts.push_back(counted(losses.replaced, "value was", "values were") +
                        " replaced by a later value in the same row");
    if (losses.merged != 0) {
        std::string merged =
            counted(losses.merged, "record", "records") + " may have merged with the next, at ";
        if (losses.leftOpen != 0)
            merged += counted(losses.leftOpen, "empty-element tag or tag left open",
                              "empty-element tags or tags left open");
        if (losses.leftOpen != 0 && losses.markup != 0) merged += " and ";
        if (losses.markup != 0)
            merged += counted(losses.markup, "comment, CDATA section or processing instruction",
                              "comments, CDATA sections or processing instructions");
        parts.push_back(merged + " that the reading does not close");
    }
    if (losses.unclosed != 0)
        parts.push_back(counted(losses.unclosed, "element was", "elements were") +
                        " left unclosed at the end of the file");
    std::string text =
        "The table of the file " + nameForMessage(path) + " may not hold every value: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text + '.';
}

std::string summarizeLosses(const ReadingLosses& losses) {
    std::string text;
    const auto add = [&](std::uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += counted(n, one, many);
    };
    add(losses.replaced, "value replaced", "values replaced");
    add(losses.merged, "record merged", "records merged");
    add(losses.unclosed, "element unclosed", "elements unclosed");
    return text;
}

}  // namespace nendaro
