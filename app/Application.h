#pragma once
// The application object: title, fonts, and the standard error box (the application's title as
// caption, the message, the error icon) in which the window shows what ends a command. An
// exception that still escapes an event handler is logged here as a last resort and the
// program keeps running. While an operation runs, user input is dropped here before Qt sees it
// (see InputGate).

#include <QApplication>
#include <QString>
#include <memory>

namespace nendaro {

class UserDialogs;

class NendaroApplication final : public QApplication {
    Q_OBJECT

public:
    // The application's title, the caption of its error box.
    static const QString& Title();
    // The name of the program's desktop entry (org.nendaro.nendaro.desktop, less the suffix).
    static const QString& DesktopFileName();

    NendaroApplication(int& argc, char** argv);
    ~NendaroApplication() override;

    // Shows the standard error box for message: an error that ended a command.
    void ShowException(const QString& message);
    // Where the error box is shown (the real boxes unless a test puts in its own; not owned).
    void setDialogs(UserDialogs* dialogs) noexcept;
    // The running application object, or nullptr.
    static NendaroApplication* instance() noexcept;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::unique_ptr<UserDialogs> ownDialogs_;
    UserDialogs* dialogs_ = nullptr;
};

// Makes "MS Sans Serif", the face the windows are declared with, resolve to a metric-compatible
// installed sans (Liberation Sans, else DejaVu Sans) where it is missing.
void installFontSubstitutes();

}  // namespace nendaro
