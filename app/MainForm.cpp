#include "MainForm.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QWindow>
#include <algorithm>

#include "Help.h"
#include "InputGate.h"
#include "ResultView.h"
#include "UserDialogs.h"
#include "showsave.h"
#include "ui_MainForm.h"

namespace nendaro {

const QString TfmMain::kReady = QStringLiteral("Ready");
const QString TfmMain::kOpened = QStringLiteral("Open a XML File successfully.");
const QString TfmMain::kOpenFailed = QStringLiteral("Failed to open the XML File.");
const QString TfmMain::kSaved = QStringLiteral("Create a Excel File successfully.");
const QString TfmMain::kSaveFailed = QStringLiteral("Failed to create the Excel File.");

namespace {

// Outer size of the main window, frame included.
constexpr int kOuterWidth = 696;
constexpr int kOuterHeight = 480;
constexpr int kPanel0Width = 250;
constexpr int kPanel1Width = 50;
constexpr int kStatusBarHeight = 19;

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromLocal(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString aboutText() {
    return QStringLiteral(
        "Nendaro v1.0\n"
        "\n"
        "The Nendaro project\n"
        "\n"
        "E-mail:     the Nendaro project\n"
        "Homepage: the Nendaro project\n"
        "\n"
        "\n"
        "    Thank you for using Nendaro!");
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

// The converter's messages go to the window's message boxes.
class TfmMain::Messages final : public MessageSink {
public:
    explicit Messages(TfmMain& window) : window_(window) {}
    void showMessage(std::string_view caption, std::string_view text, MessageIcon icon) override {
        window_.showMessage(fromLocal(caption), fromLocal(text), icon);
    }

private:
    TfmMain& window_;
};

TfmMain::TfmMain(UserDialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::fmMain), messages_(std::make_unique<Messages>(*this)) {
    if (!dialogs) {
        ownDialogs_ = std::make_unique<QtUserDialogs>();
        dialogs = ownDialogs_.get();
    }
    dialogs_ = dialogs;
    ui->setupUi(this);
    Lvmain = ui->Lvmain;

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

    // dlgOpen and dlgSave, with the platform's default options; saving over an existing
    // file asks nothing.
    dlgOpen = new QFileDialog(this);
    dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen->setFileMode(QFileDialog::ExistingFile);
    dlgOpen->setNameFilter(QStringLiteral("XML File(*.xml)"));
    dlgOpen->selectFile(QStringLiteral("*.xml"));

    dlgSave = new QFileDialog(this);
    dlgSave->setObjectName(QStringLiteral("dlgSave"));
    dlgSave->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave->setFileMode(QFileDialog::AnyFile);
    dlgSave->setDefaultSuffix(QStringLiteral("xls"));
    dlgSave->setNameFilters(
        {QStringLiteral("Microsoft Excel File(*.xls)"), QStringLiteral("Excel Workbook(*.xlsx)")});
    dlgSave->setOption(QFileDialog::DontConfirmOverwrite, true);
    dlgSave->selectFile(QStringLiteral("*.xls"));
    // A name typed without a suffix gets the one of the filter chosen; a typed suffix stays,
    // and it is the suffix that decides the format.
    connect(dlgSave, &QFileDialog::filterSelected, dlgSave, [this](const QString& filter) {
        dlgSave->setDefaultSuffix(filter.endsWith(QStringLiteral("(*.xlsx)"))
                                      ? QStringLiteral("xlsx")
                                      : QStringLiteral("xls"));
    });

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
    Converter = std::make_unique<OSTREL>(std::move(progress), *messages_);
    HelpForm = new Tfm_Help();  // no owner: freed in FormDestroy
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
    resize(kOuterWidth, kOuterHeight);
    centreOnScreen(*this, QGuiApplication::primaryScreen(), QSize(kOuterWidth, kOuterHeight));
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
    return panel >= 0 && panel < 2 ? panels_[panel]->text() : QString();
}

void TfmMain::showMessage(const QString& caption, const QString& text, MessageIcon icon) {
    InputGate::Pause answerable;  // a box in mid-operation must take the user's answer
    dialogs_->showMessage(this, caption, text, icon);
}

void TfmMain::ShowStatus(bool saved, bool succeeded) {
    if (saved)
        panels_[0]->setText(succeeded ? kSaved : kSaveFailed);
    else
        panels_[0]->setText(succeeded ? kOpened : kOpenFailed);
    const ResultTable& table = Lvmain->table();
    const QString c = QString::number(table.columnCount());
    const QString r = QString::number(static_cast<qulonglong>(table.rowCount()));
    panels_[1]->setText(
        c + (c == QLatin1String("1") ? QStringLiteral(" Row,1 + ") : QStringLiteral(" Rows,1 + ")) +
        r + QStringLiteral(" Lines."));
}

void TfmMain::FileOpenClick() {
    const QString chosen = dialogs_->runFileDialog(*dlgOpen);
    if (chosen.isEmpty()) return;
    FileName = chosen;
    LoadAndShow();
}

void TfmMain::RefreshClick() {
    if (FileName.isEmpty()) return;
    LoadAndShow();
}

void TfmMain::LoadAndShow() {
    // No input reaches the program until the command has ended; what arrives meanwhile is
    // dropped then.
    InputGate::Hold busy;
    WaitCursor wait;
    const bool opened = Converter->LoadFile(Lvmain->table(), nativePath(FileName));
    if (ui->SetWidh->isChecked()) Converter->AutoFitColumns(Lvmain->table());
    ShowStatus(false, opened);
}

void TfmMain::AutoWidthClick() {
    // The item is checkable: choosing it has already inverted its check mark. Nothing else
    // happens; the setting takes effect at the next Open or Refresh.
}

void TfmMain::FileExcelClick() {
    ResultTable& table = Lvmain->table();
    if (table.columnCount() == 0) {
        showMessage(QStringLiteral("Message"), QStringLiteral("Please Open a XML file first."),
                    MessageIcon::Information);
        return;
    }
    const QString path = dialogs_->runFileDialog(*dlgSave);
    if (path.isEmpty()) return;

    InputGate::Hold busy;
    WaitCursor wait;
    std::string reason;
    const std::string native = nativePath(path);
    // An automation error escaping here ends the command before the status changes; the
    // application's error box shows it.
    const bool saved = Converter->SaveTable(table, native, reason);
    if (!saved)
        showMessage(QStringLiteral("Warning"), fromLocal(saveFailedMessage(native, reason)),
                    MessageIcon::Warning);
    ShowStatus(true, saved);
}

void TfmMain::FileExitClick() {
    close();
}

void TfmMain::SHelpClick() {
    HelpForm->exec();
}

void TfmMain::About1Click() {
    showMessage(QStringLiteral("About"), aboutText(), MessageIcon::Information);
}

}  // namespace nendaro
