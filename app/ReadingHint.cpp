#include "app/ReadingHint.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <string_view>
#include <vector>

#include "app/ResultTableModel.h"

namespace nendaro {

namespace {

// Whether the file begins with "<?xml", after a byte-order mark; the NULs of UTF-16 and
// UTF-32 are passed over, so that those files are seen too. Only a regular file is looked at
// again: a pipe's bytes went to the load, and opening it anew would wait for a writer.
bool startsWithDeclaration(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray head = file.read(64);
    if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    head.removeIf([](char c) { return c == '\0' || c == '\xFE' || c == '\xFF'; });
    return head.startsWith("<?xml");
}

// Whether a column caption is a tag the XML reading would never make a column of.
bool isMarkupName(std::string_view caption) {
    if (caption.empty()) return false;
    return caption.front() == '/' || caption.front() == '!' || caption.front() == '?' ||
           caption.back() == '/';
}

bool isBlank(std::string_view value) {
    return value.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

QString tagReadingMangled(const ResultTable& table, const QString& path) {
    if (startsWithDeclaration(path))
        return QStringLiteral("The file starts with an XML declaration: it is standard XML.");
    const int columns = table.columnCount();
    for (int c = 0; c < columns; ++c) {
        const std::string& caption = table.columnCaption(c);
        if (isMarkupName(caption))
            return QStringLiteral("The column \"%1\" is named after markup, not an element.")
                .arg(decodeText(caption, table.encoding()));
    }
    if (columns == 0) return {};
    // A column is blank while no row looked at holds more than spaces in it.
    std::vector<bool> filled(static_cast<std::size_t>(columns), false);
    int filledCount = 0;
    const std::size_t rows = std::min(table.rowCount(), kHintRowsLooked);
    for (std::size_t r = 0; r < rows && filledCount * 2 < columns; ++r) {
        int c = 0;
        table.forEachCell(r, [&](std::string_view value) {
            if (!filled[c] && !isBlank(value)) {
                filled[c] = true;
                ++filledCount;
            }
            ++c;
        });
    }
    if ((columns - filledCount) * 2 > columns)
        return QStringLiteral("Most columns hold nothing but blanks.");
    return {};
}

QString nestedRecords(const std::vector<RecordKind>& kinds) {
    // The guess first, then the first other kind met.
    std::vector<const RecordKind*> repeating;
    for (const RecordKind& kind : kinds) {
        if (kind.count < 2) continue;
        if (kind.guessed)
            repeating.insert(repeating.begin(), &kind);
        else
            repeating.push_back(&kind);
    }
    if (repeating.size() < 2) return {};
    const auto path = [](const RecordKind* kind) { return QString::fromStdString(kind->path); };
    return QStringLiteral(
               "Elements repeat at %1 places, %2 and %3 among them: Edit > Read Records makes "
               "a row of each element of the one chosen, with the values around it.")
        .arg(repeating.size())
        .arg(path(repeating[0]), path(repeating[1]));
}

bool surveyedForHint(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.size() <= kHintSurveyBytes;
}

}  // namespace nendaro
