// patchtool list and verify: an updater file as the updater reads it.
#include <cstdio>

#include "patchtool/commands.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/name_messages.h"
#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"

namespace tool {
namespace {

// The list and verify usage lines differ only in the command word; parseArgs takes the one to
// print.
const char* const kListUsage = "patchtool list UPDATER [--json]";
const char* const kVerifyUsage = "patchtool verify UPDATER [--json]";

// The updater's path and whether --json was given; 0 with *status for a
// wrong command line.
int parseArgs(const char* command, const std::vector<std::string>& args, const char* usage, std::string* path,
              bool* json, int* status)
{
    *json = false;
    // --json is taken out wherever it appears, however often; whatever remains must be the updater
    // alone.
    std::vector<std::string> rest;
    for (const std::string& a : args) {
        if (a == "--json")
            *json = true;
        else
            rest.push_back(a);
    }
    // "list a b" gets "expects exactly one updater", and so does "list -x", because a lone
    // remaining argument starting with '-' is taken as a stray option. "-" by itself is accepted
    // as a path.
    if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-')) {
        *status = usageError(command, rest.empty() ? "no updater given" : "expects exactly one updater", usage);
        return 0;
    }
    *path = rest[0];
    return 1;
}

// Opens and loads UPDATER; prints the header lines unless json. 0 when the
// table is unreadable (the message says why).
int loadReport(const char* command, const std::string& path, bool json, bool readData, UpdaterReport* report,
               int* status)
{
    // The file is examined first, so a failure can be worded as no such file, not a regular file,
    // or cannot open.
    FileInfo info = fileInfo(path);
    // readData is false for list, which reads only the table, and true for verify, which also
    // reads each entry's data.
    if (!info.regular || !readUpdaterReport(path, readData, report)) {
        printProblem(command, path + ": " + (!info.exists ? "no such file" : !info.regular ? "not a regular file"
                                                                                           : "cannot open for reading"));
        *status = kExitFailed;
        return 0;
    }
    // A load failure is explained from the result code and the file size. A too-many-entries
    // result names the 32-entry limit. Otherwise a file of 0x40000 bytes or fewer is blamed on
    // ending before the payload, and any larger file on a short or unreadable header or table.
    if (report->loadResult != UPDATE_OK) {
        std::string why = report->loadResult == UPDATE_E_TOO_MANY_ENTRIES
                              ? "its archive header declares more than 32 entries"
                              : info.size <= 0x40000 ? "it ends at or before 0x40000, where the payload starts"
                                                     : "its archive header or entry table is short or unreadable";
        printProblem(command, path + ": " + why + " (the updater reports " + updateResultName(report->loadResult) + ")");
        *status = kExitFailed;
        return 0;
    }
    // In JSON mode nothing is printed here; printReportJson prints these facts itself.
    if (json)
        return 1;
    std::printf("updater: %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(info.size));
    // The entry width follows the layout: 128 bytes for the long layout, 32 for any other.
    std::printf("layout: %s (%u-byte entries), %u entries, data area at 0x%x\n", layoutName(report->layout),
                report->layout == ARCHIVE_LAYOUT_LONG ? 128u : 32u, report->count, report->dataStart);
    // Three cases: the KVX.hvl entry loaded as a list, an entry by that name that did not parse,
    // or no such entry at all.
    if (report->listLoaded)
        std::printf("hash value list: KVX.hvl, %u records\n", report->listRecords);
    else if (report->listEntry)
        std::printf("hash value list: the KVX.hvl entry is not a hash value list; every file installs unverified\n");
    else
        std::printf("hash value list: none; every file installs unverified\n");
    return 1;
}

// What a verify line says about an entry, and whether it fails the check.
struct Verdict {
    // Text shown after the entry name in a verify line and as "note" in JSON.
    std::string text;   // after the name
    // True when this entry alone fails verify.
    bool failed;
};

// Verified and unverified entries pass; mismatch, short and every other state fail. Any other
// state falls to the default branch, which reports the data as unreachable.
Verdict verdictOf(const UpdaterReport& report, const EntryReport& e)
{
    Verdict v{std::string(), false};
    switch (e.state) {
    case ENTRY_VERIFIED:
        v.text = "(record " + showName(e.installedName) + " " + checksumHex(e.actual) + ")";
        break;
    case ENTRY_UNVERIFIED:
        v.text = "(no record; checksum " + checksumHex(e.actual) + ")";
        break;
    case ENTRY_MISMATCH:
        v = {"the data's checksum is " + checksumHex(e.actual) + ", its record " + showName(e.installedName) +
                 " says " + checksumHex(e.expected),
             true};
        break;
    case ENTRY_SHORT:
        v = {"the file ends after " + std::to_string(e.bytesRead) + " of its " + std::to_string(e.size) + " bytes",
             true};
        break;
    default: {
        // 24 bytes hold "0x", up to 16 hex digits and the NUL.
        char at[24];
        // The data start is widened to 64 bits before the offset is added, so the sum cannot wrap:
        // 0x40100 plus 0xFFFF0000 prints as 0x10003 0100 without wrapping, that is 0x100030100.
        std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(report.dataStart) + e.offset);
        v = {std::string("its data at ") + at + " cannot be reached (past 2 GiB or past the end)", true};
        break;
    }
    }
    return v;
}

// The whole report as one JSON document on stdout; verify adds each
// entry's state and the counts.
// refused: the payload-name faults verify found, null for list.
void printReportJson(const std::string& path, const UpdaterReport& r, const std::vector<NameFault>* refused, bool ok)
{
    // A null refused list selects the list form; a non-null one adds the verify fields.
    const bool verify = refused != nullptr;
    std::printf("{\n  \"updater\": %s,\n  \"size\": %llu,\n", jsonText(path).c_str(),
                static_cast<unsigned long long>(fileInfo(path).size));
    std::printf("  \"layout\": \"%s\",\n  \"data_start\": %u,\n", layoutName(r.layout), r.dataStart);
    // Each c_str here comes from a temporary string that lives until the end of the printf
    // statement, and printf reads it before then.
    std::printf("  \"hash_value_list\": %s,\n",
                r.listLoaded ? ("{\"records\": " + std::to_string(r.listRecords) + "}").c_str()
                             : r.listEntry ? "\"not a hash value list\"" : "null");
    std::printf("  \"entries\": [");
    // The counts are recomputed here with the same rules runVerify uses.
    unsigned verified = 0, unverified = 0, failed = 0;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const EntryReport& e = r.entries[i];
        // A comma comes before every entry but the first, and each entry's closing brace is
        // printed after the optional verify fields.
        std::printf("%s\n    {\"name\": %s, \"offset\": %u, \"size\": %u, \"record\": %s", i ? "," : "",
                    jsonText(showName(e.name)).c_str(), e.offset, e.size,
                    e.hasRecord ? ("{\"name\": " + jsonText(showName(e.installedName)) + ", \"checksum\": " +
                                   jsonText(checksumHex(e.expected)) + "}")
                                      .c_str()
                                : "null");
        if (verify) {
            Verdict v = verdictOf(r, e);
            failed += v.failed ? 1 : 0;
            // An entry counts as verified or unverified only when its verdict did not fail.
            verified += !v.failed && e.state == ENTRY_VERIFIED ? 1 : 0;
            unverified += !v.failed && e.state == ENTRY_UNVERIFIED ? 1 : 0;
            std::printf(", \"state\": \"%s\", \"checksum\": %s, \"ok\": %s, \"note\": %s", entryStateName(e.state),
                        jsonText(checksumHex(e.actual)).c_str(), v.failed ? "false" : "true",
                        jsonText(v.text).c_str());
        }
        std::printf("}");
    }
    // An empty array prints as "[]"; a non-empty one closes on its own indented line.
    std::printf("%s],\n", r.entries.empty() ? "" : "\n  ");
    // after_payload is true only when a certificate exists and starts at or after the payload's
    // end. "checked" is always false, because the signature is only located, not verified.
    bool covers = r.certificateSize && r.certificateOffset >= r.payloadEnd;
    std::printf("  \"signature\": %s,\n",
                r.certificateSize ? ("{\"offset\": " + std::to_string(r.certificateOffset) + ", \"size\": " +
                                     std::to_string(r.certificateSize) + ", \"after_payload\": " +
                                     (covers ? "true" : "false") + ", \"checked\": false}")
                                        .c_str()
                                  : "null");
    std::printf("  \"is_program\": %s", r.isProgram ? "true" : "false");
    if (verify) {
        std::printf(",\n  \"refused\": [");
        for (size_t i = 0; i < refused->size(); ++i)
            std::printf("%s\n    {\"code\": %s, \"text\": %s}", i ? "," : "", jsonText((*refused)[i].code).c_str(),
                        jsonText((*refused)[i].text).c_str());
        std::printf("%s]", refused->empty() ? "" : "\n  ");
        // Each name fault adds one failure. A KVX.hvl entry that is not a list adds none here; it
        // shows only through the ok value the caller passes in.
        failed += static_cast<unsigned>(refused->size());
        std::printf(",\n  \"verified\": %u,\n  \"unverified\": %u,\n  \"failed\": %u,\n  \"ok\": %s", verified,
                    unverified, failed, ok ? "true" : "false");
    }
    std::printf("\n}\n");
}

} // namespace

