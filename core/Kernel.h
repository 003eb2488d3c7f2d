#pragma once
// The converter: scans an XML file tag by tag into the result table, fits its columns, and
// saves it. It is not an XML parser. It keeps a stack of the tags it has met and decides
// where a text goes from the innermost open tag; the closing of an element that encloses
// elements ends a record.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Feedback.h"
#include "ResultTable.h"
#include "TagStack.h"
#include "TextInput.h"

namespace nendaro {

class OSTREL {
public:
    // The converter reports through messages and shows progress on progress, which it owns.
    OSTREL(std::unique_ptr<ProgressSink> progress, MessageSink& messages);
    ~OSTREL();
    OSTREL(const OSTREL&) = delete;
    OSTREL& operator=(const OSTREL&) = delete;

    // Clears view and fills it from the file at path. Returns false, after telling the user,
    // when the file cannot be opened (the table is then empty) or a read fails part way (the
    // table keeps what was read).
    bool LoadFile(ResultTable& view, const std::string& path);
    // Marks every column of view to be fitted to its header and contents.
    void AutoFitColumns(ResultTable& view);
    // Saves view at path. Returns false with the reason when the file could not be written.
    bool SaveTable(ResultTable& view, const std::string& path, std::string& reason);
    // Has the spreadsheet server ("Excel.Application") build and save view as a workbook at
    // path: Office Open XML when path ends in .xlsx, Excel 97 otherwise. Returns false, after
    // telling the user, when the server cannot be started, the table does not fit a sheet of
    // that format or a value a cell, or the server cannot save; automation errors on the way
    // propagate.
    bool SaveViaExcel(ResultTable& view, const std::string& path);
    // Writes view at path as tab-separated text with CR LF line ends. The file is replaced
    // only once it has been written completely; returns false with the reason otherwise.
    bool WriteTabText(ResultTable& view, const std::string& path, std::string& reason);

    // Scans to the next tag and pushes its tag text; false at the end of the file.
    bool ReadTag();
    // The text from the reading position up to the next '<', less tabs and line feeds. The
    // view stays valid until the next scan.
    std::string_view ReadText();
    // Removes the top two entries of the tag stack if they are a tag and its closing tag.
    bool PopMatchedPair();
    // Stores value in the current row, in the column named after tag ('<name>' -> "name").
    void AddValue(ResultTable& view, std::string_view tag, std::string_view value);

    TextInput InFile;                            // the file being loaded
    nendaro::TagStack TagStack;                  // tags met and not yet matched
    std::int64_t Cursor = 0;                     // file offset where the next scan starts
    bool NewRowPending = false;                  // a record has closed: next value opens a row
    std::int64_t CurrentRow = 1;                 // 1-based row receiving values
    std::unique_ptr<ProgressSink> ProgressForm;  // progress of long operations

private:
    // The scans of the load loop (KernelScan.h): ReadTag, ReadText and PopMatchedPair without
    // the seek to Cursor and its update, as the loop keeps its position in InFile alone.
    bool readTagFromInput();
    std::string_view readTextFromInput();
    bool popMatchedPairInline();
    void seekToCursor();
    char readSplitName();
    void storeText(ResultTable& view, std::string_view text);

    MessageSink& messages_;
    int lastColumn_ = -1;  // column of the last stored value
    std::string tag_;      // ReadTag's buffer for names split across blocks, reused
    std::string text_;     // ReadText's result buffer, reused
};

// The message shown when a save could not be written.
std::string saveFailedMessage(const std::string& path, const std::string& reason);

}  // namespace nendaro
