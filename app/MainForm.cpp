#include "app/MainForm.h"
#include "core/TabTextWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QThread>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/Application.h"
#include "app/FindDialog.h"
#include "app/Help.h"
#include "app/InputGate.h"
#include "app/ReadingHint.h"
#include "app/RecordChooser.h"
#include "app/ResultView.h"
#include "app/SaveDialog.h"
#include "app/Settings.h"
#include "app/UserDialogs.h"
#include "app/WindowPlacement.h"
#include "app/WorkerThread.h"
#include "app/showsave.h"
#include "generated/NendaroVersion.h"
#include "ui_MainForm.h"

namespace nendaro {

const QString TfmMain::kReady = QStringLiteral("Ready");
const QString TfmMain::kOpened = QStringLiteral("Open a XML File successfully.");
const QString TfmMain::kOpenFailed = QStringLiteral("Failed to open the XML File.");
const QString TfmMain::kSaved = QStringLiteral("Create a Excel File successfully.");
const QString TfmMain::kSaveFailed = QStringLiteral("Failed to create the Excel File.");
const QString TfmMain::kOpenCancelled = QStringLiteral("Cancelled: the XML File was not opened.");
const QString TfmMain::kSaveCancelled = QStringLiteral("Cancelled: nothing was saved.");
const QString TfmMain::kSavedAsText = QStringLiteral("Saved as tab-separated text: %1");
const QString TfmMain::kSavedAsCsv = QStringLiteral("Saved as CSV: %1");
const QString TfmMain::kNoValues = QStringLiteral("No values found in the file");
const QString TfmMain::kNoValuesIn = QStringLiteral(
    "No values were found in the file %1: none of its elements holds a text that the reading "
    "takes. Check that it is the file meant, or try another reading in the Edit menu.");
const QString TfmMain::kReadByTags = QStringLiteral("Read by tags");
const QString TfmMain::kReadAsXml = QStringLiteral("Read as XML");
const QString TfmMain::kTryRecordsAfterTags =
    QStringLiteral("Read by tags: try Edit > Read Records");
const QString TfmMain::kTryRecordsAfterXml = QStringLiteral("Read as XML: try Edit > Read Records");
const QString TfmMain::kReadAsRecords = QStringLiteral("Records: %1");
const QString TfmMain::kLeftOut = QStringLiteral("%1 left out: see Edit > Read Records...");
const QString TfmMain::kLosses = QStringLiteral("Lost: %1");
const QString TfmMain::kCombined = QStringLiteral("Combined %1 files into one table");
const QString TfmMain::kCombinedSome = QStringLiteral("Combined %1 of %2 files: see the messages");
const QString TfmMain::kOpenXmlFilter = QStringLiteral(
    "XML files (*.xml *.xsd *.xsl *.xslt *.xhtml *.svg *.rss *.atom *.rdf *.gpx *.kml *.xliff "
    "*.pom *.policy *.gir *.ui)");
const QString TfmMain::kOpenAllFilter = QStringLiteral("All files (*)");
const QString TfmMain::kReading = QStringLiteral("Reading %1...");
const QString TfmMain::kRefreshCancelled = QStringLiteral("Refresh cancelled");
const QString TfmMain::kRefreshFailed = QStringLiteral("Refresh failed: %1");
const QString TfmMain::kTableAsBefore = QStringLiteral("The table shown is the one read before.");
const QString TfmMain::kSortedAsText = QStringLiteral("Sorted by %1 as text, %2");
const QString TfmMain::kSortedAsNumbers = QStringLiteral("Sorted by %1 as numbers, %2");
const QString TfmMain::kAscending = QStringLiteral("ascending");
const QString TfmMain::kDescending = QStringLiteral("descending");
const QString TfmMain::kSortCancelled = QStringLiteral("Sort cancelled: the rows are as before");
const QString TfmMain::kFound = QStringLiteral("Found in row %1");
const QString TfmMain::kFoundFromTop = QStringLiteral("Found in row %1, from the top");
const QString TfmMain::kNotFound = QStringLiteral("Not found: %1");
const QString TfmMain::kFindCancelled = QStringLiteral("Find cancelled");

namespace {

// Outer size of the main window, frame included.
constexpr int kOuterWidth = 696;
constexpr int kOuterHeight = 480;
constexpr int kPanel0Width = 250;
// The widest panel 0 gets for what a reading lost.
constexpr int kLossesPanelWidth = 300;
constexpr int kPanel1Width = 50;
constexpr int kStatusBarHeight = 19;
// The reading panel is never narrower than this for a long record's name: it is shortened to
// what the status bar has room for, but not below.
constexpr int kReadingPanelLeast = 160;
// What the status bar takes besides its panels: the gaps between them and the size grip.
constexpr int kStatusBarGaps = 40;

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromLocal(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Names of records come from the XML parser, in UTF-8.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The width a status panel takes to show its text whole, clear of its frame.
int panelWidthFor(const QLabel& panel, const QString& text) {
    return panel.fontMetrics().horizontalAdvance(text) + panel.indent() + 2 * panel.frameWidth() +
           6;
}

// Whether the file at path can be opened for loading: a file, not a folder, that may be read.
Status canOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure::ofErrno(errno);
    struct stat info {};
    const int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (error != 0) return Failure::ofErrno(error);
    return {};
}

// A failed load's reason in a few words, for the status bar; the box and the panel's tip
// have the whole message.
QString shortReasonOf(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::NotFound:
            return QStringLiteral("the file is gone");
        case FailureKind::NoPermission:
            return QStringLiteral("the file may not be read");
        case FailureKind::OutOfMemory:
            return QStringLiteral("out of memory");
        case FailureKind::MalformedInput:
            return failure.line > 0 ? QStringLiteral("not well-formed (line %1)").arg(failure.line)
                                    : QStringLiteral("not well-formed");
        case FailureKind::NoSuchRecord:
            return QStringLiteral("no such record in the file");
        default:
            return QStringLiteral("see the message");
    }
}

QString aboutText() {
    // clang-format off
    return QStringLiteral(
        "Nendaro v" NENDARO_VERSION "\n"
        "\n"
        "The Nendaro project\n"
        "\n"
        "E-mail:     the Nendaro project\n"
        "Homepage: the Nendaro project\n"
        "\n"
        "\n"
        "    Thank you for using Nendaro!");
    // clang-format on
}

// Shows the wait cursor for the life of the scope.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

TfmMain::TfmMain(UserDialogs* dialogs, QWidget* parent) : QMainWindow(parent), ui(new Ui::fmMain) {
    if (!dialogs) {
        ownDialogs_ = std::make_unique<QtUserDialogs>();
        dialogs = ownDialogs_.get();
    }
    dialogs_ = dialogs;
    ui->setupUi(this);
    showTitle();
    Lvmain = ui->Lvmain;
    // Store Numbers as Numbers is the one Edit choice kept between runs; the next save uses it.
    ui->StoreNumbers->setChecked(storeNumbers());
    connect(ui->StoreNumbers, &QAction::toggled, this, [](bool on) { setStoreNumbers(on); });

    // The status bar's two panels: 250 pixels, then 50 pixels that stretch to the edge.
    for (int i = 0; i < 2; ++i) {
        auto* panel = new QLabel(ui->StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        panels_[i] = panel;
    }
    panels_[0]->setFixedWidth(kPanel0Width);
    panels_[1]->setMinimumWidth(kPanel1Width);
    ui->StatusBar->addWidget(panels_[0], 0);
    ui->StatusBar->addWidget(panels_[1], 1);
    ui->StatusBar->setFixedHeight(std::max(kStatusBarHeight, panels_[0]->sizeHint().height() + 2));
    panels_[0]->setText(kReady);
    // A third panel at the right edge says which reading made the table, so that the texts
    // of the first two stay as they are.
    panels_[2] = new QLabel(ui->StatusBar);
    panels_[2]->setObjectName(QStringLiteral("StatusPanel2"));
    panels_[2]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[2]->setIndent(2);
    panels_[2]->setTextFormat(Qt::PlainText);
    ui->StatusBar->addPermanentWidget(panels_[2], 0);
    panels_[2]->hide();  // until a table has been read
    // A table of several kinds of records shows a tab per sheet above the list.
    auto* sheetBar = new QToolBar(this);
    sheetBar->setObjectName(QStringLiteral("SheetBar"));
    sheetBar->setMovable(false);
    sheetBar->setFloatable(false);
    sheetBar->toggleViewAction()->setVisible(false);
    sheetTabs_ = new QTabBar(sheetBar);
    sheetTabs_->setObjectName(QStringLiteral("SheetTabs"));
    sheetTabs_->setExpanding(false);
    sheetTabs_->setDocumentMode(true);
    sheetBar->addWidget(sheetTabs_);
    addToolBar(Qt::TopToolBarArea, sheetBar);
    sheetBar->hide();
    connect(sheetTabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != shownSheet_) showSheet(index);
    });
    // When the panel points to Edit > Read Records, a click on it opens the chooser.
    panels_[2]->installEventFilter(this);

