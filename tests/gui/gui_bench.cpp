// gui_bench: opens a record file through the main window as File > Open does (Auto Width on),
// and prints the wall time until the table is painted, the fit's share, the time to scroll to
// the last row, and the memory the process holds before and after; then two sorts by a click
// on the second column's header and one on the first, a find through every row, and the text
// Ctrl+C copies of all rows.
//
// With --million instead of a file, it times the main window's list alone on the million rows
// the list view tests check (MillionRows.h): the fit of its three columns, and the scroll to
// the last row with its paint.
//
//   QT_QPA_PLATFORM=offscreen build/tests/gui/gui_bench FILE.xml
//   QT_QPA_PLATFORM=offscreen build/tests/gui/gui_bench --million

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "app/Application.h"
#include "app/FindDialog.h"
#include "app/MainForm.h"
#include "app/ResultView.h"
#include "app/UserDialogs.h"
#include "app/showsave.h"
#include "core/Kernel.h"
#include "tests/gui/MillionRows.h"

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

// The list alone: a million rows put in, all columns fitted, then the last row shown.
int benchMillionRows(nendaro::TfmMain& window) {
    nendaro::ResultView& list = *window.Lvmain;
    nendaro::test::fillMillionRows(list.table());
    QCoreApplication::processEvents();
    window.grab();

    QElapsedTimer clock;
    clock.start();
    nendaro::test::fitEveryColumn(list.table());
    const qint64 fitMs = clock.elapsed();

    QCoreApplication::processEvents();
    window.grab();
    clock.restart();
    list.scrollToBottom();
    list.setCurrentIndex(list.model()->index(nendaro::test::kMillionRows - 1, 0));
    QCoreApplication::processEvents();
    window.grab();
    const qint64 scrollMs = clock.elapsed();

    std::printf("rows %zu, columns %d (the list alone, no file)\n", list.table().rowCount(),
                list.table().columnCount());
    std::printf("fit of every column: %lld ms (of which measuring %lld ms)\n",
                static_cast<long long>(fitMs), static_cast<long long>(list.lastFitMilliseconds()));
    std::printf("scroll to last row and paint: %lld ms\n", static_cast<long long>(scrollMs));
    std::printf("widths: %d %d %d\n", list.columnWidth(0), list.columnWidth(1),
                list.columnWidth(2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: gui_bench FILE.xml | --million\n", argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    nendaro::NendaroApplication app(argc, argv);
    if (std::string(argv[1]) == "--million") {
        nendaro::TfmMain window;
        window.show();
        return benchMillionRows(window);
    }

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
        nendaro::OSTREL converter(std::make_unique<nendaro::SilentProgress>());
        nendaro::ResultTable table;
        QElapsedTimer clock;
        clock.start();
        (void)converter.LoadFile(table, argv[1]);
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

    // A click on the second column's header, then a second click, as the window runs them:
    // on the worker thread, the progress window painting, then the rows put in order; and a
    // find that looks through every row.
    nendaro::Tfm_showsave& progress = *window.progressWindow();
    // The peak from here on: the core's load above held a second table.
    std::ofstream("/proc/self/clear_refs") << "5";
    // What: a command the progress window shows (a sort, a find), or work on this thread.
    const auto timed = [&](const char* what, const std::function<void()>& work) {
        const bool command = std::string_view(what).starts_with("sort") ||
                             std::string_view(what).starts_with("find");
        QElapsedTimer clock;
        clock.start();
        work();
        QCoreApplication::processEvents();
        window.grab();
        const qint64 ms = clock.elapsed();
        const auto [rss, peak] = memoryMiB();
        std::printf("%s: %lld ms", what, static_cast<long long>(ms));
        if (command)
            std::printf(", the progress bar painted %d times; %s", progress.paintCount(),
                        qPrintable(window.statusText(0)));
        std::printf("; %.0f MiB resident, %.0f MiB peak\n", rss, peak);
    };
    timed("sort by the second column", [&] { window.SortByColumn(1, false); });
    timed("sort by it again, descending", [&] { window.SortByColumn(1, true); });
    timed("sort by the first column", [&] { window.SortByColumn(0, false); });
    window.findDialog()->findChild<QLineEdit*>("FindText")->setText(QStringLiteral("zz#zz"));
    timed("find a text in no row", [&] { window.FindNextClick(); });
    timed("Ctrl+A", [&] { window.Lvmain->selectAll(); });
    qsizetype copied = 0;
    timed("the text Ctrl+C copies of every row",
          [&] { copied = window.Lvmain->selectedRowsText().size(); });
    std::printf("copied %lld characters\n", static_cast<long long>(copied));
    return 0;
}
