// Nendaro: the program's entry. Starts the application with its title, shows the main window
// and runs the message loop until the window closes.

#include <exception>

#include "Application.h"
#include "DefaultServers.h"
#include "MainForm.h"

int main(int argc, char** argv) {
    // The automation servers (the spreadsheet route of File > Save As), before anything
    // creates automation objects.
    nendaro::registerDefaultServers();
    nendaro::NendaroApplication app(argc, argv);
    try {
        nendaro::TfmMain fmMain;
        fmMain.show();
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
