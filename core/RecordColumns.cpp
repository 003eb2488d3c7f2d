// The names of the record reading's columns: each path's shortest run of last steps that no
// other path ends in.

#include "core/RecordColumns.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nendaro::records {

namespace {

// The last n steps of a path, joined by '/'.
std::string lastSteps(const std::vector<std::string>& path, std::size_t n) {
    std::string run;
    for (std::size_t i = path.size() - n; i < path.size(); ++i) {
        if (!run.empty()) run += '/';
        run += path[i];
    }
    return run;
}

std::string_view bare(std::string_view step) {
    return !step.empty() && step.front() == '@' ? step.substr(1) : step;
}

}  // namespace

std::vector<std::string> shortestUniqueNames(const std::vector<std::vector<std::string>>& paths) {
    // How many paths end in each run of steps, and in each name.
    std::unordered_map<std::string, std::size_t> ending;
    std::unordered_map<std::string_view, std::size_t> lastNames;
    for (const std::vector<std::string>& path : paths) {
        if (path.empty()) continue;
        for (std::size_t n = 1; n <= path.size(); ++n) ++ending[lastSteps(path, n)];
        ++lastNames[bare(path.back())];
    }
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::vector<std::string>& path : paths) {
        if (path.empty()) {
            names.emplace_back();
            continue;
        }
        std::size_t n = 1;
        while (n < path.size() && ending[lastSteps(path, n)] > 1) ++n;
        if (n == 1 && lastNames[bare(path.back())] == 1)
            names.emplace_back(bare(path.back()));
        else
            names.push_back(lastSteps(path, n));
    }
    // Equal paths: the later ones numbered.
    std::unordered_set<std::string> taken;
    for (std::string& name : names) {
        if (taken.insert(name).second) continue;
        for (int k = 2;; ++k) {
            std::string numbered = name + " (" + std::to_string(k) + ")";
            if (taken.insert(numbered).second) {
                name = std::move(numbered);
                break;
            }
        }
    }
    return names;
}

}  // namespace nendaro::records
