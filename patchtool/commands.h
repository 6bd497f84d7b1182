// The subcommands of patchtool. Each takes the arguments after its own name
// and returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "patchtool/updater_report.h"

namespace tool {

const int kExitOk = 0;
const int kExitFailed = 1;    // refused, a check failed, the run did not succeed
const int kExitUsage = 2;     // the command line itself is wrong

int runPack(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runVerify(const std::vector<std::string>& args);
int runHvl(const std::vector<std::string>& args);
int runApply(const std::vector<std::string>& args);
int runPackFolders(const std::vector<std::string>& args);   // pack --from OLD --to NEW

// ---- options shared by the commands ---------------------------------------

// The tool's version, as --version prints it.
extern const char* const kToolVersion;

// --quiet: nothing on standard output but a --json document, no progress
// line; warnings and refusals still go to standard error. Taken out of the
// arguments by main wherever it stands before "--".
extern bool gQuiet;

// The options of the commands that read version folders and write
// updaters: --exclude PATTERN (repeatable) and --sign-cmd "COMMAND {in} {out}".
struct MakerOptions {
    std::vector<std::string> excludes;
    std::string signCommand;
};
// The lines of help that describe them.
extern const char* const kExcludeHelp;
extern const char* const kSignHelp;
// When args[*i] is --exclude or --sign-cmd, takes it and its value into
// *options, moves *i to the value and returns 1; -1 with *error when the
// value is missing or unusable; 0 when args[*i] is neither.
int takeMakerOption(const std::vector<std::string>& args, size_t* i, MakerOptions* options, std::string* error);

// Text as a JSON string, quotes included; the text is UTF-8.
std::string jsonText(const std::string& s);
std::string jsonList(const std::vector<std::string>& items);

// Shared by the subcommands.
bool wantsHelp(const std::vector<std::string>& args);
int usageError(const char* command, const std::string& message, const char* usage);
void printProblem(const char* command, const std::string& message);   // "patchtool CMD: message" on stderr
// The table of entries (name, offset, size, what verifies it) on stdout.
void printEntries(const UpdaterReport& report);
const char* layoutName(ArchiveLayout layout);

// The updater's own run of the updater file on folder (both UTF-8), as
// apply does it; with showFiles each file is printed as it is staged and
// installed. 0 with *problem when the run cannot be started (a path the
// run cannot take); else 1 with the run's *result.
int applyUpdaterRun(const std::string& updater, const std::string& folder, bool showFiles, UpdateResult* result,
                    std::string* problem);

} // namespace tool
