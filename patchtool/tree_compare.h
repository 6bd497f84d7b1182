// Two version folders of a game compared by content: which files of the new
// one are new or differ, which are unchanged, which of the old one are gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patchtool/hash_list_file.h"

namespace tool {

class Progress;

enum FileChange { FILE_UNCHANGED, FILE_CHANGED, FILE_ADDED };

struct TreeFile {
    std::string recordName;     // code page 932, "\" separators, relative to the folder
    std::string newPath;        // UTF-8
    std::string oldPath;        // UTF-8; empty when the old folder has no such file
    std::string oldRecordName;  // the old file's name, whose letter case may differ
    uint64_t size = 0;
    FileChange change = FILE_ADDED;
    uint8_t checksum[8] = {};   // of the new file
};

struct TreeDiff {
    std::vector<TreeFile> files;         // every file of the new folder, in listGameFolder order
    std::vector<FolderFile> removed;     // files of the old folder the new one lacks
};

// Lists the folders as hvl make does (their own KVX.hvl and uninst.lst
// left out, and the paths in skip), matches names ignoring letter case as
// Windows does, and reads every file of the new folder once: its checksum,
// and, where an old folder has a file of the same name and size, a byte
// comparison with it read alongside. Files of an old folder that are the
// same file as the new one's (hard links) are equal without reading them.
// (*diffs)[v] is the new folder against oldFolders[v]; the files of every
// diff are the new folder's in the same order. Every problem (names that
// cannot be records, unreadable files, "interrupted") goes to *problems;
// 1 when there was none.
int compareTrees(const std::vector<std::string>& oldFolders, const std::string& newFolder,
                 const std::vector<std::string>& skip, std::vector<TreeDiff>* diffs, std::vector<std::string>* problems);

// The same for one old folder.
int compareTrees(const std::string& oldFolder, const std::string& newFolder, const std::vector<std::string>& skip,
                 TreeDiff* diff, std::vector<std::string>* problems);

} // namespace tool
