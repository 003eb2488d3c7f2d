#pragma once
// The names of the record reading's columns, from their paths.

#include <string>
#include <vector>

namespace nendaro::records {

// A name for each path (its steps, outermost first; an attribute's step is "@name"): the
// shortest run of its last steps, joined by '/', that is the last steps of no other path,
// else the whole path. An attribute's '@' is left off where no other path's last step has
// the same name. Names that are still the same (equal paths) are told apart by " (2)",
// " (3)"...
std::vector<std::string> shortestUniqueNames(const std::vector<std::vector<std::string>>& paths);

}  // namespace nendaro::records
