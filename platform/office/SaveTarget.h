#pragma once
// The checks a spreadsheet program makes before it saves a workbook under a name.

#include <string>

namespace nendaro::office {

// Checks that path can be written as a new or replaced file, as a spreadsheet program's
// save does: its folder must exist (it is not created), the file, or the folder for a new
// one, must be writable, and the way to it may take no link the kernel would not follow
// (checkLinksFollowable). path is in the system's byte encoding, relative to the current
// directory unless absolute. Returns the absolute path; throws OfficeError otherwise.
std::string checkSaveTarget(const std::string& path);

}  // namespace nendaro::office
