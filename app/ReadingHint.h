#pragma once
// Whether a table the default reading (by tags) made looks like standard XML that the reading
// has mangled, so that the window can point to Edit > Read as XML; and whether a file read by
// tags or as XML nests its records, so that it can point to Edit > Read Records.

#include <QString>
#include <vector>

#include "core/RecordSurvey.h"
#include "core/ResultTable.h"

namespace nendaro {

// Why the tag reading of the file at path probably mangled it into table, in a sentence for
// the user; empty when nothing points to it. Signs: the file starts with an XML declaration
// ("<?xml"); a column is named after a closing tag, a comment, a declaration, a processing
// instruction or an empty-element tag; or most columns hold nothing but blanks (indentation
// read as values) in the rows looked at.
QString tagReadingMangled(const ResultTable& table, const QString& path);

// How many rows tagReadingMangled looks at, at most: enough to tell, and quick on any table.
constexpr std::size_t kHintRowsLooked = 20000;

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
