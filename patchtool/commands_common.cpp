/*
 * Holds what the subcommands share: the version string, the --quiet flag, the help text and
 * parsing of the maker options, JSON string building, help detection, the standard-error message
 * formats and the entry table. takeMakerOption passes every --exclude straight to the folder
 * filter, so its patterns are in force as soon as the command line is read, without MakerOptions
 * being handed on. usageError returns kExitUsage, so a command can return its result directly.
 */
#include <cstdio>

#include "patchtool/commands.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/folder_filter.h"
#include "patchtool/text_codec.h"

namespace tool {

const char* const kToolVersion = "1.1.0";

bool gQuiet = false;

const char* const kExcludeHelp =
    "  --exclude PATTERN  leave out the files PATTERN matches, as if the folder\n"
    "                 lacked them (repeatable). \"*\" and \"?\" match within one\n"
    "                 name, letter case is ignored; a PATTERN without \"/\" or \"\\\"\n"
    "                 matches any file or folder name (\"Thumbs.db\", \"*.bak\",\n"
    "                 \"__MACOSX\"), one with it the path from the folder's top\n"
    "                 (\"save/*.sav\"). Thumbs.db, desktop.ini and .DS_Store are\n"
    "                 warned about unless excluded or named in the new KVX.hvl.\n";

const char* const kSignHelp =
    "  --sign-cmd \"COMMAND {in} {out}\"  sign the packed updater: runs COMMAND\n"
    "                 (through the shell; cmd.exe on Windows) with {in} the packed\n"
    "                 file and {out} where the signed one goes, then reads the\n"
    "                 signed file with the updater's own reader and requires the\n"
    "                 same entries with the same data and a certificate table\n"
    "                 after the payload; only then it takes OUT's name. With\n"
    "                 --prove the proof runs the signed file. For example:\n"
    "                 --sign-cmd \"osslsigncode sign -pkcs12 key.pfx -readpass\n"
    "                 pass.txt -h sha256 -t http://timestamp.example -in {in}\n"
    "                 -out {out}\"\n";

// Returns 1 with *i on the value, so the caller's own increment steps past it. For a missing value
// *i stays on the option; for an unusable value it already points at the value.
int takeMakerOption(const std::vector<std::string>& args, size_t* i, MakerOptions* options, std::string* error)
{
    const std::string& a = args[*i];
    if (a != "--exclude" && a != "--sign-cmd")
        return 0;
    if (*i + 1 >= args.size()) {
        *error = a + " needs a value";
        return -1;
    }
    const std::string& value = args[++*i];
    if (a == "--exclude") {
        if (value.empty()) {
            *error = "--exclude needs a pattern";
            return -1;
        }
        options->excludes.push_back(value);
        // The filter gets the whole list gathered so far each time, so after two --exclude options
        // it holds both patterns, not only the last.
        setExcludePatterns(options->excludes);
        return 1;
    }
    // A second --sign-cmd is refused rather than replacing the first.
    if (!options->signCommand.empty()) {
        *error = "--sign-cmd given twice";
        return -1;
    }
    // Only the presence of both placeholders is checked, anywhere in the text and at least once
    // each.
    if (value.find("{in}") == std::string::npos || value.find("{out}") == std::string::npos) {
        *error = "--sign-cmd needs {in} and {out} in its command (\"" + value + "\")";
        return -1;
    }
    options->signCommand = value;
    return 1;
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    // The bytes are read as unsigned, so the bytes of multi-byte UTF-8 compare above 0x20 instead
    // of as negative values.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    // Items are separated by a comma and a space: {"a","b"} gives ["a", "b"], and an empty vector
    // gives [].
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + jsonText(items[i]);
    return out + "]";
}

// Arguments after "--" are operands, so {"x", "--", "-h"} gives false.
bool wantsHelp(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

int usageError(const char* command, const std::string& message, const char* usage)
{
    std::fprintf(stderr, "patchtool %s: %s\nusage: %s\n(patchtool %s --help for more)\n", command,
                 message.c_str(), usage, command);
    return kExitUsage;
}

void printProblem(const char* command, const std::string& message)
{
    std::fprintf(stderr, "patchtool %s: %s\n", command, message.c_str());
}

const char* layoutName(ArchiveLayout layout)
{
    // Any layout other than ARCHIVE_LAYOUT_LONG is shown as short.
    return layout == ARCHIVE_LAYOUT_LONG ? "long" : "short";
}

void printEntries(const UpdaterReport& report)
{
    std::printf("  %-3s %-10s %12s  %-32s %s\n", "#", "offset", "size", "name", "checked by");
    for (size_t i = 0; i < report.entries.size(); ++i) {
        const EntryReport& e = report.entries[i];
        std::string verifiedBy;
        // An entry with a record shows that record's name and the checksum it expects; an entry
        // without one shows unverified.
        if (e.hasRecord)
            verifiedBy = "record " + showName(e.installedName) + " " + checksumHex(e.expected);
        else
            verifiedBy = "unverified";
        std::string name = showName(e.name);
        std::printf("  %-3zu 0x%08x %12u  %-32s %s", i, e.offset, e.size, name.c_str(), verifiedBy.c_str());
        // The state appears in brackets only for states other than not read and unverified, so a
        // plain listing carries no marks.
        if (e.state != ENTRY_NOT_READ && e.state != ENTRY_UNVERIFIED)
            std::printf("  [%s]", entryStateName(e.state));
        std::printf("\n");
    }
}

} // namespace tool
