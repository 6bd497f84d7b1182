// patchtool hvl make / show / check: hash value lists of game folders.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "patchtool/commands.h"
#include "patchtool/folder_filter.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/name_messages.h"
#include "patchtool/progress.h"
#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"
#include "payload/payload_writer.h"

namespace tool {
namespace {

// Printed by usageError when the subcommand is missing or unknown, and as the first line of the
// help text.
const char* const kUsage =
    "patchtool hvl make DIR -o FILE [--exclude PATTERN]... | hvl show FILE | hvl check DIR FILE";
const char* const kMakeUsage = "patchtool hvl make DIR -o FILE [--exclude PATTERN]...";

// kHelp is a printf format string, and its single %s takes kExcludeHelp, so any literal percent
// sign added to this text must be written as %%.
const char* const kHelp =
    "  hvl make DIR -o FILE   a list of every file below DIR: records named by\n"
    "                         the path relative to DIR with \"\\\" between folders\n"
    "                         (bare names for top-level files), sorted by name\n"
    "                         ignoring case, so two versions diff line by line;\n"
    "                         a top-level file comes before the sub-folder files\n"
    "                         of its name (the updater verifies a file by the\n"
    "                         first record of its name).\n"
    "                         DIR's own KVX.hvl and uninst.lst are left out (the\n"
    "                         updater rewrites both). Refuses names over 55 bytes\n"
    "                         in code page 932 or without a code page 932 form.\n"
    "                         Written as FILE.partial, renamed when complete.\n"
    "%s"
    "  hvl show FILE          the header and every record with its checksum\n"
    "  hvl check DIR FILE     which listed files are missing in DIR or differ\n"
    "                         from their record (a support check of a player's\n"
    "                         install); fails when any file is missing or\n"
    "                         differs, or a record names no file a folder can\n"
    "                         hold. Files of DIR that the list does not name\n"
    "                         are not looked at.\n"
    "  --quiet                print nothing but the problems (the exit status\n"
    "                         tells the outcome)\n";

// Returns 1 when the file is read and parsed into *list. On either failure it prints one problem
// under the command's name and returns 0, and the caller turns that into kExitFailed. Only parse
// errors get the path prefixed here; read errors are printed as readFileBytes worded them.
int readList(const char* command, const std::string& path, HashListFile* list)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFileBytes(path, &bytes, &error)) {
        printProblem(command, error);
        return 0;
    }
    if (!parseHashList(bytes, list, &error)) {
        printProblem(command, path + ": " + error);
        return 0;
    }
    return 1;
}

