// gui_bench: opens a record file through the main window as File > Open does (Auto Width on),
// and prints the wall time until the table is painted, the fit's share, the time to scroll to
// the last row, and the memory the process holds before and after.
//
//   QT_QPA_PLATFORM=offscreen build/tests/gui/gui_bench FILE.xml

#include <QAction>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstdio>
#include <fstream>
#include <string>

#include "Application.h"
#include "Kernel.h"
#include "MainForm.h"
#include "ResultView.h"
#include "UserDialogs.h"

namespace {

// Resident and peak resident memory of this process, in MiB.
std::pair<double, double> memoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

class Answer final : public nendaro::UserDialogs {
public:
    explicit Answer(QString path) : path_(std::move(path)) {}
    QString runFileDialog(QFileDialog&) override { return path_; }
    void showMessage(QWidget*, const QString& caption, const QString& text,
                     nendaro::MessageIcon) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }

private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: gui_bench FILE.xml\n", argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    nendaro::NendaroApplication app(argc, argv);

    Answer dialogs(QString::fromLocal8Bit(argv[1]));
    nendaro::TfmMain window(&dialogs);
    window.show();
    QCoreApplication::processEvents();
    window.grab();
    const auto [rssBefore, peakBefore] = memoryMiB();

    QElapsedTimer clock;
    clock.start();
    window.findChild<QAction*>("FileOpen")->trigger();
    QCoreApplication::processEvents();
    window.grab();  // the table painted
    const qint64 shownMs = clock.elapsed();
    const auto [rssAfter, peakAfter] = memoryMiB();

    clock.restart();
    window.Lvmain->scrollToBottom();
    QCoreApplication::processEvents();
    window.grab();
    const qint64 scrollMs = clock.elapsed();

    // The core alone, as nendaro-convert loads (no window, no progress), for comparison.
    qint64 coreMs = 0;
    {
        struct Quiet final : nendaro::MessageSink {
            void showMessage(std::string_view, std::string_view, nendaro::MessageIcon) override {}
        } messages;
        nendaro::OSTREL converter(std::make_unique<nendaro::SilentProgress>(), messages);
        nendaro::ResultTable table;
        QElapsedTimer clock;
        clock.start();
        converter.LoadFile(table, argv[1]);
        converter.AutoFitColumns(table);
        coreMs = clock.elapsed();
    }

    std::printf("rows %zu, columns %d\n", window.Lvmain->table().rowCount(),
                window.Lvmain->table().columnCount());
    std::printf("open to table shown: %lld ms (of which column fit %lld ms)\n",
                static_cast<long long>(shownMs),
                static_cast<long long>(window.Lvmain->lastFitMilliseconds()));
    std::printf("core load alone (LoadFile + AutoFitColumns, no window): %lld ms\n",
                static_cast<long long>(coreMs));
    std::printf("scroll to last row and paint: %lld ms\n", static_cast<long long>(scrollMs));
    std::printf("memory before open: %.1f MiB resident\n", rssBefore);
    std::printf("memory after open: %.1f MiB resident, %.1f MiB peak\n", rssAfter, peakAfter);
    std::printf("status: %s | %s\n", qPrintable(window.statusText(0)),
                qPrintable(window.statusText(1)));
    return 0;
}
