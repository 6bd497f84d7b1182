/*
 * Runs the maker's signing command on a packed updater and reads the written file back with the
 * updater's own reader. That file replaces the packed one only when its header and every entry's
 * place, state and checksum match the packed report, and a certificate table follows the payload.
 */
#include "patchtool/sign_step.h"

#include <cstring>

#include "patchtool/text_codec.h"
#include "patchtool/tool_files.h"
#include "patchtool/tool_platform.h"

namespace tool {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes past the inserted text, so a replacement that itself contains from is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Why the signed file is not the packed one with a signature; empty when it is.
std::string signedProblem(const UpdaterReport& packed, const UpdaterReport& signedFile)
{
    if (signedFile.loadResult != UPDATE_OK)
        return std::string("the updater cannot read its payload (") + updateResultName(signedFile.loadResult) + ")";
    if (signedFile.layout != packed.layout || signedFile.count != packed.count ||
        signedFile.dataStart != packed.dataStart || signedFile.entries.size() != packed.entries.size())
        return "its archive header differs from the packed one";
    for (size_t i = 0; i < packed.entries.size(); ++i) {
        const EntryReport& a = packed.entries[i];
        const EntryReport& b = signedFile.entries[i];
        if (a.name != b.name || a.offset != b.offset || a.size != b.size)
            return "entry " + std::to_string(i) + " (" + showName(a.name) + ") is not where it was packed";
        // A matching place is not enough: the entry's state and checksum bytes must match too, so
        // data changed by the command are caught.
        if (b.state != a.state || std::memcmp(a.actual, b.actual, sizeof a.actual) != 0)
            return showName(a.name) + ": its data differ from the packed ones";
    }
    if (!signedFile.isProgram)
        return "the part before 0x40000 is no longer a Windows program";
    if (signedFile.certificateSize == 0)
        return "it carries no signature (no certificate table): did the command sign it?";
    // A certificate table that starts before the payload's end would overlap or precede it.
    if (signedFile.certificateOffset < signedFile.payloadEnd)
        return "its certificate table does not follow the payload";
    return std::string();
}

} // namespace

std::string signPackedUpdater(const std::string& path, const std::string& command, UpdaterReport* report)
{
    // Kept by value, because reading the signed file back overwrites *report.
    const UpdaterReport packed = *report;
    const std::string signedPath = path + ".signed";
    // A leftover from an earlier run must not pass for the command's output in the checks below.
    removeFile(signedPath);
    const std::string line =
        replaced(replaced(command, "{in}", shellQuoted(path)), "{out}", shellQuoted(signedPath));
    int status = runShellCommand(line);
    std::string problem;
    if (status != 0) {
        problem = "the signing command " +
                  (status < 0 ? std::string("could not be run or was stopped") : "failed (exit status " + std::to_string(status) + ")") +
                  ": " + line;
    } else if (!fileInfo(signedPath).regular) {
        problem = "the signing command wrote no " + signedPath + ": " + line;
    } else if (!readUpdaterReport(signedPath, true, report)) {
        problem = signedPath + ": cannot be opened to read it back";
    } else {
        std::string why = signedProblem(packed, *report);
        if (!why.empty())
            problem = "the signed file " + signedPath + ": " + why;
    }
    if (problem.empty() && !moveIntoPlace(signedPath, path, &problem))
        problem = "the signed file: " + problem;
    // The temporary file is removed whatever failed, the rename included.
    if (!problem.empty())
        removeFile(signedPath);
    return problem;
}

} // namespace tool