// The whole run is refused before anything is written if the command line, the folder, the output
// path, any listed name or any file's checksum fails. The list itself is written only after every
// record exists.
int make(const std::vector<std::string>& args)
{
    std::string dir, out;
    MakerOptions maker;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string error;
        // A nonzero return means a shared maker option was consumed, possibly advancing i; a
        // negative one means it was malformed. The shared parser also accepts --sign-cmd, so it is
        // refused here once it has been set.
        if (int taken = takeMakerOption(args, &i, &maker, &error)) {
            if (taken < 0 || !maker.signCommand.empty())
                return usageError("hvl make", taken < 0 ? error : "--sign-cmd goes with pack", kMakeUsage);
            continue;
        }
        // -o is taken only once and only with a value after it. A second -o, or a trailing -o,
        // falls through to the "unexpected" branch. A lone "-" is not treated as an option, so it
        // can name the folder.
        if (args[i] == "-o" && i + 1 < args.size() && out.empty())
            out = args[++i];
        else if (args[i].size() > 1 && args[i][0] == '-')
            return usageError("hvl make", "unexpected " + args[i], kMakeUsage);
        else if (dir.empty())
            dir = args[i];
        else
            return usageError("hvl make", "one folder only", kMakeUsage);
    }
    if (dir.empty() || out.empty())
        return usageError("hvl make", "needs a folder and -o FILE", kMakeUsage);
    if (!fileInfo(dir).directory) {
        printProblem("hvl make", dir + ": not a folder");
        return kExitFailed;
    }
    // The output path is judged before the folder is walked or any file is read, so a bad -o fails
    // at once.
    std::string problem = outputProblem(out);
    if (!problem.empty()) {
        printProblem("hvl make", problem);
        return kExitFailed;
    }
    std::vector<std::string> problems;
    // The output and its .partial path are handed to the listing along with DIR. Any problem it
    // reports refuses the whole run, and every problem is printed, not only the first.
    std::vector<FolderFile> files = listGameFolder(dir, {out, partialPathFor(out)}, &problems);
    if (!problems.empty()) {
        for (const std::string& p : problems)
            printProblem("hvl make", "refused: " + p);
        return kExitFailed;
    }
    std::vector<std::string> names;
    for (const FolderFile& f : files)
        names.push_back(f.recordName);
    // Junk warnings are printed but never stop the run.
    for (const std::string& w : junkWarnings(names, nullptr))
        printProblem("hvl make", "warning: " + w);
    // The byte total is summed up front so the progress display can show progress against the
    // sizes of all files.
    uint64_t total = 0;
    for (const FolderFile& f : files)
        total += f.size;
    std::vector<HashValueRecord> records;
    {
        // The Progress object is scoped to this block, so its lifetime ends before the list is
        // written and the summary is printed.
        Progress progress("checksumming", total);
        for (const FolderFile& f : files) {
            progress.setItem(f.path);
            HashValueRecord record;
            // Zeroing the record supplies the NUL after the copied name and zeroes the rest of the
            // field; the memcpy itself copies no terminator. That NUL is what recordHasName looks
            // for when the list is read back.
            std::memset(&record, 0, sizeof record);
            std::memcpy(record.name, f.recordName.data(), f.recordName.size());
            std::string error;
            // The first unreadable file aborts make; because writing happens only after this loop,
            // no list is produced.
            if (!checksumFile(f.path, record.checksum, &progress, &error)) {
                printProblem("hvl make", error);
                return kExitFailed;
            }
            records.push_back(record);
        }
    }
    std::string error;
    // buildHashValueList serialises the records in the order the listing returned them; on failure
    // nothing is left at the output path.
    if (!writeFileReplacing(out, buildHashValueList(records), &error)) {
        printProblem("hvl make", error + "; nothing written");
        return kExitFailed;
    }
    std::printf("wrote %s: %zu records\n", out.c_str(), records.size());
    for (const HashValueRecord& r : records)
        std::printf("  %s  %s\n", checksumHex(r.checksum).c_str(), showName(recordName(r)).c_str());
    return kExitOk;
}

int show(const std::vector<std::string>& args)
{
    // Exactly one argument, the list file, is accepted.
    if (args.size() != 1)
        return usageError("hvl show", "expects one list", "patchtool hvl show FILE");
    HashListFile list;
    if (!readList("hvl show", args[0], &list))
        return kExitFailed;
    std::printf("hash value list: %s\n", args[0].c_str());
    // Header bytes 8 to 11 are printed raw in hex, whatever they hold.
    std::printf("reserved (offset 8): %02x %02x %02x %02x\n", list.header[8], list.header[9], list.header[10],
                list.header[11]);
    std::printf("records: %zu\n", list.records.size());
    // trailingBytes counts the bytes after the last record; the line is printed only when there
    // are some.
    if (list.trailingBytes)
        std::printf("after the records: %llu bytes the updater ignores\n",
                    static_cast<unsigned long long>(list.trailingBytes));
    // A record whose name field holds no NUL is still listed, but it is flagged.
    for (const HashValueRecord& r : list.records)
        std::printf("  %s  %s%s\n", checksumHex(r.checksum).c_str(), showName(recordName(r)).c_str(),
                    recordHasName(r) ? "" : "  (no NUL in the name field: never used)");
    return kExitOk;
}

