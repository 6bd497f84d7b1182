// Which files of a version folder are no part of the game: the ones the
// maker excludes (--exclude PATTERN), and the junk that file managers leave
// behind, which is worth a warning before it ships to every player.
#pragma once

#include <string>
#include <vector>

#include "payload/hash_value_list.h"

namespace tool {

// 1 when pattern matches the path (UTF-8, relative to the version folder,
// "/" or "\" between folders). "*" stands for any run of characters and "?"
// for one, neither crossing a separator; ASCII letters match in either case,
// as Windows compares names. A pattern without a separator matches any one
// part of the path, so that a folder's name excludes all below it; one
// with a separator matches the whole path from the folder's top.
int matchesPattern(const std::string& pattern, const std::string& path);

// The patterns every folder listing of this run leaves out (set once from
// the command line).
void setExcludePatterns(const std::vector<std::string>& patterns);
int isExcluded(const std::string& path);

// 1 when the path's file name is one a system leaves behind: Thumbs.db,
// desktop.ini, .DS_Store, in any letter case.
int isJunkName(const std::string& path);

// A warning for every junk file among names (code page 932 record names)
// that no record of listed names (the maker's own list; null when there is
// none) and no pattern excludes.
std::vector<std::string> junkWarnings(const std::vector<std::string>& names,
                                      const std::vector<HashValueRecord>* listed);

} // namespace tool
