// patchtool pack --from OLD --to NEW: the updater that turns one version
// folder into the next. Compares the folders by content, packs exactly the
// new and changed files with NEW's hash value list first, refuses before
// writing what would break the update on the players' machines, and with
// --prove applies the result to a scratch copy of OLD and checks it
// against NEW.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "patchtool/commands.h"
#include "patchtool/folder_filter.h"
#include "patchtool/folder_pack.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/interrupt.h"
#include "patchtool/pack_output.h"
#include "patchtool/prove.h"
#include "patchtool/sign_step.h"
#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"
#include "patchtool/tool_platform.h"
#include "payload/install_name.h"
#include "payload/payload_names.h"
#include "payload/payload_writer.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

const char* const kUsage = "patchtool pack --from OLD [--from OLD2 ...] --to NEW -o OUT [--stub FILE] "
                           "[--layout long|short] [--plan [--json]] [--prove] [--strict] [--force] "
                           "[--exclude PATTERN]... [--sign-cmd CMD]";

// The two %s receive kExcludeHelp and kSignHelp when runPackFolders prints this with printf, so
// any literal percent sign added to this text must be written as %%.
const char* const kHelp =
    "Writes the updater that turns the version folder OLD into NEW: the files\n"
    "of NEW that are new or differ from OLD's (compared by content), each\n"
    "installed at its path in NEW, with NEW's hash value list first: NEW's own\n"
    "KVX.hvl when it has one (it must match NEW's files), else one made as\n"
    "hvl make does. With several --from, one updater for the players of every\n"
    "one of those versions: each file that is new or differs in any of them,\n"
    "once. A file in a sub-folder is entered under its bare name, so that its\n"
    "record supplies the checksum and the folder, when that record is the\n"
    "first one with that file name; otherwise under its full path, and\n"
    "unverified. The same folders always give the same bytes.\n"
    "\n"
    "  -o OUT        the updater to write (not needed with --plan); it is\n"
    "                written as OUT.partial and gets its name only when the\n"
    "                pack, and with --prove the proof, succeeded\n"
    "  --from OLD    an old version folder; give it once per old version\n"
    "  --stub FILE   the updater program (default as for pack)\n"
    "  --layout L    long (the default) or short\n"
    "  --plan        print what would be packed, write nothing: per old\n"
    "                version what its players receive and what they have\n"
    "                already, the removed files, the payload's size and the\n"
    "                record that verifies each file; --json for a machine\n"
    "                (every refusal, warning and note with a stable code)\n"
    "  --prove       apply the written updater with the updater's own run to a\n"
    "                scratch copy of each old version (in OUT.proof, removed\n"
    "                afterwards; unchanged files are hard links) and check that\n"
    "                each result is NEW file for file\n"
    "  --strict      refuse where it would warn\n"
    "  --force       replace an existing OUT\n"
    "%s%s"
    "  --quiet       print nothing but warnings and refusals (and --json's\n"
    "                document)\n"
    "\n"
    "Refused, with nothing written: more than 31 new or changed files (the\n"
    "list is the 32nd entry); a new file in a folder an old version lacks\n"
    "(the updater creates none); a game file under a name the updater uses\n"
    "for its own (x.dat.tmp beside a packed x.dat, KVX.new, uninst.new);\n"
    "NEW's KVX.hvl disagreeing with NEW's files; identical folders; an\n"
    "existing OUT without --force, an OUT inside a version folder; everything\n"
    "pack refuses. Warned (refused with --strict): files of an old version\n"
    "gone in NEW (an updater cannot delete them), files whose name changes\n"
    "only in letter case (players keep the old name's case) and new or\n"
    "changed files NEW's list does not name (installed unverified), and\n"
    "Thumbs.db, desktop.ini and .DS_Store (see --exclude).\n"
    "Ctrl-C (or SIGTERM) stops the pack: the partial updater and the scratch\n"
    "copy are removed, the exit status is 130.\n";

// The parsed command line. from keeps each --from in the order given, and runPackFolders relies on
// that order: the proof pairs p.from[v] with diffs[v], and the first one's comparison is where
// NEW's file list is read.
struct FolderArgs {
    std::vector<std::string> from;
    std::string to, out, stub;
    ArchiveLayout layout = ARCHIVE_LAYOUT_LONG;
    bool plan = false, json = false, prove = false, strict = false, force = false;
    // Filled by takeMakerOption. Its signCommand, when not empty, turns on the signing step after
    // the updater is written.
    MakerOptions maker;
};

