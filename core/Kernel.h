#pragma once
// The converter: scans an XML file tag by tag into the result table, fits its columns, and
// saves it. It is not an XML parser. It keeps a stack of the tags it has met and decides
// where a text goes from the innermost open tag; the closing of an element that encloses
// elements ends a record.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Automation.h"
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
    // table keeps what was read). When memory runs out, the table is emptied and
    // std::bad_alloc propagates for the caller to report.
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
    // From now on the spreadsheet server started by one SaveViaExcel serves the next ones
    // too, each workbook closed once saved, until ReleaseServer; a server that could not be
    // started is not tried again (its message is shown once). For runs of many saves.
    void KeepServer() noexcept { keepServer_ = true; }
    // Quits the server that KeepServer kept, if any; saves start their own again.
    void ReleaseServer();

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
    // Read files as standard XML (a streaming XML parser) instead of by the tag scanner.
    bool XmlReading = false;

private:
    bool loadInto(ResultTable& view, const std::string& path);
    // The scans of the load loop (KernelScan.h): ReadTag, ReadText and PopMatchedPair without
    // the seek to Cursor and its update, as the loop keeps its position in InFile alone.
    bool readTagFromInput();
    std::string_view readTextFromInput();
    bool popMatchedPairInline();
    void seekToCursor();
    char readSplitName();
    void storeText(ResultTable& view, std::string_view text);
    // Takes the encoding the file's first bytes declare: wide ones are converted to UTF-8 as
    // they are read, others are recorded in view; an unknown one gets a warning.
    void useDeclaredEncoding(ResultTable& view, const std::string& path,
                             std::int64_t& expectedSize);
    // The load by the tag scanner: the load loop. InFile is open on path.
    bool scanInput(ResultTable& view, const std::string& path);
    // The load as standard XML (KernelXml.cpp); InFile is open on path.
    bool loadXml(ResultTable& view, const std::string& path);

    MessageSink& messages_;
    bool keepServer_ = false;
    bool noServer_ = false;      // a kept server could not be started
    automation::Object server_;  // the kept server between saves
    int lastColumn_ = -1;        // column of the last stored value
    std::string tag_;            // ReadTag's buffer for names split across blocks, reused
    std::string text_;           // ReadText's result buffer, reused
};

// The file's name without its directory, as messages name it.
std::string_view baseName(std::string_view path);

// The message shown when a save could not be written.
std::string saveFailedMessage(const std::string& path, const std::string& reason);

}  // namespace nendaro
