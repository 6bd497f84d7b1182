#include "update/install_folder.h"

#include <cstdio>
#include <cstring>

#include "payload/install_name.h"
#include "payload/payload_names.h"
#include "platform/os.h"

namespace {

// Final paths carry a "\\?\" prefix and may be longer than the path formed.
const uint32_t kFinalPathSize = 2 * kMaxPath;

// Without the "\\?\" prefix of a final path, "/" taken as "\" and a run of
// separators as one (a folder given with a trailing "\"), lowered: the file
// system compares names without regard to case, as lowerName does. A trail
// byte 0x5C stays part of its character.
void comparable(char* path)
{
    const char* in = path;
    if (std::strncmp(in, "\\\\?\\", 4) == 0)
        in += 4;
    char* out = path;
    int afterSeparator = 0;
    while (*in != 0) {
        if (isDoubleByteAt(in)) {
            *out++ = *in++;
            *out++ = *in++;
            afterSeparator = 0;
        } else if (*in == '\\' || *in == '/') {
            if (!afterSeparator)
                *out++ = '\\';
            ++in;
            afterSeparator = 1;
        } else {
            *out++ = *in++;
            afterSeparator = 0;
        }
    }
    *out = 0;
    lowerName(path);
}

// Each format fills a kMaxPath buffer and reports 0 when the result would not
// fit: a truncated path could name a different file.
int fits(int written) { return written >= 0 && static_cast<uint32_t>(written) < kMaxPath; }

const int kNothingThere = 2;
const int kHeld = 3;

// kHeld when the call that just failed was refused because another program
// holds the file for now, else 0.
int failure()
{
    uint32_t error = os::calls().lastError();
    return error == os::kErrorSharingViolation || error == os::kErrorAccessDenied ? kHeld : 0;
}

// Runs step until it no longer reports kHeld, waiting 50 ms, then twice as
// long each time: five waits, 1.55 s in all. A file still held after them
// counts as a failure.
template <typename Step>
int tryWhileHeld(Step step)
{
    uint32_t wait = 50;
    for (int tries = 0;; ++tries) {
        int done = step();
        if (done != kHeld)
            return done;
        if (tries == 5)
            return 0;
        os::calls().sleep(wait);
        wait *= 2;
    }
}

} // namespace

int InstallFolder::open(const char* path)
{
    if (folder_.isOpen())
        return 0;
    size_t length = std::strlen(path);
    if (length + 2 >= kMaxPath)
        return 0;
    uint32_t attributes = 0, links = 0;
    // The folder itself may lie behind a link, which is the player's choice:
    // what counts is where it resolves to, kept here once for every check.
    if (!folder_.openFolder(path) || !folder_.info(&attributes, &links) ||
        (attributes & os::kAttributeDirectory) == 0 ||
        (attributes & (os::kAttributeReparsePoint | os::kAttributeDevice)) != 0 ||
        !folder_.finalPath(finalPath_, kFinalPathSize)) {
        folder_.close();
        return 0;
    }
    std::memcpy(path_, path, length + 1);
    pathLength_ = length;
    return 1;
}

int InstallFolder::formPath(char* out, const char* name) const
{
    return fits(std::snprintf(out, kMaxPath, "%s\\%s", path_, name));
}

int InstallFolder::formTempPath(char* out, const char* name) const
{
    return fits(std::snprintf(out, kMaxPath, "%s\\%s%s", path_, name, kTemporarySuffix));
}

// 1 when the open file (or folder) at path, a path formed here, is a plain
// one of its own: the kind asked for, no reparse point, a file with one link,
// and its final path the folder's own followed by the rest of path.
int InstallFolder::isOwnAt(const FileHandle& file, const char* path, int folder) const
{
    uint32_t attributes = 0, links = 0;
    if (!file.info(&attributes, &links))
        return 0;
    if ((attributes & (os::kAttributeReparsePoint | os::kAttributeDevice)) != 0)
        return 0;
    if (folder ? (attributes & os::kAttributeDirectory) == 0
               : ((attributes & os::kAttributeDirectory) != 0 || links != 1))
        return 0;
    // A Unix symbolic link under Wine shows neither a reparse point nor a
    // second link; only its final path gives it away.
    char found[kFinalPathSize], expected[kFinalPathSize];
    if (!file.finalPath(found, kFinalPathSize))
        return 0;
    size_t length = std::strlen(finalPath_);
    const char* rest = path + pathLength_;
    size_t restLength = std::strlen(rest);
    if (length + restLength >= kFinalPathSize)
        return 0;
    std::memcpy(expected, finalPath_, length);
    std::memcpy(expected + length, rest, restLength + 1);
    comparable(found);
    comparable(expected);
    return std::strcmp(found, expected) == 0 ? 1 : 0;
}

int InstallFolder::foldersAreOwn(const char* name) const
{
    char path[kMaxPath];
    if (!folder_.isOpen() || !formPath(path, name))
        return 0;
    for (size_t at = pathLength_ + 1; path[at] != 0; ++at) {
        char c = path[at];
        if (isDoubleByteAt(path + at)) {
            ++at;
            continue;
        }
        if (c != '\\' && c != '/')
            continue;
        path[at] = 0;
        FileHandle folder;
        int own = folder.openFolder(path) && isOwnAt(folder, path, 1);
        path[at] = c;
        if (!own)
            return 0;
    }
    return 1;
}