// Collects options into p. runPackFolders returns any nonzero result as the exit status, so
// success must be kExitOk. Options are checked one by one, and their combinations only after the
// loop.
int parse(const std::vector<std::string>& args, FolderArgs* p)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string error;
        // The shared maker options are tried first. A negative result means the option was theirs
        // but malformed, with error set. A positive result means takeMakerOption consumed it,
        // possibly advancing i past a value.
        if (int taken = takeMakerOption(args, &i, &p->maker, &error)) {
            if (taken < 0)
                return usageError("pack", error, kUsage);
            continue;
        }
        // Plain switches. Repeating one is harmless, because it only sets the same flag again.
        if (a == "--plan" || a == "--json" || a == "--prove" || a == "--strict" || a == "--force") {
            bool* flag = a == "--plan" ? &p->plan : a == "--json" ? &p->json : a == "--prove" ? &p->prove
                       : a == "--strict" ? &p->strict : &p->force;
            *flag = true;
            continue;
        }
        if (a == "--from" || a == "--to" || a == "-o" || a == "--stub" || a == "--layout") {
            // An option that takes a value but comes last, as in "pack --from", is refused rather
            // than read past the end of args.
            if (i + 1 >= args.size())
                return usageError("pack", a + " needs a value", kUsage);
            const std::string& v = args[++i];
            // slot is null for --from and --layout, which are handled in their own branches. --to,
            // -o and --stub may each be given once only.
            std::string* slot = a == "--to" ? &p->to : a == "-o" ? &p->out : a == "--stub" ? &p->stub : nullptr;
            // Several --from are allowed, but not the same text twice, so "--from v1 --from v1" is
            // refused. The comparison is textual, so "v1" and "./v1" both pass.
            if (a == "--from") {
                for (const std::string& earlier : p->from)
                    if (earlier == v)
                        return usageError("pack", "--from " + v + " given twice", kUsage);
                p->from.push_back(v);
            } else if (slot) {
                if (!slot->empty())
                    return usageError("pack", a + " given twice", kUsage);
                *slot = v;
            } else if (v == "long" || v == "short") {
                // --layout may be repeated; the last one given wins.
                p->layout = v == "long" ? ARCHIVE_LAYOUT_LONG : ARCHIVE_LAYOUT_SHORT;
            } else {
                return usageError("pack", "--layout is long or short, not \"" + v + "\"", kUsage);
            }
            continue;
        }
        // Any other word, including a bare folder or file name, is refused. In this command the
        // files always come from the folders.
        return usageError("pack", "unexpected \"" + a + "\": with --from and --to the files come from the folders",
                          kUsage);
    }
    // The combination rules. --prove needs a written updater, so it excludes --plan. Writing needs
    // -o. --json only shapes the plan's output.
    if (p->from.empty() || p->to.empty())
        return usageError("pack", "--from OLD and --to NEW go together", kUsage);
    if (p->out.empty() && !p->plan)
        return usageError("pack", "no output: -o OUT is required (or --plan)", kUsage);
    if (p->json && !p->plan)
        return usageError("pack", "--json goes with --plan", kUsage);
    if (p->prove && p->plan)
        return usageError("pack", "--plan writes nothing, so there is nothing to prove", kUsage);
    return kExitOk;
}

// NEW's own list: a top-level file named KVX.hvl in any letter case.
std::string ownListOf(const std::string& folder)
{
    // Any error reading the folder ends the loop with an empty result. The caller treats that the
    // same as having no list, and makes one. If several names differ only in case, the first one
    // in directory order is taken.
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().u8string();
        std::error_code e;
        // A directory named like the list is passed over, because only a regular file counts.
        if (it->is_regular_file(e) && sameName(name.c_str(), kHashListFileName))
            return it->path().u8string();
    }
    return std::string();
}

