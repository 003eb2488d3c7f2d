#include "app/showsave.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <climits>

#include "app/WindowPlacement.h"
#include "ui_showsave.h"

namespace nendaro {

Tfm_showsave::Tfm_showsave(QWidget* parent) : QDialog(parent), ui(new Ui::fm_showsave) {
    ui->setupUi(this);
    // Dialog border: a title and a close box, no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setModal(false);
    ui->Progress->installEventFilter(this);
    connect(ui->CancelButton, &QPushButton::clicked, this, &Tfm_showsave::cancel);
}

Tfm_showsave::~Tfm_showsave() = default;

void Tfm_showsave::start(std::int64_t maximum) {
    if (!running_) {
        // A new operation; when the Excel route hands over to the text writer, start() comes
        // again without a finish() and the window is simply taken over.
        running_ = true;
        clock_.start();
        lastRefreshMs_ = -kRepaintIntervalMs;
        paints_ = 0;
        rows_ = 0;
        rowsKnown_ = false;
        ui->CancelButton->setEnabled(true);
    }
    maximum_ = maximum > 0 ? maximum : 0;
    position_ = 0;
    // The bar counts in int; longer operations (byte offsets of large files) are scaled.
    barMaximum_ = maximum_ == 0 ? 1 : maximum_ <= INT_MAX ? static_cast<int>(maximum_) : 1 << 20;
    ui->Progress->setRange(0, barMaximum_);
    ui->Progress->setValue(0);
    if (showDelayMs_ <= 0 && !isVisible()) appear();
}

void Tfm_showsave::advance(std::int64_t steps) {
    if (!running_) return;
    position_ += steps;
    const qint64 now = clock_.elapsed();
    if (now - lastRefreshMs_ < kRepaintIntervalMs) return;
    if (isVisible()) {
        refresh();
    } else if (now >= showDelayMs_) {
        appear();
    }
}

void Tfm_showsave::rowsRead(std::uint64_t rows) {
    rows_ = rows;
    rowsKnown_ = true;
}

void Tfm_showsave::setSubject(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    subject_ = slash < 0 ? path : path.mid(slash + 1);
    // A name with line breaks would break the label's one line.
    for (QChar& c : subject_)
        if (c.category() == QChar::Other_Control) c = QChar(0xFFFD);
}

QString Tfm_showsave::subjectText() const {
    return ui->Subject->text();
}

void Tfm_showsave::showSubject() {
    lastSubjectMs_ = clock_.elapsed();
    QString rows;
    if (rowsKnown_)
        rows = rows_ == 1 ? QStringLiteral("1 row")
                          : QStringLiteral("%1 rows").arg(static_cast<qulonglong>(rows_));
    // The count stays whole; a long name is shortened in the middle to the room left.
    const QString gap = subject_.isEmpty() || rows.isEmpty() ? QString() : QStringLiteral(": ");
    const QFontMetrics metrics(ui->Subject->font());
    const int room = ui->Subject->contentsRect().width() - metrics.horizontalAdvance(gap + rows);
    const QString name = metrics.elidedText(subject_, Qt::ElideMiddle, std::max(room, 0));
    const QString text = name + gap + rows;
    if (ui->Subject->text() != text) ui->Subject->setText(text);
    ui->Subject->setToolTip(subject_);
}

void Tfm_showsave::finish() {
    if (!running_) return;
    running_ = false;
    subject_.clear();  // each operation names its own file
    hide();
}

int Tfm_showsave::barValue() const noexcept {
    if (maximum_ == 0) return 0;
    const std::int64_t position = position_ < 0 ? 0 : position_ > maximum_ ? maximum_ : position_;
    if (barMaximum_ == maximum_) return static_cast<int>(position);
    return static_cast<int>(static_cast<__int128>(position) * barMaximum_ / maximum_);
}

void Tfm_showsave::appear() {
    // Centred on the screen of the window that started the operation, and kept above it.
    QWidget* owner = QApplication::activeWindow();
    if (owner == this) owner = nullptr;
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!parentWidget() && owner && owner->windowHandle()) {
        winId();  // creates the native window, so that it can be told whom it belongs to
        if (QWindow* window = windowHandle()) window->setTransientParent(owner->windowHandle());
    }
    centreOnScreen(*this, screen, size());
    ui->Progress->setValue(barValue());
    showSubject();
    show();
    raise();
    activateWindow();  // Escape reaches it
    ui->CancelButton->setFocus();

    // Let the window system map and expose the window before the work goes on; user input
    // stays queued meanwhile.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const QWindow* window = windowHandle();
        if ((window && window->isExposed()) || waited.elapsed() >= kExposeWaitMs) break;
        QThread::usleep(500);
    }
    refresh();
}

void Tfm_showsave::refresh() {
    lastRefreshMs_ = clock_.elapsed();
    const int value = barValue();
    // setValue() repaints the bar at once when the drawn bar changes.
    if (ui->Progress->value() != value) ui->Progress->setValue(value);
    if (lastRefreshMs_ - lastSubjectMs_ >= kSubjectIntervalMs) showSubject();
    // Expose and paint events, and the window system's bookkeeping; no user input.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tfm_showsave::cancel() {
    if (!running_ || !ui->CancelButton->isEnabled()) return;
    ui->CancelButton->setEnabled(false);  // taken: the operation ends within a moment
    emit canceled();
}

void Tfm_showsave::closeEvent(QCloseEvent* event) {
    // The window goes when the operation ends, not before; the close box asks it to end.
    if (running_) {
        event->ignore();
        cancel();
    } else {
        QDialog::closeEvent(event);
    }
}

void Tfm_showsave::keyPressEvent(QKeyEvent* event) {
    // Escape would reject (hide) a dialog; here it cancels the operation, which closes it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Tfm_showsave::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->Progress && event->type() == QEvent::Paint) ++paints_;
    return QDialog::eventFilter(watched, event);
}

}  // namespace nendaro