    // dlgOpen and dlgSave, with the platform's default options.
    dlgOpen = new QFileDialog(this);
    dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen->setFileMode(QFileDialog::ExistingFiles);
    dlgOpen->setNameFilters({kOpenXmlFilter, kOpenAllFilter});
    dlgOpen->selectFile(QStringLiteral("*.xml"));

    dlgSave = new SaveDialog(this);

    // Edit > Read as XML is kept between runs; choosing it, or Read by Tags, reads the open
    // file again at once. A record chosen under Read Records... belongs to its file and is
    // not kept.
    // The three readings are one choice, shown as such: their items are radio items.
    auto* readings = new QActionGroup(this);
    readings->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* item : {ui->ReadTags, ui->ReadXml, ui->ReadRecords}) readings->addAction(item);
    reading_ = readAsXml() ? Reading::Xml : Reading::Tags;
    showReadingChecks();
    connect(ui->ReadXml, &QAction::triggered, this, &TfmMain::ReadXmlClick);

    // A click on a column's header sorts by it; Edit > Find... finds in the rows.
    connect(Lvmain, &ResultView::sortRequested, this, &TfmMain::SortByColumn);
    find_ = new FindDialog(this);
    connect(find_, &FindDialog::findNextRequested, this, &TfmMain::FindNextClick);

    // Files dropped on any part of the window are opened.
    setAcceptDrops(true);
    fillRecentMenu();

    FormCreate();
    placeOnScreen();
    Lvmain->setFocus();  // the list takes the keyboard, as the form's only control
}

TfmMain::~TfmMain() {
    FormDestroy();
}