// list never reads entry data. It exits with success whenever the table loaded, whatever the
// entries are.
int runList(const std::vector<std::string>& args)
{
    if (wantsHelp(args)) {
        std::printf("usage: %s\n\nShows the layout, the data area's start and every entry: its name, offset\n"
                    "(from the data area), size and the record of the hash value list that will\n"
                    "verify it, or \"unverified\". Reads only the table, not the data. Then\n"
                    "what follows the payload: a signature's certificate table (not\n"
                    "checked; osslsigncode verify checks it) or other bytes.\n"
                    "\n"
                    "  --json     the same as one JSON document.\n"
                    "  --quiet    print nothing; the exit status says whether the table\n"
                    "             is readable.\n",
                    kListUsage);
        return kExitOk;
    }
    UpdaterReport report;
    int status = kExitOk;
    std::string path;
    bool json = false;
    // Both helpers set status when they fail, and the second runs only if the first succeeded.
    if (!parseArgs("list", args, kListUsage, &path, &json, &status) ||
        !loadReport("list", path, json, false, &report, &status))
        return status;
    if (json) {
        printReportJson(path, report, nullptr, true);
        return kExitOk;
    }
    printEntries(report);
    std::string signature = signatureLine(report);
    if (!signature.empty())
        std::printf("%s\n", signature.c_str());
    return kExitOk;
}

