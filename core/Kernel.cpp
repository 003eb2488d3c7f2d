// The converter's face and the table builder: the load loop, which runs the scanner over the
// file, and AddValue, which turns each text into a cell.

#include "Kernel.h"

#include <cstring>

#include "ByteScan.h"
#include "Encoding.h"
#include "KernelScan.h"

namespace nendaro {

std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

OSTREL::OSTREL(std::unique_ptr<ProgressSink> progress, MessageSink& messages)
    : ProgressForm(progress ? std::move(progress) : std::make_unique<SilentProgress>()),
      messages_(messages) {}

OSTREL::~OSTREL() {
    // A kept server is told to quit; it would also end with its last handle.
    try {
        ReleaseServer();
    } catch (const automation::Error&) {
    }
}

void OSTREL::seekToCursor() {
    if (InFile.tell() != Cursor) InFile.seek(Cursor);
}

bool OSTREL::ReadTag() {
    seekToCursor();
    const bool pushed = readTagFromInput();
    Cursor = InFile.tell();
    return pushed;
}

std::string_view OSTREL::ReadText() {
    seekToCursor();
    const std::string_view text = readTextFromInput();
    Cursor = InFile.tell();
    return text;
}

bool OSTREL::PopMatchedPair() {
    return popMatchedPairInline();
}

void OSTREL::storeText(ResultTable& view, std::string_view text) {
    // Text with no open tag to name its column (between or after top-level elements) is
    // dropped.
    if (!text.empty() && TagStack.size() > 0) AddValue(view, TagStack.top(), text);
}

bool OSTREL::LoadFile(ResultTable& view, const std::string& path) {
    try {
        return loadInto(view, path);
    } catch (const std::bad_alloc&) {
        // A row can be left half stored, so nothing that was read is kept; emptying the table
        // and the stack gives their memory back for the caller to report the failure.
        view.beginUpdate();
        view.clearRows();
        view.clearColumns();
        view.endUpdate();
        TagStack = nendaro::TagStack();
        std::string().swap(tag_);
        std::string().swap(text_);
        throw;
    }
}

bool OSTREL::loadInto(ResultTable& view, const std::string& path) {
    NewRowPending = false;
    CurrentRow = 1;
    lastColumn_ = -1;
    view.beginUpdate();
    struct EndUpdate {
        ResultTable& view;
        ~EndUpdate() { view.endUpdate(); }
    } endUpdate{view};
    view.clearRows();
    view.clearColumns();
    view.setEncoding({});
    // Tags a previous load left unmatched must not bleed into this one.
    TagStack.clear();

    if (!InFile.open(path)) {
        messages_.showMessage("Warning", "Unable to open the file: " + std::string(baseName(path)),
                              MessageIcon::Warning);
        return false;
    }
    Cursor = 0;
    struct CloseInput {
        TextInput& in;
        ~CloseInput() { in.close(); }
    } closeInput{InFile};
    return XmlReading ? loadXml(view, path) : scanInput(view, path);
}

bool OSTREL::scanInput(ResultTable& view, const std::string& path) {
    std::int64_t expectedSize = InFile.size();
    useDeclaredEncoding(view, path, expectedSize);
    ProgressScope progress(*ProgressForm, expectedSize);
    std::int64_t reported = 0;
    auto report = [&] {
        const std::int64_t done = InFile.tell();
        if (done - reported >= static_cast<std::int64_t>(TextInput::kBlockSize)) {
            ProgressForm->advance(done - reported);
            reported = done;
        }
    };

    while (readTagFromInput()) {
        if (popMatchedPairInline()) {
            storeText(view, readTextFromInput());
            if (!readTagFromInput()) break;
            // Each further closing tag that matches ends a record.
            while (popMatchedPairInline()) {
                storeText(view, readTextFromInput());
                NewRowPending = true;
                if (!readTagFromInput()) break;  // the text below is empty and the loop ends
            }
        }
        storeText(view, readTextFromInput());
        report();
    }
    Cursor = InFile.tell();
    if (InFile.error() != 0) {
        // The table keeps what was read, but the load did not complete.
        messages_.showMessage("Warning",
                              "Unable to read the file: " + std::string(baseName(path)) + " (" +
                                  std::strerror(InFile.error()) + ")",
                              MessageIcon::Warning);
        return false;
    }
    return true;
}

// Kept out of LoadFile: inlined there, it would cost the load loop the inlining of its scans.
[[gnu::noinline]] void OSTREL::useDeclaredEncoding(ResultTable& view, const std::string& path,
                                                   std::int64_t& expectedSize) {
    const FileEncoding encoding = detectEncoding(InFile.head(kEncodingHeadSize));
    if (encoding.name.empty()) return;  // read as it stands, in the system's encoding
    if (encoding.wide) {
        // UTF-8 is about half the size of UTF-16 and a quarter of UTF-32 for markup.
        if (InFile.convertToUtf8(encoding.name, encoding.markLength)) {
            view.setEncoding("UTF-8");
            expectedSize /= encoding.name.starts_with("UTF-16") ? 2 : 4;
            return;
        }
    } else if (keepsAscii(encoding.name)) {
        view.setEncoding(encoding.name);
        return;
    }
    messages_.showMessage("Warning",
                          "Unsupported encoding \"" + encoding.name + "\" in the file " +
                              std::string(baseName(path)) + "; its bytes are read as they stand.",
                          MessageIcon::Warning);
}

void OSTREL::AddValue(ResultTable& view, std::string_view tag, std::string_view value) {
    const std::string_view name = tag.size() >= 2 ? tag.substr(1, tag.size() - 2) : "";
    // Records repeat their fields in order, so the column after the last one used is
    // usually the one wanted; only a miss looks the name up.
    const int columns = view.columnCount();
    int column = lastColumn_ + 1 < columns ? lastColumn_ + 1 : 0;
    if (column >= columns || !scan::same(view.columnCaption(column), name)) {
        if (column != 0 && columns > 0 && scan::same(view.columnCaption(0), name)) {
            column = 0;  // a record shorter than the last begins
        } else {
            column = view.findColumn(name);
            if (column < 0) column = view.addColumn(name);
        }
    }
    lastColumn_ = column;
    if (view.rowCount() == 0) view.addRow();
    if (NewRowPending) {
        ++CurrentRow;
        view.addRow();
    }
    // CurrentRow is always the last row: rows are only appended, one per record.
    const std::size_t row = static_cast<std::size_t>(CurrentRow) - 1;
    view.padSubItems(row, view.columnCount() - 1);
    if (column == 0)
        view.setCaption(row, value);
    else
        view.setSubItem(row, column - 1, value);
    NewRowPending = false;
}

}  // namespace nendaro