void TfmMain::FormCreate() {
    auto progress = std::make_unique<Tfm_showsave>();
    progress_ = progress.get();
    Converter = std::make_unique<OSTREL>(std::move(progress));
    HelpForm = new Tfm_Help();  // no owner: freed in FormDestroy
    // The progress window's Cancel button, Escape and close box stop the work under way.
    connect(progress_, &Tfm_showsave::canceled, this, [this] {
        if (working_) Converter->Cancel();
    });
    const QFont font = Lvmain->font();
    Lvmain->table().setFont({font.family().toStdString(), font.pointSize()});
}

void TfmMain::FormDestroy() {
    Converter.reset();
    progress_ = nullptr;
    delete HelpForm;
    HelpForm = nullptr;
}

void TfmMain::placeOnScreen() {
    // Where the window was when last closed, brought onto a screen should that one be gone or
    // smaller now; at a first run 696 x 480, centred (its frame taken off once it is known).
    if (const QByteArray kept = mainWindowGeometry(); !kept.isEmpty() && restoreGeometry(kept)) {
        outerSizeDone_ = true;
        return;
    }
    resize(kOuterWidth, kOuterHeight);
    centreOnScreen(*this, QGuiApplication::primaryScreen(), QSize(kOuterWidth, kOuterHeight));
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panels_[2] && offersRecords_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ui->ReadRecords->trigger();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TfmMain::event(QEvent* event) {
    // The size set above is the client area's. Once the window system has framed the window
    // (at once, or when a window manager reparents it), the frame is taken off, so that the
    // outer size is 696 x 480, and the window is centred again.
    const bool handled = QMainWindow::event(event);
    if (!outerSizeDone_ && (event->type() == QEvent::Show || event->type() == QEvent::Move ||
                            event->type() == QEvent::Resize)) {
        const QWindow* window = windowHandle();
        if (window && isVisible() && !isMaximized() && !isFullScreen()) {
            const QMargins frame = window->frameMargins();
            if (!frame.isNull()) {
                outerSizeDone_ = true;
                resize(kOuterWidth - frame.left() - frame.right(),
                       kOuterHeight - frame.top() - frame.bottom());
                centreOnScreen(*this, screen(), QSize(kOuterWidth, kOuterHeight));
            }
        }
    }
    return handled;
}

QString TfmMain::statusText(int panel) const {
    return panel >= 0 && panel < 3 ? panels_[panel]->text() : QString();
}

void TfmMain::showMessage(const QString& caption, const QString& text, MessageIcon icon) {
    InputGate::Pause answerable;  // a box in mid-operation must take the user's answer
    dialogs_->showMessage(this, caption, text, icon);
}

void TfmMain::showError(const QString& text) {
    if (NendaroApplication* application = NendaroApplication::instance())
        application->ShowException(text);
    else
        qCritical("%s", qUtf8Printable(text));
}

void TfmMain::tell(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::Cancelled:
            return;  // the user asked for it; the status bar says so
        case FailureKind::ServerFault:
            // The spreadsheet server failed in a call: the error box, as for any error that
            // ends a command.
            showError(fromLocal(failure.text));
            return;
        default:
            showMessage(fromLocal(captionOf(failure.kind)), fromLocal(failure.text),
                        iconOf(failure.kind));
    }
}

void TfmMain::tell(const Outcome& outcome) {
    for (const Failure& notice : outcome.notices) tell(notice);
    if (!outcome) tell(outcome.failure());
}

bool TfmMain::lastResort(const std::function<void()>& command) {
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(QStringLiteral("An unexpected error occurred"));
    }
    return false;
}

void TfmMain::ShowStatus(bool saved, bool succeeded) {
    panels_[0]->setToolTip(QString());
    panels_[0]->setFixedWidth(kPanel0Width);
    if (saved)
        panels_[0]->setText(succeeded ? kSaved : kSaveFailed);
    else
        panels_[0]->setText(succeeded ? kOpened : kOpenFailed);
    showCounts();
}

QString TfmMain::runDialog(QFileDialog& dialog, const QString& proposed) {
    // Each dialog starts where it was last used, also in an earlier run.
    restoreDialogPlace(dialog);
    if (!proposed.isEmpty()) dialog.selectFile(proposed);
    const QString chosen = dialogs_->runFileDialog(dialog);
    if (!chosen.isEmpty()) rememberDialogPlace(dialog, chosen);
    return chosen;
}

void TfmMain::FileOpenClick() {
    // The dialog starts where it was last used, also in an earlier run; several files chosen
    // are read as one table.
    restoreDialogPlace(*dlgOpen);
    const QStringList chosen = dialogs_->runFilesDialog(*dlgOpen);
    if (chosen.isEmpty()) return;
    rememberDialogPlace(*dlgOpen, chosen.front());
    if (chosen.size() == 1)
        OpenFile(chosen.front());
    else
        OpenFiles(chosen);
}

void TfmMain::OpenFiles(const QStringList& paths) {
    combined_.clear();
    for (const QString& path : paths) combined_.append(QFileInfo(path).absoluteFilePath());
    FileName = combined_.front();
    if (reading_ == Reading::Records) {
        reading_ = readAsXml() ? Reading::Xml : Reading::Tags;
        record_.clear();
        showReadingChecks();
    }
    // A combination is not a recent file: Open Recent opens one file.
    LoadAndShow(false);
}

