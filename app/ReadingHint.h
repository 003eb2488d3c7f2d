#pragma once
// What the window's reading panel says of a file whose tag or XML reading lost values: whether
// it nests its records, which Edit > Read Records would read.

#include <QString>
#include <vector>

#include "core/RecordSurvey.h"

namespace nendaro {

// Why the file whose survey found kinds would read better as records, in a sentence for the
// user; empty when nothing points to it. It does when two or more kinds of elements repeat:
// records with records or repeated fields inside them, or lists side by side, which the tag
// and XML readings split across rows or mix in the same columns. A file of one list has its
// records as rows already.
QString nestedRecords(const std::vector<RecordKind>& kinds);

// The largest file the window surveys for that after a tag or XML reading: the survey is a
// second parse of the file.
constexpr qint64 kHintSurveyBytes = qint64{4} << 20;
// Whether the file at path is surveyed for the hint: a regular file (a pipe's bytes went to
// the load) of at most kHintSurveyBytes.
bool surveyedForHint(const QString& path);

}  // namespace nendaro