// 1 when path lies below folder (both need not exist yet).
bool isInside(const std::string& path, const std::string& folder)
{
    // absolute, then weakly_canonical, resolves links in the part that exists. A path that reaches
    // a version folder through a link still counts as inside it. If either step fails, the answer
    // is "not inside", and nothing is refused.
    std::error_code ec1, ec2;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec1), ec1);
    fs::path f = fs::weakly_canonical(fs::absolute(fs::u8path(folder), ec2), ec2);
    if (ec1 || ec2)
        return false;
    // Example: path v2/x.exe against folder v2 gives "x.exe", so it is inside. Path v1/x.exe
    // against v2 gives "../v1/x.exe", so it is outside. Path v2 against v2 gives ".", which also
    // counts as inside. Paths on different roots give an empty result, which counts as outside.
    fs::path relative = p.lexically_relative(f);
    return !relative.empty() && *relative.begin() != "..";
}

// Renders findings as a JSON array with one object per line, indented to sit inside the top-level
// plan document. No findings gives "[]".
std::string jsonFindings(const std::vector<Finding>& findings)
{
    std::string out = "[";
    for (size_t i = 0; i < findings.size(); ++i)
        out += std::string(i ? ",\n    " : "\n    ") + "{\"code\": " + jsonText(findings[i].code) +
               ", \"text\": " + jsonText(findings[i].text) + "}";
    return out + (findings.empty() ? "]" : "\n  ]");
}

std::string foldersText(const std::vector<std::string>& folders)
{
    std::string all;
    for (const std::string& f : folders)
        all += (all.empty() ? "" : ", ") + f;
    return all;
}

// Everything the plan printers need, bundled together. The pointers are borrowed from
// runPackFolders' locals and are valid only during that call. refusals and warnings are copies
// taken after --strict moved the warnings.
struct Outcome {
    const FolderArgs* args;
    const FolderPlan* folders;
    const PackPlan* pack;
    const std::vector<HashValueRecord>* records;
    std::string listFrom;
    bool listMade;
    std::vector<Finding> refusals, warnings;
};

// records[i] is the index, in the hash value list, of the record that verifies item i. A negative
// index means no record does, and the empty result is shown as "unverified" in text and as null in
// JSON.
std::string recordText(const Outcome& o, size_t i)
{
    int r = o.folders->records[i];
    if (r < 0)
        return std::string();
    return showName(recordName((*o.records)[static_cast<size_t>(r)]));
}

// Sums every item, the list entry at index 0 included, so this is the size of the data the updater
// carries, not of the changed files alone.
uint64_t payloadBytes(const Outcome& o)
{
    uint64_t total = 0;
    for (const PackItem& item : o.folders->items)
        total += item.size;
    return total;
}

// items are indices into f.files. They are never 0, because f.files[0] is the list's null slot.
std::string itemNames(const FolderPlan& f, const std::vector<size_t>& items)
{
    std::string all;
    for (size_t i : items)
        all += (all.empty() ? "" : ", ") + showName(f.files[i]->recordName);
    return all.empty() ? "nothing" : all;
}

// Item 0 is always the list, with a null file. Every other item is a game file marked added or
// changed.
void printPlanText(const Outcome& o)
{
    const FolderPlan& f = *o.folders;
    std::printf("plan: %s -> %s\n", foldersText(o.args->from).c_str(), o.args->to.c_str());
    std::printf("hash value list: %s, %zu records\n", o.listFrom.c_str(), o.records->size());
    for (size_t i = 0; i < f.items.size(); ++i) {
        const TreeFile* file = f.files[i];
        const char* what = !file ? "list" : f.isNew[i] ? "added" : "changed";
        std::string name = file ? showName(file->recordName) : kHashListFileName;
        // The stored entry name is shown only when it differs from the file's record name.
        // Example: a sub-folder file whose bare name is already taken by an earlier record is
        // entered under its full path, so its entry is shown.
        std::string entry = f.items[i].name != name ? " (entry " + f.items[i].name + ")" : "";
        std::string record = recordText(o, i);
        std::string check = !file ? "carries the records" : record.empty() ? "unverified"
                          : "verified by record " + record + " " +
                                checksumHex((*o.records)[static_cast<size_t>(f.records[i])].checksum);
        std::printf("  %-8s %s%s, %llu bytes, %s\n", what, name.c_str(), entry.c_str(),
                    static_cast<unsigned long long>(f.items[i].size), check.c_str());
    }
    // One old version gets a short "removed" list. Several get a block each, because what players
    // receive differs per version.
    if (f.versions.size() == 1) {
        for (const std::string& gone : f.versions[0].removed)
            std::printf("  %-8s %s (stays on the players' machines)\n", "removed", showName(gone).c_str());
    } else {
        for (const VersionPlan& v : f.versions) {
            // Files a version already has are shipped anyway, since another version needs them.
            // They are counted as unchanged for that version.
            std::printf("players of %s: %zu changed, %zu added, %zu unchanged\n", v.folder.c_str(), v.changed,
                        v.added, v.unchanged + v.alreadyHas.size());
            std::printf("  receive     %s\n", itemNames(f, v.receives).c_str());
            if (!v.alreadyHas.empty())
                std::printf("  have already %s (installed again, the same)\n", itemNames(f, v.alreadyHas).c_str());
            for (const std::string& gone : v.removed)
                std::printf("  keep        %s (gone in the new version; stays on their machines)\n",
                            showName(gone).c_str());
        }
    }
    std::printf("unchanged: %zu files\n", f.unchanged);
    std::printf("payload: %zu entries, %llu bytes of data; the updater: %u bytes\n", f.items.size(),
                static_cast<unsigned long long>(payloadBytes(o)), o.pack->fileSize);
}