void TfmMain::OpenFile(const QString& path) {
    combined_.clear();
    FileName = QFileInfo(path).absoluteFilePath();
    // A record is chosen from one file's kinds: a file opened, even the same one again, is
    // read by tags or as XML, as Edit > Read as XML says. Refresh keeps the record.
    if (reading_ == Reading::Records) {
        reading_ = readAsXml() ? Reading::Xml : Reading::Tags;
        record_.clear();
        showReadingChecks();
    }
    const Loaded loaded = LoadAndShow(false);
    if (loaded == Loaded::Values) {
        addRecentFile(FileName);
        rememberDialogPlace(*dlgOpen, FileName);
    } else if (loaded == Loaded::NoValues || !QFileInfo::exists(FileName)) {
        // Gone, or nothing to open again: it has had its warning.
        removeRecentFile(FileName);
    }
    fillRecentMenu();
}

void TfmMain::RefreshClick() {
    if (FileName.isEmpty()) return;
    LoadAndShow(true);
}

void TfmMain::runWork(const std::function<void()>& work) {
    Converter->ClearCancel();
    // Input to the progress window, and the closing of a window, pass the closed gate.
    InputGate::Admit cancellable(progress_);
    working_ = true;
    struct Done {
        TfmMain& window;
        ~Done() {
            window.working_ = false;
            // The command ends first; then the window closes, as the user chose.
            if (window.closeAfterWork_)
                QMetaObject::invokeMethod(
                    &window,
                    [w = &window] {
                        // Qt delivers it as the window system's close, which a gate still
                        // closed around the rest of the command would drop.
                        const InputGate::Admit closing(w);
                        w->close();
                    },
                    Qt::QueuedConnection);
        }
    } done{*this};
    runOnWorkerThread(work);
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!working_) {
        setMainWindowGeometry(saveGeometry());
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (closeAfterWork_) return;  // asked already
    InputGate::Pause answerable;
    if (dialogs_->askYesNo(
            this, QStringLiteral("Confirm"),
            QStringLiteral("Nendaro is still working. Cancel the work and close?"))) {
        closeAfterWork_ = true;
        Converter->Cancel();
    }
}

TfmMain::Loaded TfmMain::LoadAndShow(bool refresh) {
    // No input reaches the program until the command has ended; what arrives meanwhile is
    // dropped then.
    InputGate::Hold busy;
    WaitCursor wait;
    // Like Auto Width, the reading is taken as chosen when the load starts.
    LoadOptions options;
    options.reading = reading_;
    options.record = record_;
    // After a tag or XML reading of a small file, a survey of its records tells whether the
    // panel should point to Edit > Read Records; its failure (a file that is not XML) only
    // means no hint.
    const bool survey =
        reading_ != Reading::Records && combined_.isEmpty() && surveyedForHint(FileName);
    OSTREL::CombinedCount combinedCount;
    // Several kinds of records: a table each, the first in the list, the others beside it.
    const bool several = reading_ == Reading::Records && records_.size() > 1;
    std::vector<std::unique_ptr<ResultTable>> sheets;
    std::vector<std::string> names;
    if (several)
        for (std::size_t i = 1; i < records_.size(); ++i)
            sheets.push_back(std::make_unique<ResultTable>());
    std::vector<RecordKind> surveyed;
    Outcome loaded = Failure{};
    // A refresh loads into a table of its own while the list goes on showing the one read
    // before, which stays should the load fail or be cancelled: for as long as the load runs
    // both are in memory. An Open loads into the list's table, which shows empty meanwhile.
    std::unique_ptr<ResultTable> fresh;
    if (refresh) {
        fresh = std::make_unique<ResultTable>();
        fresh->setFont(Lvmain->table().font());
    } else {
        // The list shows empty while the new file is read: the title names that file already,
        // and the counts of the table before are gone.
        titledFile_ = FileName;
        showTitle();
        panels_[1]->clear();
    }
    // What panel 0 said of the last command does not hold while the file is read.
    panels_[0]->setToolTip(QString());
    panels_[0]->setFixedWidth(kPanel0Width);
    panels_[0]->setText(kReading.arg(
        panels_[0]->fontMetrics().elidedText(QFileInfo(FileName).fileName(), Qt::ElideMiddle,
                                             kPanel0Width - panelWidthFor(*panels_[0], kReading))));
    const bool ran = lastResort([&] {
        // The load runs on a worker thread, as a save does, so that the window keeps painting
        // and the progress window takes a cancel.
        RelayedProgress relayed(Converter->progress());
        options.progress = &relayed;
        std::optional<ResultView::ChangedElsewhere> apart;
        if (!fresh) apart.emplace(*Lvmain);
        ResultTable& target = fresh ? *fresh : Lvmain->table();
        const std::string path = nativePath(FileName);
        std::vector<std::string> paths;
        for (const QString& file : combined_) paths.push_back(nativePath(file));
        progress_->setSubject(FileName);
        runWork([&] {
            if (!paths.empty()) {
                loaded = Converter->LoadCombined(target, paths, options, combinedCount);
                return;
            }
            if (several) {
                std::vector<ResultTable*> views = {&target};
                for (auto& sheet : sheets) views.push_back(sheet.get());
                loaded = Converter->LoadRecordTables(views, path, records_, options, names);
                return;
            }
            loaded = Converter->LoadFile(target, path, options);
            if (!survey || !loaded) return;
            // Quietly: the progress window has closed with the load.
            SilentProgress quiet;
            LoadOptions surveying;
            surveying.progress = &quiet;
            if (!Converter->ListRecords(path, surveyed, surveying)) surveyed.clear();
        });
        relayed.rethrowTargetError();
    });
    if (!ran) return Loaded::Failed;
    // Values left out of a table of records are told in the status bar, not in a box: the
    // table is what was asked for.
    // So are the values a tag or XML reading's rules lost: the table is what the rules make.
    std::optional<Failure> leftOut, losses;
    std::erase_if(loaded.notices, [&](const Failure& notice) {
        if (notice.kind == FailureKind::LeftOut)
            leftOut = notice;
        else if (notice.kind == FailureKind::Losses)
            losses = notice;
        else
            return false;
        return true;
    });
    if (fresh && !loaded) {
        // The table, its counts and its reading stay as they were; panel 0 says why, before
        // any box does.
        showRefreshFailed(loaded.failure());
        tell(loaded);
        return Loaded::Failed;
    }
    if (fresh) {
        // The sheets shown go with the table they belonged to.
        if (shownSheet_ != 0) showSheet(0);
        Lvmain->adoptTable(std::move(fresh));
    }
    sheetNames_.clear();
    sheets_.clear();
    shownSheet_ = 0;
    if (several && loaded) {
        sheetNames_ = std::move(names);
        sheets_.push_back(nullptr);  // the list's
        for (auto& sheet : sheets) sheets_.push_back(std::move(sheet));
    }
    showSheetTabs();
    // The title names the file the table shown was read from: none after an Open that failed
    // or was cancelled, which leaves the table empty.
    titledFile_ = loaded ? FileName : QString();
    showTitle();
    if (ui->SetWidh->isChecked()) {
        progress_->setSubject(FileName);  // the fit is the end of the load for the user
        Converter->AutoFitColumns(Lvmain->table());
    }
    ShowStatus(false, loaded.ok());
    if (!loaded && loaded.failure().kind == FailureKind::Cancelled)
        panels_[0]->setText(kOpenCancelled);
    else if (loaded && !combined_.isEmpty())
        panels_[0]->setText(combinedCount.failed == 0
                                ? kCombined.arg(combinedCount.combined)
                                : kCombinedSome.arg(combinedCount.combined)
                                      .arg(combinedCount.combined + combinedCount.failed));
    else if (leftOut && loaded)
        showLeftOut(*leftOut);
    else if (leftOut)
        panels_[0]->setToolTip(fromLocal(leftOut->text));
    else if (losses && loaded)
        showLosses(*losses);
    else if (losses)
        panels_[0]->setToolTip(fromLocal(losses->text));
    showReading(surveyed, loaded && Converter->lastLosses().any());
    // The boxes come once the status bar tells of this load, not of the one before.
    tell(loaded);
    if (!loaded) return Loaded::Failed;
    if (Lvmain->table().columnCount() == 0) {
        // A file read to its end without a single value is no table to work on. The load's
        // status stays; the reading panel says so, unless it already points to a reading that
        // takes the file (its tip then says so first).
        const QString told = kNoValuesIn.arg(fromLocal(nameForMessage(nativePath(FileName))));
        QLabel& panel = *panels_[2];
        const QString hint = panel.text();
        if (hint == kTryRecordsAfterTags || hint == kTryRecordsAfterXml) {
            panel.setToolTip(told + QLatin1Char('\n') + panel.toolTip());
        } else {
            panel.setText(kNoValues);
            panel.setToolTip(told);
            panel.setFixedWidth(panelWidthFor(panel, kNoValues));
            showMessage(QStringLiteral("Warning"), told, MessageIcon::Warning);
        }
        return Loaded::NoValues;
    }
    return Loaded::Values;
}

