// What to pack to turn one version folder into the next: the changed and
// added files, under the names that let the updater verify them, with the
// reasons to refuse and the things worth a warning. Decided from the
// comparison of the two folders and the hash value list of the new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patchtool/pack_plan.h"
#include "patchtool/tree_compare.h"

namespace tool {

// An updater carries at most kMaxEntries entries, the list being one.
const size_t kMaxPackedFiles = kMaxEntries - 1;

// What the players of one old version receive.
struct VersionPlan {
    std::string folder;
    std::vector<size_t> receives;     // items new or different for them
    std::vector<size_t> alreadyHas;   // items packed for others, the same in this version
    std::vector<std::string> removed; // record names of their files that the new version lacks
    size_t changed = 0, added = 0, unchanged = 0;
};

struct FolderPlan {
    // The items to pack: the list first (KVX.hvl), then every file that is
    // new or differs in any old version, once, in the order of the new
    // folder's listing.
    std::vector<PackItem> items;
    std::vector<const TreeFile*> files;   // per item; null for the list
    std::vector<size_t> fileIndex;        // per item: its index in each diff's files (0 for the list)
    std::vector<int> records;             // per item: the record that verifies it, -1 for none
    std::vector<bool> isNew;              // per item: no old version has the file
    std::vector<VersionPlan> versions;    // per old version
    std::vector<Finding> refusals;        // each names its file (and the version)
    std::vector<Finding> warnings;        // refusals under --strict
    std::vector<Finding> notes;
    // Over every version: packed files that some old version has (changed)
    // or none has (added), and files packed for nobody (unchanged).
    size_t changed = 0, added = 0, unchanged = 0;
};

// Where the records of the new folder's own KVX.hvl disagree with its
// files: a record of a file the folder lacks, a name whose letter case
// differs from the file's, another checksum, a name listed twice, a record
// that is no usable name. Each names the file.
std::vector<Finding> listDifferences(const std::vector<HashValueRecord>& records, const TreeDiff& diff,
                                     const std::string& listPath);

// The plan for diffs[v] (the new folder against oldFolders[v]) with records
// as the list carried (listPath names it in messages, listSize is its size
// in bytes; listMade when it was made from the new folder). The old folders
// are asked whether the folders of new files exist there.
FolderPlan planFolderPack(const std::vector<TreeDiff>& diffs, const std::vector<HashValueRecord>& records,
                          const std::string& listPath, uint64_t listSize, bool listMade,
                          const std::vector<std::string>& oldFolders);

} // namespace tool