int check(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return usageError("hvl check", "expects a folder and a list", "patchtool hvl check DIR FILE");
    const std::string& dir = args[0];
    if (!fileInfo(dir).directory) {
        printProblem("hvl check", dir + ": not a folder");
        return kExitFailed;
    }
    HashListFile list;
    if (!readList("hvl check", args[1], &list))
        return kExitFailed;
    unsigned ok = 0, missing = 0, differs = 0, unusable = 0;
    uint64_t total = 0;
    // paths[i] stays empty for a record that cannot name a file: one with no NUL, one that
    // installNameProblem rejects, or one with no UTF-8 form from code page 932. The second pass
    // counts such a record as unusable.
    std::vector<std::string> paths(list.records.size());
    for (size_t i = 0; i < list.records.size(); ++i) {
        std::string name = recordName(list.records[i]), utf8;
        if (!recordHasName(list.records[i]) || !installNameProblem(name).empty() || !fromCp932(name, &utf8))
            continue;
        std::string relative = utf8;
        // Record names separate folders with backslashes. They are turned into "/" before joining,
        // so "data\a.pak" under DIR becomes DIR/data/a.pak.
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        paths[i] = (std::filesystem::u8path(dir) / std::filesystem::u8path(relative)).u8string();
        // This first pass only sums sizes, so the progress total is known before any file is
        // checksummed.
        total += fileInfo(paths[i]).size;
    }
    Progress progress("checking", total);
    for (size_t i = 0; i < list.records.size(); ++i) {
        const HashValueRecord& r = list.records[i];
        std::string shown = showName(recordName(r));
        if (paths[i].empty()) {
            ++unusable;
            std::printf("unusable  %s (a name no file in the folder can have)\n", shown.c_str());
            continue;
        }
        // Anything that is not a regular file, whether absent or a folder, counts as missing and
        // is not read.
        FileInfo info = fileInfo(paths[i]);
        if (!info.regular) {
            ++missing;
            std::printf("missing   %s\n", shown.c_str());
            continue;
        }
        progress.setItem(shown);
        uint8_t sum[8];
        std::string error;
        // A file that cannot be read through is counted as differing, with the read error shown,
        // rather than as missing.
        if (!checksumFile(paths[i], sum, &progress, &error)) {
            ++differs;
            std::printf("differs   %s (%s)\n", shown.c_str(), error.c_str());
        } else if (std::memcmp(sum, r.checksum, 8) != 0) {
            ++differs;
            std::printf("differs   %s (checksum %s, the list says %s)\n", shown.c_str(), checksumHex(sum).c_str(),
                        checksumHex(r.checksum).c_str());
        } else {
            ++ok;
            std::printf("ok        %s\n", shown.c_str());
        }
    }
    // The check passes only when the missing, differing and unusable counts are all zero. A list
    // with no records therefore reports "ok" with 0 ok.
    bool good = missing + differs + unusable == 0;
    // The unusable count joins the summary line only when it is nonzero.
    std::string unusableNote = unusable ? ", " + std::to_string(unusable) + " unusable" : "";
    std::printf("hvl check: %s: %u ok, %u missing, %u differ%s\n", good ? "ok" : "FAILED", ok, missing, differs,
                unusableNote.c_str());
    return good ? kExitOk : kExitFailed;
}

} // namespace

int runHvl(const std::vector<std::string>& args)
{
    if (args.empty())
        return usageError("hvl", "make, show or check?", kUsage);
    // Help is recognised as the first argument, before any subcommand is looked up.
    if (args[0] == "--help" || args[0] == "-h") {
        std::printf("usage: %s\n\n", kUsage);
        std::printf(kHelp, kExcludeHelp);
        return kExitOk;
    }
    // rest holds the arguments after the subcommand; each subcommand parses only these.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // A help request anywhere after the subcommand prints the full hvl help instead of running it,
    // so "hvl make --help" never starts a make.
    if (wantsHelp(rest)) {
        std::printf("usage: %s\n\n", kUsage);
        std::printf(kHelp, kExcludeHelp);
        return kExitOk;
    }
    if (args[0] == "make")
        return make(rest);
    if (args[0] == "show")
        return show(rest);
    if (args[0] == "check")
        return check(rest);
    return usageError("hvl", "unknown subcommand \"" + args[0] + "\"", kUsage);
}

} // namespace tool