void TfmMain::showSheet(int index) {
    // The list's table goes back to its slot, the one chosen comes out of its own.
    sheets_[static_cast<std::size_t>(shownSheet_)] =
        Lvmain->exchangeTable(std::move(sheets_[static_cast<std::size_t>(index)]));
    shownSheet_ = index;
    Lvmain->applyColumnWidths();
    // The status bar counts the sheet shown.
    showCounts();
}

void TfmMain::showCounts() {
    const ResultTable& table = Lvmain->table();
    const QString c = QString::number(table.columnCount());
    const QString r = QString::number(static_cast<qulonglong>(table.rowCount()));
    panels_[1]->setText(
        c + (c == QLatin1String("1") ? QStringLiteral(" Row,1 + ") : QStringLiteral(" Rows,1 + ")) +
        r + QStringLiteral(" Lines."));
}

void TfmMain::showSheetTabs() {
    const QSignalBlocker quiet(sheetTabs_);
    while (sheetTabs_->count() > 0) sheetTabs_->removeTab(0);
    for (const std::string& name : sheetNames_) sheetTabs_->addTab(fromUtf8(name));
    sheetTabs_->setCurrentIndex(shownSheet_);
    findChild<QToolBar*>(QStringLiteral("SheetBar"))->setVisible(sheetNames_.size() > 1);
}

void TfmMain::showRefreshFailed(const Failure& failure) {
    QLabel& panel = *panels_[0];
    if (failure.kind == FailureKind::Cancelled) {
        panel.setText(kRefreshCancelled);
        panel.setToolTip(kTableAsBefore);
    } else {
        panel.setText(kRefreshFailed.arg(shortReasonOf(failure)));
        panel.setToolTip(fromLocal(failure.text) + QLatin1Char('\n') + kTableAsBefore);
    }
    panel.setFixedWidth(std::max(kPanel0Width, panelWidthFor(panel, panel.text())));
}

