#include "Application.h"

#include <QFont>
#include <QFontDatabase>
#include <exception>

#include "InputGate.h"
#include "NendaroVersion.h"
#include "Settings.h"
#include "UserDialogs.h"

namespace nendaro {

namespace {

const char* const kFormFace = "MS Sans Serif";

}  // namespace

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
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("An unexpected error occurred"));
    }
    return false;
}

}  // namespace nendaro
