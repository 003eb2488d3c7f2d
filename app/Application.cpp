#include "app/Application.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QtGlobal>
#include <exception>

#include "app/InputGate.h"
#include "app/Settings.h"
#include "app/UserDialogs.h"
#include "generated/NendaroVersion.h"

// The icon is compiled into the library; a static library's resources are linked in by name.
static void linkIconResource() {
    Q_INIT_RESOURCE(icon);
}

namespace nendaro {

namespace {

const char* const kFormFace = "MS Sans Serif";

// The program's own icon, drawn from its SVG at the sizes docks and title bars ask for (no
// image plugin is needed for it).
QIcon programIcon() {
    linkIconResource();
    QSvgRenderer svg(QStringLiteral(":/icons/org.nendaro.nendaro.svg"));
    QIcon icon;
    if (!svg.isValid()) return icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

const QString& NendaroApplication::DesktopFileName() {
    static const QString name = QStringLiteral("org.nendaro.nendaro");
    return name;
}

void installFontSubstitutes() {
    const QString face = QString::fromLatin1(kFormFace);
    if (QFontDatabase::families().contains(face, Qt::CaseInsensitive)) return;
    QStringList substitutes;
    for (const char* candidate : {"Liberation Sans", "DejaVu Sans"}) {
        if (QFontDatabase::families().contains(QString::fromLatin1(candidate)))
            substitutes << QString::fromLatin1(candidate);
    }
    if (!substitutes.isEmpty()) QFont::insertSubstitutions(face, substitutes);
}

const QString& NendaroApplication::Title() {
    static const QString title = QStringLiteral("Nendaro v" NENDARO_VERSION);
    return title;
}

NendaroApplication::NendaroApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      ownDialogs_(std::make_unique<QtUserDialogs>()),
      dialogs_(ownDialogs_.get()) {
    // The title is kept apart from applicationDisplayName, which the window system adapters
    // would append to every window's caption.
    setApplicationName(QStringLiteral("Nendaro"));
    setApplicationVersion(QStringLiteral(NENDARO_VERSION));
    // The windows belong to the menu entry: its name for the window system (the Wayland
    // application id; on X11 the entry's StartupWMClass matches the class, "Nendaro"), and
    // its icon for every window.
    setDesktopFileName(DesktopFileName());
    setWindowIcon(programIcon());
    installFontSubstitutes();
    keepQtStateInSettingsFolder();
    // Menus, boxes and dialogs in the windows' face, at 9 points (12 pixels at 96 dpi).
    setFont(QFont(QString::fromLatin1(kFormFace), 9));
}

NendaroApplication::~NendaroApplication() = default;

NendaroApplication* NendaroApplication::instance() noexcept {
    return qobject_cast<NendaroApplication*>(QCoreApplication::instance());
}

void NendaroApplication::setDialogs(UserDialogs* dialogs) noexcept {
    dialogs_ = dialogs ? dialogs : ownDialogs_.get();
}

void NendaroApplication::ShowException(const QString& message) {
    // As the platform's standard display does: a message that does not end in a full stop
    // gets one.
    QString text = message;
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) text += QLatin1Char('.');
    InputGate::Pause answerable;  // the box must be answerable even in mid-operation
    dialogs_->showMessage(activeWindow(), Title(), text, MessageIcon::Error);
}

bool NendaroApplication::notify(QObject* receiver, QEvent* event) {
    if (InputGate::drops(receiver, event)) return true;
    // The commands catch what they call and show it themselves; Qt does not support exceptions
    // leaving an event handler, so one that still does is only logged, as a last resort.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        qCritical("Nendaro: an exception left an event handler: %s", e.what());
    } catch (...) {
        qCritical("Nendaro: an exception left an event handler");
    }
    return false;
}

}  // namespace nendaro