void TfmMain::showTitle() {
    // The title carries the version CMake gives, so it is set here rather than in the .ui;
    // with a table shown, after the name of the file it was read from.
    const QString program = QStringLiteral("Nendaro v" NENDARO_VERSION);
    if (!titledFile_.isEmpty()) {
        QString name = combined_.isEmpty() ? QFileInfo(titledFile_).fileName()
                                           : QStringLiteral("%1 files").arg(combined_.size());
        // A name with line breaks would break the title bar's one line.
        for (QChar& c : name)
            if (c.category() == QChar::Other_Control) c = QChar(0xFFFD);
        setWindowTitle(name + QStringLiteral(" - ") + program);
    } else {
        setWindowTitle(program + QLatin1Char(' '));
    }
}

void TfmMain::showLeftOut(const Failure& notice) {
    // The notice is a sentence too long for the bar: the panel says how many values and where
    // to see their kinds, its tip says the rest.
    QLabel& panel = *panels_[0];
    const QString text = fromLocal(notice.text);
    const qsizetype of = text.indexOf(QLatin1String(" of the file "));
    const QString values =
        of > 0 && text.front().isDigit() ? text.left(of) : QStringLiteral("Values");
    panel.setText(kLeftOut.arg(values));
    panel.setToolTip(
        text + QStringLiteral("\nEdit > Read Records... lists the kinds of records in the file."));
    panel.setFixedWidth(std::max(kPanel0Width, panelWidthFor(panel, panel.text())));
}

void TfmMain::showLosses(const Failure& notice) {
    // The counts in short, as wide as they need up to a limit that leaves the table's size in
    // view beside the reading and its button (shortened in the middle past it); the tip says
    // them whole.
    QLabel& panel = *panels_[0];
    const QString text = kLosses.arg(fromUtf8(summarizeLosses(Converter->lastLosses())));
    const int width = std::clamp(panelWidthFor(panel, text), kPanel0Width, kLossesPanelWidth);
    panel.setText(panel.fontMetrics().elidedText(text, Qt::ElideMiddle,
                                                 width - panelWidthFor(panel, QString())));
    panel.setToolTip(fromLocal(notice.text) +
                     QStringLiteral("\nEdit > Read Records... makes a row of each record of the "
                                    "file, with every value."));
    panel.setFixedWidth(width);
}

void TfmMain::showReading(const std::vector<RecordKind>& surveyed, bool lossy) {
    QLabel& panel = *panels_[2];
    QString text;
    QString why;
    bool offersRecords = false;
    switch (reading_) {
        case Reading::Records: {
            // The record the load read: the path chosen, as the reading wrote it. A long one is
            // shortened in the middle to what the bar has room for; the tip has it whole.
            const std::string& read =
                Converter->lastRecord().empty() ? record_ : Converter->lastRecord();
            const QString name = fromUtf8(read);
            const int room = ui->StatusBar->width() - panels_[0]->maximumWidth() -
                             panelWidthFor(*panels_[1], panels_[1]->text()) - kStatusBarGaps;
            const int most = std::max(room, kReadingPanelLeast) -
                             panelWidthFor(panel, kReadAsRecords.arg(QString()));
            text = kReadAsRecords.arg(
                panel.fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(most, 0)));
            why = QStringLiteral(
                      "Read as records: each row is one element %1, with the values of the "
                      "elements around it.")
                      .arg(name);
            break;
        }
        case Reading::Xml:
        case Reading::Tags: {
            // The panel points to the record reading when the rules of this one lost values
            // (the status bar says which), or when the file nests its records (the tip says
            // where), which the record reading carries down to each row.
            const bool xml = reading_ == Reading::Xml;
            why = nestedRecords(surveyed);
            offersRecords = lossy || !why.isEmpty();
            if (offersRecords) {
                text = xml ? kTryRecordsAfterXml : kTryRecordsAfterTags;
                if (why.isEmpty())
                    why = QStringLiteral(
                        "Edit > Read Records makes a row of each element of the one chosen, "
                        "with every value of it and around it.");
            } else {
                text = xml ? kReadAsXml : kReadByTags;
            }
            break;
        }
    }
    panel.setText(text);
    panel.setToolTip(why);
    // As wide as its text, and a little more to keep clear of the size grip.
    panel.setFixedWidth(panelWidthFor(panel, text));
    panel.show();
    // Offering the record reading, the panel is a click away from it, and looks so.
    offersRecords_ = offersRecords;
    panel.setCursor(offersRecords ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QFont font = panel.font();
    font.setUnderline(offersRecords);
    panel.setFont(font);
    if (offersRecords)
        panel.setToolTip(why + QStringLiteral("\nClick here to choose the records to read."));
}

QStringList TfmMain::recentFileItems() const {
    QStringList items;
    for (const QAction* action : ui->FileRecent->actions()) items.append(action->text());
    return items;
}

void TfmMain::fillRecentMenu() {
    QMenu* menu = ui->FileRecent;
    menu->clear();
    const QStringList files = recentFiles();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo file(files[i]);
        QString name = file.fileName();
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        QString folder = QDir::toNativeSeparators(file.absolutePath());
        folder.replace(QLatin1Char('&'), QLatin1String("&&"));
        const QString path = files[i];
        QAction* action =
            menu->addAction(QStringLiteral("&%1 %2 (%3)").arg(i + 1).arg(name, folder));
        connect(action, &QAction::triggered, this, [this, path] { OpenFile(path); });
    }
    menu->setEnabled(!files.isEmpty());
}

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Anything carrying file names is taken; what is not one local file is told at the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfmMain::dragMoveEvent(QDragMoveEvent* event) {
    // Each move over the window is answered too, or the drop is refused where it ends.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfmMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    const bool local =
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (urls.isEmpty() || !local) {
        showMessage(QStringLiteral("Message"),
                    QStringLiteral("Please drop XML files from this computer."),
                    MessageIcon::Information);
        return;
    }
    if (urls.size() > 1) {
        // Files dropped together are read as one table; one that cannot be read is told and
        // left out.
        QStringList paths;
        for (const QUrl& url : urls) paths.append(url.toLocalFile());
        OpenFiles(paths);
        return;
    }
    // A drop that cannot be read (a folder, a file that is gone or unreadable) leaves the
    // table, the stored path and the recent files as they were.
    const QString path = urls.front().toLocalFile();
    if (Status readable = canOpen(nativePath(path)); !readable) {
        Failure& failure = readable.failure();
        failure.text = openFailedMessage(nativePath(path), failure);
        tell(failure);
        return;
    }
    OpenFile(path);
}