// The loop starts at 1 to skip the list at index 0, so file is never null here. Each game file
// goes into changed or added by isNew.
void printPlanJson(const Outcome& o)
{
    const FolderPlan& f = *o.folders;
    std::vector<std::string> changed, added;
    for (size_t i = 1; i < f.items.size(); ++i) {
        const TreeFile* file = f.files[i];
        std::string record = recordText(o, i);
        std::string line = "{\"name\": " + jsonText(showName(file->recordName)) + ", \"entry\": " +
                           jsonText(f.items[i].name) + ", \"size\": " + std::to_string(file->size) +
                           ", \"checksum\": " + jsonText(checksumHex(file->checksum)) + ", \"record\": " +
                           (record.empty() ? "null" : jsonText(record)) + "}";
        (f.isNew[i] ? added : changed).push_back(line);
    }
    // Builds a JSON array of pre-rendered objects, one per line, nested one level below indent.
    auto objects = [](const std::vector<std::string>& items, const char* indent) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? ",\n" : "\n") + std::string(indent) + "  " + items[i];
        return out + (items.empty() ? "]" : "\n" + std::string(indent) + "]");
    };
    // Captures f by reference, so the names lambda is valid only while f is alive within this
    // call.
    auto names = [&f](const std::vector<size_t>& items) {
        std::vector<std::string> out;
        for (size_t i : items)
            out.push_back(showName(f.files[i]->recordName));
        return jsonList(out);
    };
    // Every old version's removed files, for the one-version form's "removed".
    std::vector<std::string> removed;
    for (const VersionPlan& v : f.versions)
        for (const std::string& gone : v.removed)
            removed.push_back(showName(gone));
    std::vector<std::string> versions;
    // The per-version objects repeat each version's own removed files under "removed", beside the
    // merged top-level list.
    for (const VersionPlan& v : f.versions) {
        std::vector<std::string> keeps;
        for (const std::string& gone : v.removed)
            keeps.push_back(showName(gone));
        versions.push_back("{\"from\": " + jsonText(v.folder) + ", \"receives\": " + names(v.receives) +
                           ", \"has_already\": " + names(v.alreadyHas) + ", \"changed\": " +
                           std::to_string(v.changed) + ", \"added\": " + std::to_string(v.added) +
                           ", \"unchanged\": " + std::to_string(v.unchanged + v.alreadyHas.size()) +
                           ", \"removed\": " + jsonList(keeps) + "}");
    }
    std::printf("{\n");
    std::printf("  \"from\": %s,\n  \"to\": %s,\n", jsonList(o.args->from).c_str(), jsonText(o.args->to).c_str());
    // Item 0 is the list, so its size is the byte count of the list that is packed, whether NEW's
    // own or a made one.
    std::printf("  \"list\": {\"from\": %s, \"made\": %s, \"records\": %zu, \"size\": %llu},\n",
                jsonText(o.listFrom).c_str(), o.listMade ? "true" : "false", o.records->size(),
                static_cast<unsigned long long>(f.items[0].size));
    std::printf("  \"changed\": %s,\n", objects(changed, "  ").c_str());
    std::printf("  \"added\": %s,\n", objects(added, "  ").c_str());
    std::printf("  \"removed\": %s,\n", jsonList(removed).c_str());
    std::printf("  \"unchanged\": %zu,\n", f.unchanged);
    std::printf("  \"versions\": %s,\n", objects(versions, "  ").c_str());
    std::printf("  \"entries\": %zu,\n  \"payload_bytes\": %llu,\n  \"updater_bytes\": %u,\n", f.items.size(),
                static_cast<unsigned long long>(payloadBytes(o)), o.pack->fileSize);
    std::printf("  \"warnings\": %s,\n", jsonFindings(o.warnings).c_str());
    std::printf("  \"notes\": %s,\n", jsonFindings(f.notes).c_str());
    std::printf("  \"refusals\": %s,\n", jsonFindings(o.refusals).c_str());
    // "ok" is true exactly when there are no refusals, which matches the exit status
    // runPackFolders returns for --plan.
    std::printf("  \"ok\": %s\n}\n", o.refusals.empty() ? "true" : "false");
}

