#pragma once
// Unit MainForm: the main window fmMain (TfmMain) with its menu, the report list Lvmain that
// holds the result table, the status bar and the file dialogs; it turns each menu command into
// calls on the converter (OSTREL).

#include <QFileDialog>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Feedback.h"
#include "core/Kernel.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QTabBar;

namespace Ui {
class fmMain;
}

namespace nendaro {

class FindDialog;
class ResultView;
class SaveDialog;
class Tfm_Help;
class Tfm_showsave;
class UserDialogs;

class TfmMain final : public QMainWindow {
    Q_OBJECT

public:
    // Status texts of panel 0.
    static const QString kReady;
    static const QString kOpened;
    static const QString kOpenFailed;
    static const QString kSaved;
    static const QString kSaveFailed;
    static const QString kOpenCancelled;
    static const QString kSaveCancelled;
    // The reading panel after a load that found no values, and the warning's text (with the
    // file's name).
    static const QString kNoValues;
    static const QString kNoValuesIn;
    // Panel 0 after a save that wrote tab-separated text, with the file's name.
    static const QString kSavedAsText;
    static const QString kSavedAsCsv;
    // The reading panel: which reading made the table, and the hint after a tag reading that
    // looks like mangled standard XML, or after a tag or XML reading of a file that nests its
    // records.
    static const QString kReadByTags;
    static const QString kReadAsXml;
    static const QString kTryRecordsAfterTags;
    static const QString kTryRecordsAfterXml;
    // After a load as records, with the record read (its path from the root, or the name asked).
    static const QString kReadAsRecords;
    // Panel 0 after a load as records that left values out, with how many ("12 values").
    static const QString kLeftOut;
    static const QString kLosses;
    static const QString kCombined;
    static const QString kCombinedSome;
    // The Open dialog's filters: files of the usual XML types (the first, chosen at start),
    // and every file, for XML under another name.
    static const QString kOpenXmlFilter;
    static const QString kOpenAllFilter;
    // Panel 0 while a load runs, with the file's name.
    static const QString kReading;
    // Panel 0 after a Refresh that was cancelled or failed (with the short reason), which
    // leaves the table read before; its tip says so.
    static const QString kRefreshCancelled;
    static const QString kRefreshFailed;
    static const QString kTableAsBefore;
    // Panel 0 after a sort: by which column (its name), as text or as numbers, and which way
    // (kAscending, kDescending); after a cancelled one.
    static const QString kSortedAsText;
    static const QString kSortedAsNumbers;
    static const QString kAscending;
    static const QString kDescending;
    static const QString kSortCancelled;
    // Panel 0 after Find: the row found (counted from 1 as shown), the row found once the
    // search went on from the top, the text not found; a cancelled search.
    static const QString kFound;
    static const QString kFoundFromTop;
    static const QString kNotFound;
    static const QString kFindCancelled;