void TfmMain::AutoWidthClick() {
    // The item is checkable: choosing it has already inverted its check mark. Nothing else
    // happens; the setting takes effect at the next Open or Refresh.
}

void TfmMain::ReadTagsClick() {
    chooseReading(Reading::Tags);
}

void TfmMain::ReadXmlClick() {
    // The item is checkable: its check mark has changed. Checked, the file is read as XML;
    // unchecked, by tags.
    chooseReading(ui->ReadXml->isChecked() ? Reading::Xml : Reading::Tags);
}

void TfmMain::chooseReading(Reading reading) {
    // The choice is kept for the next run, and the open file is read again at once the new
    // way (Auto Width as checked); choosing the reading in use again reads nothing.
    const bool changed = reading != reading_;
    reading_ = reading;
    record_.clear();
    setReadAsXml(reading == Reading::Xml);
    showReadingChecks();
    if (changed) RefreshClick();
}

void TfmMain::showReadingChecks() {
    ui->ReadTags->setChecked(reading_ == Reading::Tags);
    ui->ReadXml->setChecked(reading_ == Reading::Xml);
    ui->ReadRecords->setChecked(reading_ == Reading::Records);
}

void TfmMain::ReadRecordsClick() {
    // The item's check mark shows the reading in use, not the click: nothing changes until a
    // record is chosen.
    showReadingChecks();
    if (FileName.isEmpty()) {
        showMessage(QStringLiteral("Message"), QStringLiteral("Please Open a XML file first."),
                    MessageIcon::Information);
        return;
    }
    std::vector<RecordKind> kinds;
    if (!surveyRecords(kinds)) return;
    RecordChooser chooser(this);
    chooser.setKinds(std::move(kinds), reading_ == Reading::Records ? record_ : std::string());
    if (!dialogs_->runRecordChooser(chooser)) return;
    const std::string chosen = chooser.chosenPath();
    if (chosen.empty()) return;
    reading_ = Reading::Records;
    record_ = chosen;
    records_ = chooser.chosenPaths();
    showReadingChecks();
    LoadAndShow(true);
}

bool TfmMain::surveyRecords(std::vector<RecordKind>& kinds) {
    // As a load runs: the input gate closed, on the worker thread, the progress window able to
    // cancel it. The table is not touched.
    InputGate::Hold busy;
    WaitCursor wait;
    Outcome listed = Failure{};
    const bool ran = lastResort([&] {
        RelayedProgress relayed(Converter->progress());
        LoadOptions options;
        options.progress = &relayed;
        const std::string path = nativePath(FileName);
        progress_->setSubject(FileName);
        runWork([&] { listed = Converter->ListRecords(path, kinds, options); });
        relayed.rethrowTargetError();
    });
    if (!ran) return false;
    // Only its failure is told: the notices of the file (an encoding read as bytes) come with
    // the load that follows, or came with the one before.
    if (!listed) {
        tell(listed.failure());
        return false;
    }
    if (kinds.empty()) {
        showMessage(QStringLiteral("Message"),
                    QStringLiteral("There are no elements in the file to read as records."),
                    MessageIcon::Information);
        return false;
    }
    return true;
}

