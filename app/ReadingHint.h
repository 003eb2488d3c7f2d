#pragma once
// Whether a table the default reading (by tags) made looks like standard XML that the reading
// has mangled, so that the window can point to Edit > Read as XML.

#include <QString>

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

}  // namespace nendaro
