/*
 * Compares a new game folder against one or more old ones by content, reading each new file once.
 * Both sides are listed first, each old folder is indexed by lowered record name, and every new
 * file is matched, checksummed and byte-compared with each same-size old match in one pass.
 * Matched old entries are erased, so those left over are the removals. The single-folder form
 * wraps the vector form.
 */
#include "patchtool/tree_compare.h"

#include <cstring>
#include <map>

#include "patchtool/progress.h"
#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"

namespace tool {

int compareTrees(const std::vector<std::string>& oldFolders, const std::string& newFolder,
                 const std::vector<std::string>& skip, std::vector<TreeDiff>* diffs, std::vector<std::string>* problems)
{
    diffs->assign(oldFolders.size(), TreeDiff());
    size_t before = problems->size();
    std::vector<std::vector<FolderFile>> oldFiles;
    for (const std::string& folder : oldFolders) {
        std::vector<std::string> oldProblems;
        oldFiles.push_back(listGameFolder(folder, skip, &oldProblems));
        for (const std::string& p : oldProblems)
            problems->push_back(folder + ": " + p);
    }
    std::vector<std::string> newProblems;
    std::vector<FolderFile> newFiles = listGameFolder(newFolder, skip, &newProblems);
    for (const std::string& p : newProblems)
        problems->push_back(newFolder + ": " + p);
    // A listing problem stops before any file is read, leaving one default TreeDiff per old
    // folder.
    if (problems->size() != before)
        return 0;

    // The map holds pointers into oldFiles, which must not change size after this. Where two old
    // names differ only in letter case, the later one listed takes the key.
    std::vector<std::map<std::string, const FolderFile*>> oldByName(oldFolders.size());
    for (size_t v = 0; v < oldFolders.size(); ++v)
        for (const FolderFile& f : oldFiles[v])
            oldByName[v][lowered(f.recordName)] = &f;
    // The new files' byte total drives the progress, as each new file is read once whatever the
    // old folders hold.
    uint64_t total = 0;
    for (const FolderFile& f : newFiles)
        total += f.size;

    Progress progress("comparing", total);
    for (const FolderFile& f : newFiles) {
        const std::string key = lowered(f.recordName);
        std::vector<TreeFile> versions(oldFolders.size());
        std::vector<std::string> compareWith(oldFolders.size());
        std::vector<bool> linked(oldFolders.size(), false);
        for (size_t v = 0; v < oldFolders.size(); ++v) {
            TreeFile& file = versions[v];
            file.recordName = f.recordName;
            file.newPath = f.path;
            file.size = f.size;
            auto old = oldByName[v].find(key);
            // With no match, oldPath stays empty and change stays FILE_ADDED.
            if (old == oldByName[v].end())
                continue;
            file.oldPath = old->second->path;
            file.oldRecordName = old->second->recordName;
            file.change = FILE_CHANGED;
            if (old->second->size == f.size) {
                // A hard link is equal without reading. compareWith stays empty, so
                // checksumAndCompareAll reports false for it, and linked overrides that below.
                linked[v] = sameFile(file.oldPath, file.newPath);
                if (!linked[v])
                    compareWith[v] = file.oldPath;
            }
            // Erasing marks the old file as matched.
            oldByName[v].erase(old);
        }
        progress.setItem(showName(f.recordName));
        uint8_t checksum[8];
        std::vector<bool> same;
        std::string error;
        // On a read error this file goes into no diff, and its erased old matches are not listed
        // as removed.
        if (!checksumAndCompareAll(f.path, compareWith, f.size, checksum, &same, &progress, &error)) {
            problems->push_back(error);
            if (error == "interrupted")
                return 0;
            continue;
        }
        for (size_t v = 0; v < oldFolders.size(); ++v) {
            std::memcpy(versions[v].checksum, checksum, 8);
            if (same[v] || linked[v])
                versions[v].change = FILE_UNCHANGED;
            (*diffs)[v].files.push_back(versions[v]);
        }
    }
    // Walking oldFiles rather than the map keeps removed in listing order.
    for (size_t v = 0; v < oldFolders.size(); ++v)
        for (const FolderFile& f : oldFiles[v])
            if (oldByName[v].count(lowered(f.recordName)))
                (*diffs)[v].removed.push_back(f);
    // 1 only when no read error was added.
    return problems->size() == before;
}

int compareTrees(const std::string& oldFolder, const std::string& newFolder, const std::vector<std::string>& skip,
                 TreeDiff* diff, std::vector<std::string>* problems)
{
    std::vector<TreeDiff> diffs;
    // The vector form assigns one entry first, so diffs holds it even after an early failure.
    int ok = compareTrees(std::vector<std::string>{oldFolder}, newFolder, skip, &diffs, problems);
    *diff = diffs.empty() ? TreeDiff() : diffs[0];
    return ok;
}

} // namespace tool
