#pragma once
// A literal, byte-by-byte model of how a file becomes a table and a table tab-separated text,
// written for clarity rather than speed: it reads one character at a time from the whole
// file, keeps tags as strings and looks columns up one by one. The fuzz target holds the real
// loader and writer to it.

#include <cstddef>
#include <string>
#include <vector>

namespace nendaro::reference {

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // caption + subitems
};

struct Model {
    std::string raw;  // the file's bytes
    size_t eof;       // where byte 26 or the end of the bytes is
    std::vector<std::string> stack;
    long cursor = 0;
    bool pending = false;
    long currentRow = 1;
    // Values stored over one (not only spaces) of the same row, and the row's cells so held.
    std::size_t replaced = 0;
    std::vector<bool> held;
    Table t;

    // The character at pos, carriage returns skipped, with pos moved past it; -1 at the end.
    int get(long& pos) {
        while ((size_t)pos < eof && raw[pos] == '\r') ++pos;
        if ((size_t)pos >= eof) return -1;
        return (unsigned char)raw[pos++];
    }
    bool readTag() {
        long pos = cursor;
        int c;
        for (;;) {
            c = get(pos);
            if (c < 0) {
                cursor = pos;
                return false;
            }
            if (c == '<') break;
        }
        std::string tag = "<";
        for (;;) {
            c = get(pos);
            if (c < 0) {
                cursor = pos;
                return false;
            }  // cut off: not pushed
            if (c == '\t' || c == ' ' || c == '>') break;
            tag += (char)c;
        }
        tag += '>';
        if (c != '>') {
            for (;;) {
                int d = get(pos);
                if (d < 0) {
                    cursor = pos;
                    return false;
                }  // cut off: not pushed
                if (d == '>') break;
            }
        }
        stack.push_back(tag);
        cursor = pos;
        return true;
    }
    std::string readText() {
        long pos = cursor;
        std::string text;
        for (;;) {
            int c = get(pos);
            if (c < 0) {
                cursor = pos;
                return text;
            }
            if (c == '\t' || c == '\n') continue;
            if (c == '<') {
                cursor = pos - 1;  // on the '<'
                return text;
            }
            text += (char)c;
        }
    }
    bool pop() {
        if (stack.size() < 2) return false;
        std::string a = stack[stack.size() - 2], b = stack.back();
        std::string e = a.substr(0, 1) + "/" + a.substr(1);
        if (b == e) {
            stack.pop_back();
            stack.pop_back();
            return true;
        }
        return false;
    }
    // A column's name: the tag's text between its brackets, where each run of tabs, CRs and
    // LFs is one space, and those at either end go.
    static std::string columnName(const std::string& tag) {
        std::string name;
        bool run = false;
        for (const char c : tag.substr(1, tag.size() - 2)) {
            if (c == '\t' || c == '\r' || c == '\n') {
                run = true;
                continue;
            }
            if (run && !name.empty()) name += ' ';
            run = false;
            name += c;
        }
        return name;
    }
    void addValue(const std::string& tag, const std::string& value) {
        std::string name = columnName(tag);
        int col = -1;
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i] == name) {
                col = (int)i;
                break;
            }
        if (col < 0) {
            t.columns.push_back(name);
            col = (int)t.columns.size() - 1;
        }
        if (t.rows.empty()) t.rows.push_back({""});
        if (pending) {
            ++currentRow;
            t.rows.push_back({""});
            held.clear();
        }
        auto& r = t.rows[currentRow - 1];
        while (r.size() < t.columns.size()) r.push_back("");
        if (held.size() <= static_cast<std::size_t>(col)) held.resize(col + 1, false);
        if (held[col]) ++replaced;
        if (value.find_first_not_of(' ') != std::string::npos) held[col] = true;
        r[col] = value;
        pending = false;
    }
    void store(const std::string& text) {
        if (text.empty() || stack.empty()) return;
        addValue(stack.back(), text);
    }
    void load(const std::string& bytes) {
        raw = bytes;
        eof = raw.find('\x1a');
        if (eof == std::string::npos) eof = raw.size();
        while (readTag()) {
            if (pop()) {
                store(readText());
                if (!readTag()) break;
                while (pop()) {
                    store(readText());
                    pending = true;
                    if (!readTag()) break;
                }
            }
            store(readText());
        }
    }
};

std::string tsv(const Table& t) {
    std::string out;
    for (size_t c = 0; c < t.columns.size(); ++c) (out += c ? "\t" : "") += t.columns[c];
    out += "\r\n";
    for (auto& r : t.rows) {
        for (size_t i = 0; i < r.size(); ++i) (out += i ? "\t" : "") += r[i];
        out += "\r\n";
    }
    return out;
}

}  // namespace nendaro::reference
