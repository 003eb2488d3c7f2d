// Nendaro: the program's entry. Starts the application with its title, shows the main window
// and runs the message loop until the window closes.
//
//   nendaro [FILE]     FILE is opened at start, as File > Open would open it

#include <QCommandLineParser>
#include <QTimer>
#include <exception>

#include "Application.h"
#include "DefaultServers.h"
#include "MainForm.h"

int main(int argc, char** argv) {
    // The automation servers (the spreadsheet route of File > Save As), before anything
    // creates automation objects.
    nendaro::registerDefaultServers();
    nendaro::NendaroApplication app(argc, argv);

    QCommandLineParser arguments;
    arguments.setApplicationDescription(
        QStringLiteral("Turns simply structured XML files into spreadsheets."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(QStringLiteral("file"), QStringLiteral("An XML file to open."),
                                    QStringLiteral("[FILE]"));
    arguments.process(app);
    const QStringList files = arguments.positionalArguments();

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
