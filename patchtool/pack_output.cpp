/*
 * Writes a planned updater under the partial name, reads it back with the updater's reader and
 * holds it against the plan, then gives it its final name or removes it. readStub finds and loads
 * the stub first. writePlannedUpdater registers the partial file for removal on a second interrupt
 * and wraps the platform's write call so writes fail once an interrupt is flagged. It then writes,
 * restores the call, and checks the read-back. After a successful write, placeOutput or
 * discardOutput must follow; each one clears the interrupt registration.
 */
#include "patchtool/pack_output.h"

#include <cstring>
#include <filesystem>

#include "patchtool/interrupt.h"
#include "patchtool/text_codec.h"
#include "platform/os.h"
#include "patchtool/tool_files.h"
#include "patchtool/tool_platform.h"

namespace tool {
namespace {

// Compares the read-back of the written file with the plan.
std::string readBackProblem(const UpdaterReport& r, const PackPlan& plan, ArchiveLayout layout, bool withList,
                            const std::vector<std::vector<uint8_t>>& sums)
{
    // Checks go from the whole file down to each entry, and the first difference found is
    // returned.
    if (r.loadResult != UPDATE_OK)
        return std::string("the updater's reader refuses it: ") + updateResultName(r.loadResult);
    if (r.layout != layout || r.count != plan.entries.size() || r.dataStart != plan.dataStart ||
        r.fileSize != plan.fileSize)
        return "its header, table or size differ from what was planned";
    if (r.listLoaded != withList)
        return "the updater does not find the hash value list in it";
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedEntry& p = plan.entries[i];
        const EntryReport& e = r.entries[i];
        // An entry with a record must read back as verified, and any other as unverified. sums[i]
        // must hold at least 8 bytes, since that many are compared.
        EntryState expected = p.record >= 0 ? ENTRY_VERIFIED : ENTRY_UNVERIFIED;
        if (e.name != p.storedName || e.offset != p.offset || e.size != p.size ||
            e.installedName != p.installedName || e.state != expected || std::memcmp(e.actual, sums[i].data(), 8) != 0)
            return "entry " + std::to_string(i) + " (" + showName(p.storedName) + ") reads back as " +
                   entryStateName(e.state) + ", not as the file " + p.path;
    }
    return std::string();
}

// The writer's calls go through the seam; during a pack an interrupt makes
// the next chunk's write fail, so a large updater stops within a chunk.
int (*gWriteFile)(os::FileRef, const void*, uint32_t, uint32_t*) = nullptr;

int writeUnlessInterrupted(os::FileRef file, const void* buffer, uint32_t count, uint32_t* done)
{
    // The flag is checked before every chunk, so after an interrupt the next write returns 0 and
    // the writer gives up.
    if (interruptRequested())
        return 0;
    return gWriteFile(file, buffer, count, done);
}

std::string defaultStub()
{
    std::string self = toolPath();
    if (self.empty())
        return std::string();
    std::filesystem::path folder = std::filesystem::u8path(self).parent_path();
    // The sibling win32 folder is tried before the tool's own folder, and the first regular file
    // found wins. lexically_normal removes the "..".
    for (const std::filesystem::path& candidate : {folder / ".." / "win32" / "updater.exe", folder / "updater.exe"}) {
        FileInfo info = fileInfo(candidate.u8string());
        if (info.regular)
            return candidate.lexically_normal().u8string();
    }
    return std::string();
}

} // namespace

std::vector<std::string> readStub(std::string* path, std::vector<uint8_t>* bytes, uint64_t* size)
{
    std::vector<std::string> problems;
    if (path->empty()) {
        *path = defaultStub();
        if (path->empty()) {
            problems.push_back("no stub: updater.exe is neither in ../win32/ nor beside this tool; give --stub FILE");
            return problems;
        }
    }
    FileInfo info = fileInfo(*path);
    *size = info.size;
    std::string error;
    // A stub of kPayloadOffset bytes or more is not read, so bytes stays empty and planPack
    // reports the size. A path that is not a regular file still goes to readFileBytes, which
    // reports why it cannot be read.
    if (info.regular && info.size >= kPayloadOffset) {
        // planPack names the size
    } else if (!readFileBytes(*path, bytes, &error)) {
        problems.push_back("--stub " + error);
    } else {
        std::string problem = stubProblem(*bytes);
        if (!problem.empty())
            problems.push_back("the stub " + *path + " " + problem);
    }
    return problems;
}

std::string writePlannedUpdater(const std::string& out, const PackPlan& plan, const std::vector<PackEntry>& entries,
                                const PackOptions& options, bool withList,
                                const std::vector<std::vector<uint8_t>>& sums, UpdaterReport* report)
{
    const std::string partial = partialPathFor(out);
    std::string nativePartial;
    if (!corePath(partial, &nativePartial))
        return partial + ": this path cannot be written here (not in the ANSI code page)";
    // The file is registered before writing, so a second interrupt during the write removes it.
    removeOnInterrupt(nativePartial);
    // The real call is saved before the swap and put back right after writeUpdater, whether it
    // succeeded or not.
    gWriteFile = os::calls().writeFile;
    os::calls().writeFile = writeUnlessInterrupted;
    std::string error;
    int written = writeUpdater(nativePartial, entries, options, &error);
    os::calls().writeFile = gWriteFile;
    std::string failure;
    // The interrupt is tested first, because a write failed by the wrapper would otherwise be
    // reported as a plain write error.
    if (interruptRequested()) {
        failure = "interrupted";
    } else if (!written) {
        failure = "writing " + partial + " failed: " + error;
    } else if (!readUpdaterReport(partial, true, report)) {
        failure = partial + ": cannot be opened to read it back";
    } else {
        std::string problem = readBackProblem(*report, plan, options.layout, withList, sums);
        if (!problem.empty())
            failure = "reading back " + partial + ": " + problem;
    }
    // Any failure removes the partial file and clears the registration. On success both remain for
    // placeOutput or discardOutput.
    if (!failure.empty())
        discardOutput(out);
    return failure;
}

std::string placeOutput(const std::string& out)
{
    std::string error;
    // An interrupt before the move counts as a failure, and the partial file is removed below.
    if (interruptRequested()) {
        error = "interrupted";
    } else if (!moveIntoPlace(partialPathFor(out), out, &error)) {
        discardOutput(out);
        return error;
    }
    if (!error.empty())
        discardOutput(out);
    // Once the file has its final name, a second interrupt has nothing left to remove.
    removeOnInterrupt(std::string());
    return error;
}

void discardOutput(const std::string& out)
{
    // The partial path is derived from out, so this removes the same file writePlannedUpdater
    // wrote.
    removeFile(partialPathFor(out));
    removeOnInterrupt(std::string());
}

} // namespace tool
