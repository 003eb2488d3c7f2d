#include "app/ReadingHint.h"

#include <QFileInfo>
#include <vector>

namespace nendaro {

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
