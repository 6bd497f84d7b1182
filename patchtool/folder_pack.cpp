/*
 * Turns the comparisons of the new folder against each old folder, together with the new folder's
 * hash value list, into a packing plan. listDifferences checks the list's records against the new
 * folder's files. planFolderPack puts the list first and then walks the new folder's files by
 * index. For each file it picks the entry name and the verifying record, notes what each old
 * version receives, and checks that the folders of added files exist. Last it refuses names that
 * players have installed which would clash with staging names or reserved side names. Problems are
 * gathered into the plan's refusals, warnings and notes rather than ending the run at the first
 * one.
 */
#include "patchtool/folder_pack.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "patchtool/name_messages.h"
#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"
#include "payload/install_name.h"
#include "payload/payload_names.h"

namespace tool {
namespace {

// The folder part of a record name ("sub\deeper" of "sub\deeper\x.dat").
std::string folderOf(const std::string& recordName)
{
    // This gives the length of the folder part plus its trailing separator. For "sub\deeper\x.dat"
    // the length is 11, so substr keeps "sub\deeper"; a name with no folder gives "".
    const char* part = fileNamePart(recordName.c_str());
    size_t length = static_cast<size_t>(part - recordName.c_str());
    return length ? recordName.substr(0, length - 1) : std::string();
}

bool folderExists(const std::string& root, const std::string& recordFolder)
{
    std::string utf8;
    // A folder name that does not convert from code page 932 counts as missing.
    if (!fromCp932(recordFolder, &utf8))
        return false;
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return fileInfo((std::filesystem::u8path(root) / std::filesystem::u8path(utf8)).u8string()).directory;
}

// The match is exact and case-sensitive. It returns the first record with a usable name, or -1
// when there is none.
int exactRecord(const std::vector<HashValueRecord>& records, const std::string& name)
{
    for (size_t i = 0; i < records.size(); ++i)
        if (recordHasName(records[i]) && recordName(records[i]) == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::vector<Finding> listDifferences(const std::vector<HashValueRecord>& records, const TreeDiff& diff,
                                     const std::string& listPath)
{
    std::vector<Finding> differences;
    for (const Finding& p : hashListProblems(records, listPath))
        differences.push_back(p);
    // Files are keyed by lowered name, so a record finds its file whatever the case; an exact-case
    // mismatch is then reported as list.letter-case.
    std::map<std::string, const TreeFile*> files;
    for (const TreeFile& f : diff.files)
        files[lowered(f.recordName)] = &f;
    // Holds the first record index for each lowered name. A repeat is reported with both indices
    // and not checked further.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!recordHasName(records[i]))
            continue;
        const std::string name = recordName(records[i]);
        const std::string shown = showName(name);
        const std::string key = lowered(name);
        if (!seen.emplace(key, i).second) {
            differences.push_back({"list.twice", listPath + ": lists " + shown + " twice (records " +
                                                     std::to_string(seen[key]) + " and " + std::to_string(i) + ")"});
            continue;
        }
        auto file = files.find(key);
        if (file == files.end()) {
            differences.push_back({"list.no-such-file", listPath + ": lists " + shown +
                                                            ", which the new folder does not have"});
        } else if (file->second->recordName != name) {
            differences.push_back({"list.letter-case", listPath + ": lists " + shown + ", but the file is " +
                                                           showName(file->second->recordName) + " (letter case)"});
        } else if (std::memcmp(file->second->checksum, records[i].checksum, 8) != 0) {
            differences.push_back({"list.checksum", listPath + ": " + shown + ": the record says " +
                                                        checksumHex(records[i].checksum) + ", the file's checksum is " +
                                                        checksumHex(file->second->checksum)});
        }
    }
    return differences;
}

FolderPlan planFolderPack(const std::vector<TreeDiff>& diffs, const std::vector<HashValueRecord>& records,
                          const std::string& listPath, uint64_t listSize, bool listMade,
                          const std::vector<std::string>& oldFolders)
{
    // Item 0 is always the list, with a null file, fileIndex 0, no record and isNew false, so
    // every per-item vector stays aligned with items.
    FolderPlan plan;
    PackItem list;
    list.name = kHashListFileName;
    list.path = listPath;
    list.size = listSize;
    plan.items.push_back(list);
    plan.files.push_back(nullptr);
    plan.fileIndex.push_back(0);
    plan.records.push_back(-1);
    plan.isNew.push_back(false);
    for (const std::string& folder : oldFolders) {
        VersionPlan version;
        version.folder = folder;
        plan.versions.push_back(version);
    }
    // With no diffs, only the list and the empty version plans are returned, before the
    // nothing-to-patch check below.
    if (diffs.empty())
        return plan;

    std::vector<std::string> packedNames, installedNames;
    // Index k into diffs[0].files is also used in every other diff's files, so each diff must list
    // the new folder's files in the same order and number.
    const std::vector<TreeFile>& newFiles = diffs[0].files;
    for (size_t k = 0; k < newFiles.size(); ++k) {
        const TreeFile& f = newFiles[k];
        // A file is packed when any version lacks it or holds another copy. anyHas is set when any
        // version holds it at all. For example, a file unchanged in one version and added in
        // another is packed and counted as changed.
        bool packed = false, anyHas = false;
        for (const TreeDiff& d : diffs) {
            packed = packed || d.files[k].change != FILE_UNCHANGED;
            anyHas = anyHas || d.files[k].change != FILE_ADDED;
        }
        if (!packed) {
            ++plan.unchanged;
            for (VersionPlan& v : plan.versions)
                ++v.unchanged;
            continue;
        }
        ++(anyHas ? plan.changed : plan.added);
        const std::string shown = showName(f.recordName);
        packedNames.push_back(shown);
        const std::string bare = fileNamePart(f.recordName.c_str());
        // own is the record with exactly this full name. found is the record that findRecordIndex
        // gives for the bare file name, which is the one the messages say comes first for that
        // name.
        const int own = exactRecord(records, f.recordName);
        const int found = findRecordIndex(records, bare);
        std::string entryName = f.recordName;
        int record = -1;
        // Only when the first record for the bare name is this file's own is the file packed under
        // its bare name and verified by that record.
        if (found >= 0 && found == own) {
            entryName = bare;
            record = own;
        } else if (!hasFolderPart(f.recordName)) {
            // A top-level file whose name belongs first to another record's file is refused, since
            // the updater would install it at that record's place.
            if (found >= 0) {
                plan.refusals.push_back(
                    {"list.order", shown + ": the record " + showName(recordName(records[found])) + " in " + listPath +
                                       " comes first for this file name, so the updater would install the file "
                                       "there" + (listMade ? std::string() : "; remake the list with patchtool hvl "
                                       "make, which puts a top-level file before sub-folder files of the same "
                                       "name")});
                // The file is left out of items and the version plans, but it stays counted and in
                // packedNames, so the checks at the end still include it.
                continue;
            }
        } else if (own >= 0) {
            plan.notes.push_back({"list.full-path", shown + ": the record " + showName(recordName(records[found])) +
                                                        " comes first for its file name, so it is packed under its "
                                                        "full path and installed unverified"});
        }
        // A file with no exact record is packed unverified, so it gets a warning; per the header,
        // warnings become refusals under --strict.
        if (own < 0)
            plan.warnings.push_back({"list.unverified", shown + ": " + (anyHas ? "changed" : "added") +
                                                            " but not in " + listPath +
                                                            ", so it is installed unverified"});
        // This is the index that the push below gives the item, stored in the version plans ahead
        // of that push.
        const size_t item = plan.items.size();
        for (size_t v = 0; v < diffs.size(); ++v) {
            const TreeFile& mine = diffs[v].files[k];
            VersionPlan& version = plan.versions[v];
            // A version that already holds the same file lists the item in alreadyHas; the others
            // receive it and count it as added or changed.
            if (mine.change == FILE_UNCHANGED) {
                version.alreadyHas.push_back(item);
            } else {
                version.receives.push_back(item);
                ++(mine.change == FILE_ADDED ? version.added : version.changed);
            }
            // Only added files in a sub-folder are checked, because a changed file's folder
            // already exists in that version.
            if (mine.change == FILE_ADDED && hasFolderPart(f.recordName) &&
                !folderExists(oldFolders[v], folderOf(f.recordName)))
                plan.refusals.push_back({"plan.missing-folder",
                                         shown + ": its folder " + showName(folderOf(f.recordName)) +
                                             " does not exist in " + oldFolders[v] + "; the updater creates no "
                                             "folders, so the update of every player of that version would fail "
                                             "with UPDATE_E_FILE_IO"});
        }
        // The name the file lands under: the record's name when verified, else the entry name. It
        // stays in code page 932 for the clash checks below.
        installedNames.push_back(record >= 0 ? recordName(records[record]) : entryName);
        PackItem packedItem;
        // Item names are UTF-8, converted from the code page 932 entry name.
        fromCp932(entryName, &packedItem.name);
        packedItem.path = f.newPath;
        packedItem.size = f.size;
        plan.items.push_back(packedItem);
        // This pointer points into diffs[0].files, so the plan must not outlive diffs.
        plan.files.push_back(&f);
        plan.fileIndex.push_back(k);
        plan.records.push_back(record);
        plan.isNew.push_back(!anyHas);
    }

    for (size_t v = 0; v < diffs.size(); ++v) {
        VersionPlan& version = plan.versions[v];
        const std::string& folder = oldFolders[v];
        // Every file a player of this version has: the run must not take
        // any of them for one of its own.
        std::vector<std::string> installed;
        for (const TreeFile& f : diffs[v].files) {
            // A file the old folder lacks has no old record name and is not installed there.
            if (f.oldRecordName.empty())
                continue;
            installed.push_back(f.oldRecordName);
            // Old and new names that differ in letter case alone lead to a warning, whether or not
            // the content changed.
            if (f.oldRecordName != f.recordName)
                plan.warnings.push_back(
                    {"plan.case-only-rename",
                     folder + ": " + showName(f.oldRecordName) + " is " + showName(f.recordName) +
                         " in the new version" + (f.change == FILE_UNCHANGED ? "" : ", with new content") +
                         "; Windows keeps an installed file's letter case, so its players keep the name " +
                         showName(f.oldRecordName)});
        }
        // Removed files stay with the players, so they count as installed names and are each
        // warned about.
        for (const FolderFile& gone : diffs[v].removed) {
            installed.push_back(gone.recordName);
            version.removed.push_back(gone.recordName);
            plan.warnings.push_back({"plan.removed", showName(gone.recordName) + ": in " + folder +
                                                         " but gone in the new version; an updater cannot delete "
                                                         "files, so its players keep it"});
        }
        for (const std::string& name : installed) {
            // A name that a packed file installs over is replaced on purpose, so the clash checks
            // below are skipped for it.
            bool packedItself = false;
            for (const std::string& p : installedNames)
                packedItself = packedItself || installNameClash(p.c_str(), name.c_str()) == NAMES_SAME_FILE;
            if (packedItself)
                continue;
            // A refusal follows when a packed file's temporary staging name would be this
            // installed file.
            for (const std::string& p : installedNames)
                if (installNameClash(p.c_str(), name.c_str()) == NAMES_TEMPORARY)
                    plan.refusals.push_back(
                        {"plan.staged-name", folder + ": " + showName(name) + " is a game file, but the updater "
                                             "stages " + showName(p) + " under that name and removes it afterwards; "
                                             "its players would lose the file"});
            // Each installed name is also checked against the names the updater writes its new
            // list and uninstall list under.
            for (const char* side : {kHashListSideName, kUninstallSideName})
                if (installNameClash(side, name.c_str()) == NAMES_SAME_FILE)
                    plan.refusals.push_back(
                        {"names.reserved", folder + ": " + showName(name) + " is a game file, but the updater "
                                           "writes its new " + (side == kHashListSideName ? "KVX.hvl" : "uninst.lst") +
                                           " under that name and renames it away; its players would lose the file"});
        }
    }
    // Nothing new or changed in any version means nothing to pack; the wording depends on whether
    // some version only had files removed.
    if (packedNames.empty()) {
        bool anyRemoved = false;
        for (const TreeDiff& d : diffs)
            anyRemoved = anyRemoved || !d.removed.empty();
        plan.refusals.push_back({"plan.nothing-to-patch",
                                 anyRemoved ? "nothing to patch: no file is new or changed (an updater cannot remove "
                                              "files)"
                                            : "nothing to patch: the folders hold the same files"});
    } else if (packedNames.size() > kMaxPackedFiles) {
        std::string all;
        for (const std::string& n : packedNames)
            all += (all.empty() ? "" : ", ") + n;
        plan.refusals.push_back({"pack.too-many-files",
                                 std::to_string(packedNames.size()) + " files are new or changed" +
                                     (diffs.size() > 1 ? " in one old version or another" : "") +
                                     "; an updater carries at most " + std::to_string(kMaxPackedFiles) +
                                     " besides the hash value list: " + all});
    }
    return plan;
}

} // namespace tool