    // dialogs: where file names are asked and boxes shown; nullptr for the real dialogs.
    explicit TfmMain(UserDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TfmMain() override;

    std::unique_ptr<OSTREL> Converter;  // created in FormCreate
    QString FileName;                   // the file last chosen in the open dialog
    Tfm_Help* HelpForm = nullptr;       // created in FormCreate, no owner

    // Components, as the form declares them.
    ResultView* Lvmain = nullptr;
    QFileDialog* dlgOpen = nullptr;
    SaveDialog* dlgSave = nullptr;

    Tfm_showsave* progressWindow() const noexcept { return progress_; }
    FindDialog* findDialog() const noexcept { return find_; }
    // Whether a load or a save is running (on its worker thread).
    bool working() const noexcept { return working_; }

    // Texts of the status panels: 0 and 1 as declared, 2 the reading.
    QString statusText(int panel) const;

    // Opens path as File > Open does with that file (a file named on the command line, dropped
    // on the window or chosen under Open Recent).
    void OpenFile(const QString& path);
    // Reads the files at paths as one table (TableCombiner's), a first column naming each
    // row's file; Refresh reads them all again.
    void OpenFiles(const QStringList& paths);
    // Shows sheet index of several in the list, the one shown before kept aside.
    void showSheet(int index);
    // The tab bar for the sheets of the table shown (hidden for one table).
    void showSheetTabs();
    // Panel 1: the columns and rows of the table the list shows.
    void showCounts();
    // The file names and folders listed under File > Open Recent, most recent first.
    QStringList recentFileItems() const;

    // Fills both status panels: what happened (an open or a save, and whether it worked) and
    // the table's column and row counts.
    void ShowStatus(bool saved, bool succeeded = true);

    // The reading Refresh uses: the one chosen under Edit; for Reading::Records, with the path
    // of the record chosen in Edit > Read Records....
    Reading reading() const noexcept { return reading_; }
    const std::string& record() const noexcept { return record_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // During a load or a save, asks whether to cancel it; if so, the window closes once the
    // work has stopped.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public slots:
    void FileOpenClick();
    void RefreshClick();
    void AutoWidthClick();
    void ReadTagsClick();
    void ReadXmlClick();
    void ReadRecordsClick();
    void FileExcelClick();
    void FileExitClick();
    // Edit > Find... shows the Find window; Find Next (F3) finds the next row holding its
    // text, after the current row, going on from the top past the last (the Find window when
    // no text was asked for yet).
    void FindClick();
    void FindNextClick();
    // Sorts the rows by column (a click on its header), on the worker thread as a load runs:
    // the table shown meanwhile, the progress window able to cancel it.
    void SortByColumn(int column, bool descending);
    void SHelpClick();
    void About1Click();

private:
    void FormCreate();
    void FormDestroy();
    // How a load went: failed (and told), read but without a single value (and told), or read.
    enum class Loaded { Failed, NoValues, Values };
    // Loads the open file as the reading in use says and shows the table and the status.
    // refresh: the file shown is read again (Refresh, another reading), and the table shown
    // stays should the load fail or be cancelled.
    Loaded LoadAndShow(bool refresh);
    // Panel 0 after a refresh that failed or was cancelled.
    void showRefreshFailed(const Failure& failure);
    // Runs work (a load or a save) on a worker thread while the window's event loop turns:
    // the progress window can cancel it, and closing the window asks to.
    void runWork(const std::function<void()>& work);
    void fillRecentMenu();
    QString runDialog(QFileDialog& dialog, const QString& proposed = {});
    // Reads the open file as reading from now on (by tags or as XML; kept between runs).
    void chooseReading(Reading reading);
    // Checks the Edit item of the reading in use, and only it.
    void showReadingChecks();
    // Surveys the open file for its kinds of records, on the worker thread as a load runs;
    // false, after telling why, when that failed or was cancelled.
    bool surveyRecords(std::vector<RecordKind>& kinds);
    // The reading panel after a load; surveyed: the kinds of records of the file, when it was
    // surveyed for the hint; lossy: the reading's rules lost values.
    void showReading(const std::vector<RecordKind>& surveyed, bool lossy);
    // Panel 0 after a load as records that left values out: how many, and where to see them.
    void showLeftOut(const Failure& notice);
    // Panel 0 after a tag or XML reading whose rules lost values: what, in short; the notice
    // is its tip.
    void showLosses(const Failure& notice);
    // Says in the status bar what a save wrote (format: kSavedAsText or kSavedAsCsv) at path.
    void showSavedAs(const QString& format, const QString& path);
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);
    // The one place the window tells the user of what an operation returned: each notice, then
    // the failure, in a box under the caption and with the icon of its kind; a failure of the
    // spreadsheet server in the error box; a cancel not at all (the status bar says it).
    void tell(const Failure& failure);
    void tell(const Outcome& outcome);
    // The application's error box, for what ends a command.
    void showError(const QString& text);
    // Runs a command's work; false, after showing it in the error box, when an exception
    // escapes it (none is expected: the converter returns its failures).
    bool lastResort(const std::function<void()>& command);
    void placeOnScreen();
    // The window's title: the program and its version, after the name of the file shown.
    void showTitle();
    // Says in panel 0 what a sort or a find did, its tip cleared.
    void showOutcome(const QString& text);

    std::unique_ptr<Ui::fmMain> ui;
    std::unique_ptr<UserDialogs> ownDialogs_;
    UserDialogs* dialogs_ = nullptr;
    Tfm_showsave* progress_ = nullptr;  // owned by Converter
    FindDialog* find_ = nullptr;
    QLabel* panels_[3] = {nullptr, nullptr, nullptr};
    bool offersRecords_ = false;   // the reading panel points to Edit > Read Records
    bool outerSizeDone_ = false;   // the frame has been taken off the initial size
    bool working_ = false;         // runWork() is under way
    bool closeAfterWork_ = false;  // the user chose to cancel the work and close
    Reading reading_ = Reading::Tags;
    std::string record_;                // for Reading::Records: the path chosen
    std::vector<std::string> records_;  // ... and every path chosen, when several: a sheet each
    // The sheets of a table of several kinds of records: each one's name and, but for the one
    // the list shows (held by the list, its slot empty), its table; none for one table.
    std::vector<std::string> sheetNames_;
    std::vector<std::unique_ptr<ResultTable>> sheets_;
    QTabBar* sheetTabs_ = nullptr;
    int shownSheet_ = 0;
    QString titledFile_;    // the file the table shown was read from; empty when none
    QStringList combined_;  // the files read as one table, the first in FileName; or none
};

}  // namespace nendaro
