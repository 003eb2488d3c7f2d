#pragma once
// The Save As dialog dlgSave: one filter per format the window saves, the suffix of the chosen
// filter for a name typed without one or with the suffix of a format it does not write, a
// proposed name after the open XML file, the usual
// question before an existing file is replaced, and wildcards taken as a filter.

#include <QFileDialog>
#include <QString>
#include <functional>

namespace nendaro {

class SaveDialog final : public QFileDialog {
public:
    // The filters, first the default one.
    static const QString kXlsFilter;
    static const QString kXlsxFilter;
    static const QString kTextFilter;
    static const QString kCsvFilter;

    explicit SaveDialog(QWidget* parent);

    // The name proposed for saving the table read from xmlPath: its base name with the
    // chosen filter's suffix, in folder.
    QString proposedName(const QString& folder, const QString& xmlPath) const;
    // The folder a save is proposed in: the last one saved to (remembered, empty when none),
    // else the XML file's, else the home folder; the first of them that is a folder the user
    // may write (writable tells).
    static QString proposedFolder(const QString& remembered, const QString& xmlPath,
                                  const std::function<bool(const QString&)>& writable);
    // Whether the user may make files in the folder at path.
    static bool writableFolder(const QString& path);
    // The suffix a filter gives ("xls" for "Microsoft Excel File(*.xls)").
    static QString suffixOf(const QString& filter);
    // path with filter's suffix added when its own names a format of other programs that
    // Nendaro does not write ("report.pdf" becomes "report.pdf.xls"), else path itself: such a
    // name would otherwise get a workbook that the program it names cannot open.
    static QString completedName(const QString& path, const QString& filter);
    // Whether a file name holds a wildcard, which makes it a filter rather than a name.
    static bool isPattern(const QString& name);

    // A name with wildcards filters the list instead of being chosen; any other name is
    // taken, after the question if it replaces a file.
    void accept() override;

private:
    void followFilter(const QString& filter);
    void filterBy(const QString& pattern);
};

}  // namespace nendaro