void TfmMain::FileExcelClick() {
    ResultTable& table = Lvmain->table();
    if (table.columnCount() == 0) {
        showMessage(QStringLiteral("Message"), QStringLiteral("Please Open a XML file first."),
                    MessageIcon::Information);
        return;
    }
    // The proposed name follows the open file, in the folder last saved to or else beside
    // the file, whichever the user may write, else in the home folder; never the previous
    // output's name.
    const QString folder = SaveDialog::proposedFolder(rememberedDialogFolder(*dlgSave), FileName,
                                                      SaveDialog::writableFolder);
    const QString chosen = runDialog(
        *dlgSave, FileName.isEmpty() ? QString() : dlgSave->proposedName(folder, FileName));
    // A name with wildcards is a filter the dialog applies, never a file to make.
    if (chosen.isEmpty() || SaveDialog::isPattern(QFileInfo(chosen).fileName())) return;
    // The dialog completes a name of a format not written; a name it did not see is too.
    const QString path = SaveDialog::completedName(chosen, dlgSave->selectedNameFilter());
    const std::string native = nativePath(path);
    // A table of several sheets is saved whole, as a workbook of them in their order.
    std::vector<SheetTable> sheets;
    for (std::size_t i = 0; sheetNames_.size() > 1 && i < sheetNames_.size(); ++i)
        sheets.push_back({sheetNames_[i], i == static_cast<std::size_t>(shownSheet_)
                                              ? &Lvmain->table()
                                              : sheets_[i].get()});
    if (!sheets.empty() && !OSTREL::WorkbookSavedAt(native)) {
        showMessage(QStringLiteral("Message"),
                    QStringLiteral("A text or CSV file holds one table: save the %1 sheets as an "
                                   "Excel File (.xls) or an Excel Workbook (.xlsx).")
                        .arg(sheets.size()),
                    MessageIcon::Information);
        return;
    }

    InputGate::Hold busy;
    WaitCursor wait;
    Outcome saved;
    // An error that escapes ends the command before the status changes, in the error box.
    const bool ran = lastResort([&] {
        // The spreadsheet program may work for seconds in one call: the save runs on a worker
        // thread, so that the window keeps painting and the progress window moving, while the
        // input gate stays closed. Its progress is handed to the progress window here.
        RelayedProgress relayed(Converter->progress());
        Converter->StoreNumbers(ui->StoreNumbers->isChecked());
        progress_->setSubject(path);
        runWork([&] {
            saved = sheets.empty() ? Converter->SaveTable(table, native, &relayed)
                                   : Converter->SaveSheets(sheets, native, &relayed);
        });
        relayed.rethrowTargetError();
    });
    if (!ran) return;
    tell(saved);
    // The server failing in a call ends the command as an escaped error would.
    if (!saved && saved.failure().kind == FailureKind::ServerFault) return;
    // A cancelled save has written nothing, and the user knows why.
    const bool cancelled = !saved && saved.failure().kind == FailureKind::Cancelled;
    ShowStatus(true, saved.ok());
    if (cancelled) panels_[0]->setText(kSaveCancelled);
    if (saved && Converter->lastSavedForm() == SavedForm::Text) showSavedAs(kSavedAsText, path);
    if (saved && Converter->lastSavedForm() == SavedForm::Csv) showSavedAs(kSavedAsCsv, path);
}

void TfmMain::showSavedAs(const QString& format, const QString& path) {
    // The file's name, shortened in the middle to fit the panel; the tip has the whole path.
    QLabel& panel = *panels_[0];
    const QString prefix = format.arg(QString());
    const QFontMetrics metrics(panel.font());
    const int room = panel.contentsRect().width() - 2 * panel.indent() -
                     metrics.horizontalAdvance(prefix) - metrics.averageCharWidth();
    const QString name =
        metrics.elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, std::max(room, 0));
    panel.setText(format.arg(name));
    panel.setToolTip(QDir::toNativeSeparators(path));
}

void TfmMain::FileExitClick() {
    close();
}

void TfmMain::showOutcome(const QString& text) {
    QLabel& panel = *panels_[0];
    panel.setToolTip(QString());
    panel.setFixedWidth(kPanel0Width);
    panel.setText(panel.fontMetrics().elidedText(text, Qt::ElideMiddle,
                                                 kPanel0Width - panelWidthFor(panel, QString())));
    if (panel.text() != text) panel.setToolTip(text);
}

void TfmMain::SortByColumn(int column, bool descending) {
    ResultTable& table = Lvmain->table();
    if (working_ || column < 0 || column >= table.columnCount()) return;
    // As a load runs: the input gate closed, the work on the worker thread. The table is only
    // read there, as the list reads it to paint; the order is put in place here.
    InputGate::Hold busy;
    WaitCursor wait;
    RowOrder order;
    Status sorted;
    const bool ran = lastResort([&] {
        RelayedProgress relayed(Converter->progress());
        progress_->setSubject(titledFile_);
        runWork([&] { sorted = Converter->SortOrder(table, column, descending, order, &relayed); });
        relayed.rethrowTargetError();
        if (sorted) Lvmain->showSorted(order.rows, column, descending);
    });
    if (!ran) return;
    if (!sorted) {
        if (sorted.failure().kind == FailureKind::Cancelled)
            showOutcome(kSortCancelled);
        else
            tell(sorted.failure());
        return;
    }
    const QString name = decodeText(table.columnCaption(column), table.encoding());
    showOutcome((order.keys == SortKeys::Numbers ? kSortedAsNumbers : kSortedAsText)
                    .arg(name, descending ? kDescending : kAscending));
}

void TfmMain::FindClick() {
    find_->showForInput();
}

void TfmMain::FindNextClick() {
    const TextQuery query = find_->query();
    if (query.text.empty()) {
        FindClick();
        return;
    }
    if (working_) return;
    const ResultTable& table = Lvmain->table();
    const std::optional<std::size_t> current = Lvmain->currentRow();
    const std::size_t start = current ? *current + 1 : 0;
    InputGate::Hold busy;
    WaitCursor wait;
    std::optional<FoundRow> found;
    Status searched;
    const bool ran = lastResort([&] {
        RelayedProgress relayed(Converter->progress());
        progress_->setSubject(titledFile_);
        runWork([&] { searched = Converter->FindText(table, query, start, found, &relayed); });
        relayed.rethrowTargetError();
    });
    if (!ran) return;
    if (!searched) {
        if (searched.failure().kind == FailureKind::Cancelled)
            showOutcome(kFindCancelled);
        else
            tell(searched.failure());
        return;
    }
    if (!found) {
        showOutcome(kNotFound.arg(QString::fromStdString(query.text)));
        return;
    }
    Lvmain->showRow(found->row);
    const QString row = QString::number(static_cast<qulonglong>(found->row + 1));
    showOutcome((found->wrapped ? kFoundFromTop : kFound).arg(row));
}

void TfmMain::SHelpClick() {
    HelpForm->exec();
}

void TfmMain::About1Click() {
    showMessage(QStringLiteral("About"), aboutText(), MessageIcon::Information);
}

}  // namespace nendaro