// verify reads every entry's data and fails on any failed verdict, any name the updater would
// refuse, or a KVX.hvl entry that is not a list. A missing signature, or a stub that is no Windows
// program, only produces output lines.
int runVerify(const std::vector<std::string>& args)
{
    if (wantsHelp(args)) {
        std::printf("usage: %s\n\nReads the updater with the updater's own reader and checks every entry's\n"
                    "data against its record: verified, unverified (no record) or mismatch.\n"
                    "Fails on a mismatch, data that end early or cannot be reached, an\n"
                    "unreadable table, a KVX.hvl entry that is no hash value list, and\n"
                    "names the updater refuses (pack's rule).\n"
                    "A signature after the payload is reported, not checked: patchtool\n"
                    "does not hold the signed digest against the file (osslsigncode verify\n"
                    "-in UPDATER does).\n"
                    "\n"
                    "  --json     the same as one JSON document: every entry with its\n"
                    "             state, the counts and \"ok\".\n"
                    "  --quiet    print nothing; the exit status says the outcome.\n",
                    kVerifyUsage);
        return kExitOk;
    }
    UpdaterReport report;
    int status = kExitOk;
    std::string path;
    bool json = false;
    if (!parseArgs("verify", args, kVerifyUsage, &path, &json, &status) ||
        !loadReport("verify", path, json, true, &report, &status))
        return status;
    unsigned verified = 0, unverified = 0, failed = 0;
    for (const EntryReport& e : report.entries) {
        Verdict v = verdictOf(report, e);
        // The table is indexed directly by e.state: an empty word at 0, then verified through
        // unreachable from 1 upward. Each word is padded to 11 characters so the names line up.
        static const char* const kWords[] = {"", "verified   ", "unverified ", "mismatch   ", "short      ",
                                             "unreachable"};
        if (v.failed)
            ++failed;
        else if (e.state == ENTRY_VERIFIED)
            ++verified;
        else
            ++unverified;
        // Passing states get a single space before their text; failing states get ": " before the
        // reason.
        if (!json)
            std::printf("%s %s%s%s\n", kWords[e.state], showName(e.name).c_str(),
                        e.state == ENTRY_VERIFIED || e.state == ENTRY_UNVERIFIED ? " " : ": ", v.text.c_str());
    }
    // The updater refuses the whole payload before staging for any of these.
    std::vector<NamedEntry> named;
    // Each name carries the label "entry N" so a fault can say which entry it means.
    // payloadNameFaults applies the same rule pack refuses by.
    for (size_t i = 0; i < report.entries.size(); ++i)
        named.push_back(
            NamedEntry{report.entries[i].name, report.entries[i].installedName, "entry " + std::to_string(i)});
    std::vector<NameFault> nameFaults = payloadNameFaults(named);
    // True when there is an entry by the list's name but it did not parse as a list.
    const bool badList = report.listEntry && !report.listLoaded;
    if (json) {
        bool ok = failed == 0 && nameFaults.empty() && !badList;
        printReportJson(path, report, &nameFaults, ok);
        return ok ? kExitOk : kExitFailed;
    }
    for (const NameFault& fault : nameFaults)
        std::printf("refused     %s\n", fault.text.c_str());
    failed += static_cast<unsigned>(nameFaults.size());
    // In text mode a list that failed to parse counts as one more failure.
    if (report.listEntry && !report.listLoaded) {
        ++failed;
        std::printf("the KVX.hvl entry is not a hash value list: nothing would be verified, and it would replace "
                    "the install's own list\n");
    }
    std::string signature = signatureLine(report);
    if (!signature.empty())
        std::printf("%s\n", signature.c_str());
    // The stub check only warns; it never fails verify.
    if (!report.isProgram)
        std::printf("warning: the part before 0x40000 is not a Windows program\n");
    std::printf("verify: %s: %u verified, %u unverified, %u failed\n", failed ? "FAILED" : "ok", verified, unverified,
                failed);
    return failed ? kExitFailed : kExitOk;
}

} // namespace tool
