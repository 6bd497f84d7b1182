// patchtool: builds and checks updater files for the people who make patches.
#include <cstdio>
#include <string>
#include <vector>

#include "patchtool/commands.h"
#include "patchtool/tool_platform.h"

namespace {

// This usage text goes to standard error with the usage status when the command line is empty or
// unknown, and to standard output for help.
const char* const kOverview =
    "usage: patchtool COMMAND ...\n"
    "\n"
    "  pack -o OUT [--stub FILE] [--hvl FILE] [--layout long|short]\n"
    "       [--sign-cmd CMD] [NAME=]PATH...\n"
    "                         write an updater from the stub and payload files\n"
    "  pack --from OLD --to NEW -o OUT [--plan [--json]] [--prove] [--strict]\n"
    "       [--exclude PATTERN]... [--sign-cmd CMD]\n"
    "                         write the updater that turns version folder OLD\n"
    "                         into NEW, and prove it on a copy of OLD\n"
    "  list UPDATER [--json]  show an updater's table\n"
    "  verify UPDATER [--json]\n"
    "                         check every entry's data against its record\n"
    "  hvl make DIR -o FILE [--exclude PATTERN]...\n"
    "                         make the hash value list of a game folder\n"
    "  hvl show FILE          show a hash value list\n"
    "  hvl check DIR FILE     which listed files are missing or differ in DIR\n"
    "  apply UPDATER DIR      apply an updater's payload to a folder as the updater does\n"
    "\n"
    "Options of every command:\n"
    "  --quiet                nothing on standard output but a --json document,\n"
    "                         no progress line; warnings and refusals still go\n"
    "                         to standard error\n"
    "  --help                 the command's own help\n"
    "patchtool --version prints the tool's version.\n"
    "\n"
    "patchtool COMMAND --help tells more. Exit status: 0 success, 1 refused or\n"
    "failed, 2 a wrong command line. Names are given and shown in UTF-8 and\n"
    "stored in code page 932; on Windows any ANSI code page will do.\n";

// Takes --quiet out of args wherever it stands before "--".
bool takeQuiet(std::vector<std::string>* args)
{
    bool quiet = false;
    // The index advances only when nothing was erased, because erase moves the next argument into
    // position i. Arguments after "--" are left as they are.
    for (size_t i = 0; i < args->size();) {
        if ((*args)[i] == "--")
            break;
        if ((*args)[i] == "--quiet" || (*args)[i] == "-q") {
            quiet = true;
            args->erase(args->begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return quiet;
}

// Any "--json" before "--" counts, wherever it stands among the command's arguments.
bool hasJson(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    tool::setUpConsole();
    tool::setUpFileCalls();
    std::vector<std::string> args = tool::commandLineArguments(argc, argv);
    // The quiet flag is taken out before the command is read, so "--quiet pack ..." and "pack
    // --quiet ..." both work. A lone "--quiet" leaves args empty.
    tool::gQuiet = takeQuiet(&args);
    // A --json document must still reach standard output, so output is silenced only when there is
    // none.
    if (tool::gQuiet && !hasJson(args))
        tool::silenceStandardOutput();
    // With no command, the usage text goes to standard error and main returns the usage status.
    if (args.empty()) {
        std::fputs(kOverview, stderr);
        return tool::kExitUsage;
    }
    const std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        // Help is a success and goes to standard output. Under --quiet without --json that output
        // is silenced, so help prints nothing.
        std::printf("patchtool %s\n\n%s", tool::kToolVersion, kOverview);
        return tool::kExitOk;
    }
    if (command == "--version" || command == "version") {
        std::printf("patchtool %s\n", tool::kToolVersion);
        return tool::kExitOk;
    }
    // Each command gets the arguments after its name, with --quiet already removed, and its status
    // becomes the process's exit status.
    if (command == "pack")
        return tool::runPack(rest);
    if (command == "list")
        return tool::runList(rest);
    if (command == "verify")
        return tool::runVerify(rest);
    if (command == "hvl")
        return tool::runHvl(rest);
    if (command == "apply")
        return tool::runApply(rest);
    std::fprintf(stderr, "patchtool: unknown command \"%s\"\n\n%s", command.c_str(), kOverview);
    return tool::kExitUsage;
}
