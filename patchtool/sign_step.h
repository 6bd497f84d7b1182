// Signing as a step of pack: the maker's own signing command run on the
// packed updater, and the signed result held against what was packed with
// the updater's own reader before it takes the packed file's place.
#pragma once

#include <string>

#include "patchtool/updater_report.h"

namespace tool {

// Runs command with {in} replaced by path and {out} by a temporary name
// beside it, checks the file the command wrote (the same entries at the
// same places with the same data as packed, and a certificate table after
// the payload) and renames it over path. *report is the packed file's on
// entry. Empty on success, with *report the signed file's; otherwise what
// went wrong, path left as packed and no temporary file behind.
std::string signPackedUpdater(const std::string& path, const std::string& command, UpdaterReport* report);

} // namespace tool
