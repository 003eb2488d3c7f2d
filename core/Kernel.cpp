// The converter's face: each operation hands its work to the part that does it.

#include "Kernel.h"

#include <cerrno>

#include "Readings.h"
#include "TabTextWriter.h"

namespace nendaro {

std::string openFailedMessage(const std::string& path, const Failure& failure) {
    return "Unable to open the file: " + std::string(baseName(path)) + " (" + failure.text + ")";
}

OSTREL::OSTREL(std::unique_ptr<ProgressSink> progress, MessageSink& messages)
    : ProgressForm(progress ? std::move(progress) : std::make_unique<SilentProgress>()),
      messages_(messages),
      workbook_(messages) {}

OSTREL::~OSTREL() = default;

Status OSTREL::LoadFile(ResultTable& view, const std::string& path, const LoadOptions& options) {
    const CancelScope watch(cancel_);
    view.beginUpdate();
    struct EndUpdate {
        ResultTable& view;
        ~EndUpdate() { view.endUpdate(); }
    } endUpdate{view};
    try {
        builder_.begin(view);
        // Tags a previous load left unmatched must not bleed into this one.
        scanner_.tags().clear();
        scanner_.input().setBlockSize(options.blockSize);
        if (!scanner_.open(path)) {
            Failure failure = Failure::ofErrno(errno);
            messages_.showMessage("Warning", openFailedMessage(path, failure),
                                  MessageIcon::Warning);
            return failure;
        }
        struct CloseInput {
            TagScanner& scanner;
            ~CloseInput() { scanner.close(); }
        } closeInput{scanner_};
        const ReadingReport report{path, progressFor(options.progress), messages_};
        Status read = options.reading == Reading::Xml
                          ? readXml(scanner_.input(), view, builder_, report)
                          : readTags(scanner_, view, builder_, report);
        if (!read && read.failure().kind == FailureKind::Cancelled) {
            // Part of a file is not what was asked for: a cancelled load keeps nothing.
            view.clearRows();
            view.clearColumns();
        }
        return read;
    } catch (const std::bad_alloc&) {
        // A row can be left half stored, so nothing that was read is kept; emptying the table
        // and the stack gives their memory back for the caller to report the failure.
        view.clearRows();
        view.clearColumns();
        scanner_.release();
        throw;
    }
}

void OSTREL::AutoFitColumns(ResultTable& view) {
    // Every column is marked to be fitted; the view that shows the table measures the widths.
    const int columns = view.columnCount();
    if (columns == 0) return;
    ProgressScope progress(*ProgressForm, columns);
    view.beginUpdate();
    for (int i = 0; i < columns; ++i) {
        view.setColumnWidth(i, ResultTable::kFitWidth);
        ProgressForm->advance(1);
    }
    view.endUpdate();
}

Status OSTREL::SaveTable(ResultTable& view, const std::string& path, ProgressSink* progress) {
    savedAsText_ = false;
    // A name that says text is given text: a workbook under it would be opened as text and
    // read as garbage.
    if (isTextName(path)) {
        lastSaved_ = SavedForm::Text;
        return WriteTabText(view, path, progress);
    }
    lastSaved_ = SavedForm::Workbook;
    Status workbook = SaveViaExcel(view, path, progress);
    if (workbook) return {};
    // A cancel stops the save, not just its first route.
    if (workbook.failure().kind == FailureKind::Cancelled) return workbook;
    lastSaved_ = SavedForm::Text;
    Status saved = WriteTabText(view, path, progress);
    savedAsText_ = saved.ok();
    return saved;
}

Status OSTREL::SaveViaExcel(ResultTable& view, const std::string& path, ProgressSink* progress) {
    const CancelScope watch(cancel_);
    return workbook_.save(view, path, progressFor(progress));
}

Status OSTREL::WriteTabText(ResultTable& view, const std::string& path, ProgressSink* progress) {
    const CancelScope watch(cancel_);
    return writeTabText(view, path, progressFor(progress));
}

}  // namespace nendaro
