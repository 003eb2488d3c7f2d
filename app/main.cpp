// Nendaro: the program's entry. Starts the application with its title, shows the main window
// and runs the message loop until the window closes.
//
//   nendaro [FILE]     FILE is opened at start, as File > Open would open it

#include <QCommandLineParser>
#include <QTimer>
#include <exception>
#include <string_view>

#include "app/Application.h"
#include "app/MainForm.h"
#include "generated/NendaroVersion.h"
#include "platform/files/ReplacingFile.h"
#include "platform/servers/DefaultServers.h"

namespace {

// Reads the command line; --help and --version are answered here and end the program.
QStringList filesToOpen(QCoreApplication& app) {
    QCommandLineParser arguments;
    arguments.setApplicationDescription(
        QStringLiteral("Turns simply structured XML files into spreadsheets."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(QStringLiteral("file"), QStringLiteral("An XML file to open."),
                                    QStringLiteral("[FILE]"));
    arguments.process(app);
    return arguments.positionalArguments();
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version need no display: they are answered before the windows start.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" ||
            arg == "-v") {
            QCoreApplication core(argc, argv);
            core.setApplicationName(QStringLiteral("Nendaro"));
            core.setApplicationVersion(QStringLiteral(NENDARO_VERSION));
            filesToOpen(core);
        }
    }

    // The automation servers (the spreadsheet route of File > Save As), before anything
    // creates automation objects.
    nendaro::registerDefaultServers();
    // A save cut short by SIGTERM or SIGINT removes its partial file.
    nendaro::ReplacingFile::removeTemporariesOnSignals();
    nendaro::NendaroApplication app(argc, argv);
    const QStringList files = filesToOpen(app);

    try {
        nendaro::TfmMain fmMain;
        fmMain.show();
        // Opened once the loop runs, so that the window is on screen behind the progress
        // window and any message.
        if (!files.isEmpty())
            QTimer::singleShot(0, &fmMain,
                               [&fmMain, file = files.front()] { fmMain.OpenFile(file); });
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