// Used only before anything is written. It prints every refusal, not just the first, and then
// fails.
int refuse(const std::vector<Finding>& refusals)
{
    for (const Finding& r : refusals)
        printProblem("pack", "refused: " + r.text);
    return kExitFailed;
}

// The scratch copies of a proof live in OUT.proof, marked as ours by this
// file, so that one left by a pack that was killed can be told from a
// folder of the maker's and removed.
const char kScratchMark[] = "made-by-patchtool-pack";

// The mark file sits directly inside the scratch folder. Its presence, as a regular file, is what
// clearStaleScratch checks.
std::string markPath(const std::string& scratch)
{
    return (fs::u8path(scratch) / kScratchMark).u8string();
}

// Empty when scratch is free (again); else why it cannot be used.
std::string clearStaleScratch(const std::string& scratch, bool* removed)
{
    *removed = false;
    // A missing scratch folder is free, and removed stays false.
    if (!fileInfo(scratch).exists)
        return std::string();
    // Anything else at that path that lacks the mark is refused, not removed. Example: a folder of
    // the maker's own named OUT.proof stays untouched.
    if (!fileInfo(scratch).directory || !fileInfo(markPath(scratch)).regular)
        return scratch + ": exists, and not as a scratch copy of ours; the proof makes its scratch copy there "
                         "(remove it first)";
    std::error_code ec;
    // Only a folder carrying the mark reaches this point, so remove_all deletes just a copy this
    // command made.
    fs::remove_all(fs::u8path(scratch), ec);
    if (ec)
        return scratch + ": a scratch copy left by an earlier pack, which cannot be removed (" + ec.message() + ")";
    *removed = true;
    return std::string();
}

// create_directory returns false when the folder already exists. clearStaleScratch runs first, so
// that would mean something appeared in between, and it is refused. The mark is written before any
// copy, so a copy left by a killed run can be recognized and removed next time.
std::string makeScratch(const std::string& scratch)
{
    std::error_code ec;
    std::string error;
    if (!fs::create_directory(fs::u8path(scratch), ec) || ec)
        return scratch + ": cannot create the scratch folder (" + ec.message() + ")";
    const std::string text = "A scratch copy of patchtool pack --prove; the next pack removes it.\n";
    if (!writeFileReplacing(markPath(scratch), std::vector<uint8_t>(text.begin(), text.end()), &error))
        return error;
    return std::string();
}

// Errors are ignored. This runs on the way out, where there is nothing left to do about them.
void removeScratch(const std::string& scratch)
{
    std::error_code ec;
    fs::remove_all(fs::u8path(scratch), ec);
}

// What an interrupt leaves: nothing of ours.
int reportInterrupt(const std::string& out, const std::string& scratch)
{
    if (!out.empty())
        discardOutput(out);
    if (!scratch.empty())
        removeScratch(scratch);
    printProblem("pack", "interrupted; nothing written");
    return kExitInterrupted;
}