// 1 deleted, kNothingThere when the name holds nothing, 0 refused or failed.
int InstallFolder::deleteIfOwn(const char* path)
{
    return tryWhileHeld([&]() {
        FileHandle file;
        if (!file.openName(path, 1)) {
            int held = failure();
            return os::calls().getFileAttributes(path) == os::kInvalidAttributes ? kNothingThere : held;
        }
        if (!isOwnAt(file, path, 0))
            return 0;
        // A read-only file refuses to be deleted.
        file.setAttributes(os::kAttributeNormal);
        return file.deleteName(path) ? 1 : failure();
    });
}

int InstallFolder::createOwn(const char* path, FileHandle& out)
{
    // When the exclusive create fails with nothing there, it failed for a
    // reason of its own (no such folder, no room): no second try.
    if (!out.createNew(path) && (deleteIfOwn(path) != 1 || !out.createNew(path)))
        return 0;
    // A folder on the way swapped for a link since it was checked would have
    // put the new file elsewhere: it is ours and empty, so it goes again.
    if (isOwnAt(out, path, 0))
        return 1;
    out.deleteName(path);
    out.close();
    return 0;
}

int InstallFolder::freeOrOwn(const char* path, int resetAttributes) const
{
    FileHandle file;
    if (!file.openName(path, 0))
        return os::calls().getFileAttributes(path) == os::kInvalidAttributes ? 1 : 0;
    if (!isOwnAt(file, path, 0))
        return 0;
    if (resetAttributes)
        file.setAttributes(os::kAttributeNormal);
    return 1;
}

// The move goes through the checked handle of from and replaces whatever
// name is at to, a link included, without following it.
int InstallFolder::moveOwn(const char* from, const char* to)
{
    return tryWhileHeld([&]() {
        FileHandle file;
        if (!file.openName(from, 1))
            return failure();
        if (!isOwnAt(file, from, 0))
            return 0;
        return file.moveName(from, to) ? 1 : failure();
    });
}

int InstallFolder::canStage(const char* name) const
{
    char path[kMaxPath];
    return folder_.isOpen() && formTempPath(path, name) && foldersAreOwn(name);
}

int InstallFolder::createStaged(const char* name, FileHandle& out)
{
    char path[kMaxPath];
    return folder_.isOpen() && formTempPath(path, name) && foldersAreOwn(name) && createOwn(path, out);
}

int InstallFolder::finishStaged(FileHandle& file)
{
    int flushed = file.flush();
    file.close();
    return flushed;
}

int InstallFolder::canReplace(const char* name) const
{
    char path[kMaxPath];
    return folder_.isOpen() && formPath(path, name) && freeOrOwn(path, 0);
}

int InstallFolder::installStaged(const char* name)
{
    char tempPath[kMaxPath], path[kMaxPath];
    return folder_.isOpen() && formTempPath(tempPath, name) && formPath(path, name) && freeOrOwn(path, 1) &&
           moveOwn(tempPath, path);
}

int InstallFolder::deleteStaged(const char* name)
{
    char path[kMaxPath];
    return folder_.isOpen() && formTempPath(path, name) && deleteIfOwn(path) != 0;
}

int InstallFolder::openList(const char* name, FileHandle& out) const
{
    char path[kMaxPath];
    return folder_.isOpen() && formPath(path, name) && out.openRead(path) && isOwnAt(out, path, 0);
}

int InstallFolder::createSide(const char* sideName, FileHandle& out)
{
    char path[kMaxPath];
    return folder_.isOpen() && formPath(path, sideName) && foldersAreOwn(sideName) && createOwn(path, out);
}

int InstallFolder::finishSide(FileHandle& file) { return file.flush(); }

int InstallFolder::replaceBySide(FileHandle& side, const char* sideName, const char* listName, int lastChange)
{
    char sidePath[kMaxPath], path[kMaxPath];
    if (!folder_.isOpen() || !formPath(sidePath, sideName) || !formPath(path, listName))
        return 0;
    if (!tryWhileHeld([&]() { return side.moveName(sidePath, path) ? 1 : failure(); }))
        return 0;
    // On Windows the flush of the renamed file commits the journal up to its
    // rename; POSIX also flushes the folder, where renames are recorded.
    int done = !lastChange || side.flushWithNames(path);
    side.close();
    return done;
}

int InstallFolder::deleteSide(const char* sideName)
{
    char path[kMaxPath];
    return folder_.isOpen() && formPath(path, sideName) && deleteIfOwn(path) != 0;
}

int InstallFolder::testPresence(const char* name, int* present) const
{
    char path[kMaxPath];
    if (!folder_.isOpen() || !formPath(path, name))
        return 0;
    *present = os::calls().getFileAttributes(path) != os::kInvalidAttributes;
    return 1;
}