// Interrupt watching is turned on for the life of runPackFolders after parsing, and turned off on
// every return path.
struct InterruptWatch {
    InterruptWatch() { watchInterrupts(true); }
    ~InterruptWatch() { watchInterrupts(false); }
};

} // namespace

// The order is: check folders and OUT, read the stub, compare the trees, take or make NEW's list,
// plan, and either print the plan or write the partial updater. Then it signs and proves when
// asked, and finally gives the partial its name. Any failure after writing discards the partial.
int runPackFolders(const std::vector<std::string>& args)
{
    if (wantsHelp(args)) {
        std::printf("usage: %s\n\n", kUsage);
        std::printf(kHelp, kExcludeHelp, kSignHelp);
        return kExitOk;
    }
    FolderArgs p;
    if (int status = parse(args, &p))
        return status;
    // Created only after parsing, so usage errors and help return before any interrupt handling is
    // installed.
    InterruptWatch watch;

    std::vector<Finding> refusals;
    std::vector<std::string> versionFolders = p.from;
    versionFolders.push_back(p.to);
    // Every folder is checked before returning, so all bad paths are reported at once.
    for (const std::string& folder : versionFolders)
        if (!fileInfo(folder).directory)
            refusals.push_back({"args.not-a-folder", folder + ": not a folder"});
    // When out is empty, this is just ".proof", but it is never used then. An empty out is allowed
    // only with --plan, and --plan excludes --prove.
    const std::string scratch = p.out + ".proof";
    std::vector<std::string> skip;
    if (!p.out.empty()) {
        std::string problem = outputProblem(p.out);
        if (!problem.empty())
            refusals.push_back({"out.unusable", problem});
        else if (fileInfo(p.out).exists && !p.force)
            refusals.push_back({"out.exists", p.out + ": exists; give --force to replace it"});
        for (const std::string& folder : versionFolders)
            if (isInside(p.out, folder))
                refusals.push_back({"out.inside-version", p.out + ": inside the version folder " + folder +
                                                              ", whose files it would join"});
        // These paths are passed to compareTrees as paths to skip, so the output, its partial, the
        // partial's signed copy and the scratch folder are never treated as game files.
        skip = {p.out, partialPathFor(p.out), scratch, partialPathFor(p.out) + ".signed"};
        // A copy left over from a killed run is removed before any work. A foreign folder at that
        // path becomes a refusal.
        if (p.prove) {
            bool removed = false;
            std::string problem = clearStaleScratch(scratch, &removed);
            if (!problem.empty())
                refusals.push_back({"out.scratch-exists", problem});
            else if (removed)
                printProblem("pack", "note: removed " + scratch + ", a scratch copy left by an earlier pack");
        }
    }
    // Path problems end the run before the stub is read or the folders are compared.
    if (!refusals.empty())
        return refuse(refusals);

    PackRequest request;
    request.layout = p.layout;
    std::vector<uint8_t> stub;
    // readStub receives p.stub by pointer and may fill it. Its problems are kept, not returned at
    // once, so that compare problems are reported with them.
    for (const std::string& problem : readStub(&p.stub, &stub, &request.stubSize))
        refusals.push_back({"stub.unusable", problem});

    std::vector<TreeDiff> diffs;
    std::vector<std::string> compareProblems;
    if (!compareTrees(p.from, p.to, skip, &diffs, &compareProblems)) {
        // A comparison that stopped on Ctrl-C has written nothing, so there is no output or
        // scratch to remove.
        if (interruptRequested())
            return reportInterrupt(std::string(), std::string());
        for (const std::string& problem : compareProblems)
            refusals.push_back({"files.unusable", problem});
        return refuse(refusals);
    }

    // The list: NEW's own, which must describe NEW, or one made from it.
    std::vector<HashValueRecord> records;
    std::vector<uint8_t> listBytes;
    std::string listPath = ownListOf(p.to);
    const bool listMade = listPath.empty();
    // A made list has one record per file of NEW, in the order diffs[0] lists them. Each record is
    // zeroed first so that the unused bytes of its name are zero.
    if (listMade) {
        for (const TreeFile& f : diffs[0].files) {
            HashValueRecord r;
            std::memset(&r, 0, sizeof r);
            std::memcpy(r.name, f.recordName.data(), f.recordName.size());
            std::memcpy(r.checksum, f.checksum, 8);
            records.push_back(r);
        }
        listBytes = buildHashValueList(records);
        // From here on, listPath is the text used in messages and in the plan's "from", not a file
        // path.
        listPath = "the list made from " + p.to;
    } else {
        HashListFile list;
        std::string error;
        if (!readFileBytes(listPath, &listBytes, &error)) {
            refusals.push_back({"list.unreadable", error});
        } else if (!parseHashList(listBytes, &list, &error)) {
            refusals.push_back({"list.malformed", listPath + ": " + error});
        } else {
            records = list.records;
            // Each disagreement between NEW's own list and NEW's files becomes its own refusal,
            // with its own code.
            for (Finding d : listDifferences(records, diffs[0], listPath)) {
                d.text += " (the list must describe the new version's files)";
                refusals.push_back(d);
            }
        }
    }

    // planFolderPack decides the items, item 0 being the list. It also decides each item's record
    // index and each version's share, and adds its own refusals, warnings and notes.
    FolderPlan folders = planFolderPack(diffs, records, listPath, listBytes.size(), listMade, p.from);
    for (const Finding& r : folders.refusals)
        refusals.push_back(r);
    request.items = folders.items;
    request.records = &records;
    request.recordsFrom = listPath;
    PackPlan plan;
    // With only the list item there is no file to pack, so planPack is not run and plan keeps its
    // defaults.
    if (folders.items.size() > 1)
        for (const Finding& problem : planPack(request, &plan))
            refusals.push_back(problem);
    std::vector<Finding> warnings = folders.warnings;
    {
        // Junk that ships unless the maker excluded it or named it in NEW's own list.
        std::vector<std::string> names;
        for (const TreeFile& f : diffs[0].files)
            names.push_back(f.recordName);
        // A made list names every file of NEW, so passing it would excuse every junk file. That is
        // why only NEW's own list is passed.
        for (const std::string& w : junkWarnings(names, listMade ? nullptr : &records))
            warnings.push_back({"files.junk", w});
    }
    // Under --strict, each warning becomes a refusal that keeps its code, and none is printed as a
    // warning.
    if (p.strict) {
        for (Finding w : warnings) {
            w.text += " (--strict)";
            refusals.push_back(w);
        }
        warnings.clear();
    }

    Outcome outcome{&p, &folders, &plan, &records, listPath, listMade, refusals, warnings};
    // A plan never writes anything. With --json, warnings, notes and refusals appear only inside
    // the JSON document. The exit status still fails when there are refusals.
    if (p.plan) {
        if (p.json) {
            printPlanJson(outcome);
        } else {
            printPlanText(outcome);
            for (const Finding& w : warnings)
                printProblem("pack", "warning: " + w.text);
            for (const Finding& n : folders.notes)
                printProblem("pack", "note: " + n.text);
            for (const Finding& r : refusals)
                printProblem("pack", "refused: " + r.text);
        }
        return refusals.empty() ? kExitOk : kExitFailed;
    }
    // Warnings are printed before any refusal. Notes are printed only when the pack goes ahead.
    for (const Finding& w : warnings)
        printProblem("pack", "warning: " + w.text);
    if (!refusals.empty())
        return refuse(refusals);
    for (const Finding& n : folders.notes)
        printProblem("pack", "note: " + n.text);

    std::vector<PackEntry> entries;
    std::vector<std::vector<uint8_t>> sums;
    // plan.entries[i] pairs with folders.files[i]. Entry 0 is the list, whose bytes are held in
    // memory and whose checksum is computed here. The other entries are read from their source
    // path, using the checksum the comparison found.
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        PackEntry entry;
        entry.name = plan.entries[i].storedName;
        std::vector<uint8_t> sum(8);
        if (i == 0) {
            entry.data = listBytes;
            FileChecksum listSum;
            listSum.update(listBytes.data(), listBytes.size());
            listSum.store(sum.data());
        } else {
            std::memcpy(sum.data(), folders.files[i]->checksum, 8);
            // A path that corePath cannot convert stops the run before anything is written.
            if (!corePath(plan.entries[i].path, &entry.sourcePath)) {
                printProblem("pack", plan.entries[i].path + ": this path cannot be opened here (not in the ANSI code page)");
                return kExitFailed;
            }
        }
        entries.push_back(entry);
        sums.push_back(sum);
    }
    PackOptions options;
    options.layout = p.layout;
    options.stub = stub;
    UpdaterReport report;
    // The updater is written under its partial name. "interrupted" is the result's sentinel for
    // Ctrl-C, and it is told apart from other failures.
    std::string failure = writePlannedUpdater(p.out, plan, entries, options, true, sums, &report);
    if (failure == "interrupted")
        return reportInterrupt(p.out, std::string());
    if (!failure.empty()) {
        printProblem("pack", failure + "; nothing written");
        return kExitFailed;
    }
    // The partial path is what signing and the proof work on. placeOutput gives it OUT's name only
    // at the end.
    const std::string written = partialPathFor(p.out);
    std::printf("packed %s from %s -> %s: %zu changed, %zu added, %zu unchanged; %zu entries, %s layout, %u bytes\n",
                p.out.c_str(), foldersText(p.from).c_str(), p.to.c_str(), folders.changed, folders.added,
                folders.unchanged, plan.entries.size(), layoutName(p.layout), plan.fileSize);
    std::printf("hash value list: %s, %zu records\n", listPath.c_str(), records.size());
    printEntries(report);
    if (!p.maker.signCommand.empty()) {
        failure = signPackedUpdater(written, p.maker.signCommand, &report);
        // The interrupt is checked before the signing result, so a Ctrl-C during signing is
        // reported as an interruption.
        if (interruptRequested())
            return reportInterrupt(p.out, std::string());
        if (!failure.empty()) {
            discardOutput(p.out);
            printProblem("pack", "signing refused: " + failure + "; " + p.out + " not written");
            return kExitFailed;
        }
        std::printf("signed: %s\n", signatureLine(report).c_str());
    }

    if (p.prove) {
        // Each old version gets its own numbered sub-folder. Two --from give OUT.proof/1 and
        // OUT.proof/2. A failed makeScratch skips the loop, and the first failing proof ends it.
        failure = makeScratch(scratch);
        for (size_t v = 0; v < p.from.size() && failure.empty(); ++v) {
            ProofRequest proof;
            proof.updater = written;
            proof.oldFolder = p.from[v];
            proof.newFolder = p.to;
            proof.scratch = (fs::u8path(scratch) / std::to_string(v + 1)).u8string();
            proof.diff = &diffs[v];
            proof.list = listBytes;
            // The installed names come from the written updater's report, so the proof checks what
            // was actually packed.
            for (const EntryReport& e : report.entries)
                proof.installedNames.push_back(e.installedName);
            ProofReport proved;
            failure = proveUpdater(proof, &proved);
            if (interruptRequested())
                return reportInterrupt(p.out, scratch);
            if (!failure.empty()) {
                failure = "the proof for " + p.from[v] + " failed: " + failure;
                break;
            }
            if (proved.madeUninstallList)
                std::printf("proof: %s has no uninst.lst; the scratch copy got one naming its files\n",
                            p.from[v].c_str());
            // >>20 rounds down to whole MiB, so 3.9 MiB prints as 3.
            std::printf("proof: ok: the updater's run on a copy of %s (%zu files linked, %zu copied, %llu MiB) gives "
                        "%s file for file (%zu files checked, %llu MiB read)\n",
                        p.from[v].c_str(), proved.linked, proved.copied,
                        static_cast<unsigned long long>(proved.copiedBytes >> 20), p.to.c_str(), proved.checked,
                        static_cast<unsigned long long>(proved.readBytes >> 20));
        }
        // The scratch folder is removed whether the proofs passed or not, before any failure is
        // reported.
        removeScratch(scratch);
        if (!failure.empty()) {
            discardOutput(p.out);
            printProblem("pack", failure + "; " + p.out + " not written");
            return kExitFailed;
        }
    }
    // Only after packing, and signing and proving when asked, does the partial become OUT.
    failure = placeOutput(p.out);
    if (failure == "interrupted")
        return reportInterrupt(p.out, std::string());
    if (!failure.empty()) {
        printProblem("pack", failure + "; nothing written");
        return kExitFailed;
    }
    std::printf("written: %s\n", p.out.c_str());
    return kExitOk;
}

} // namespace tool
