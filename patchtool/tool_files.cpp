/*
 * File helpers for the tool that take UTF-8 paths and turn them into native ones with corePath
 * before each FileHandle call. Reads go in chunks of at most kCopyChunkSize. checksumAndCompareAll
 * checksums one file while comparing it with others in the same pass, and the two smaller checksum
 * calls wrap it. Writes go to a ".partial" file beside the target, which moveIntoPlace then
 * renames over it, so the target changes only after the whole content is written and flushed.
 */
#include "patchtool/tool_files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "patchtool/interrupt.h"
#include "patchtool/progress.h"
#include "patchtool/tool_platform.h"
#include "payload/file_handle.h"
#include "payload/hash_value_list.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace tool {

FileInfo fileInfo(const std::string& path)
{
    FileInfo info;
    std::error_code ec;
    fs::file_status status = fs::status(fs::u8path(path), ec);
    // Any error from status counts as no file at all, leaving every flag false and the size 0.
    if (ec || !fs::exists(status))
        return info;
    info.exists = true;
    info.regular = fs::is_regular_file(status);
    info.directory = fs::is_directory(status);
    if (info.regular) {
        uintmax_t size = fs::file_size(fs::u8path(path), ec);
        // A size that cannot be read is reported as 0.
        info.size = ec ? 0 : static_cast<uint64_t>(size);
    }
    return info;
}

std::string fileNameOf(const std::string& path)
{
    return fs::u8path(path).filename().u8string();
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // Errors, such as either path not existing, count as different files.
    return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

int readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    FileInfo info = fileInfo(path);
    if (!info.exists || !info.regular) {
        *error = path + ": " + (info.exists ? "not a regular file" : "no such file");
        return 0;
    }
    // The read cursor below is 32-bit, so the size must stay under 4 GiB.
    if (info.size >= 0xFFFFFFFFu) {
        *error = path + ": too large to read (" + std::to_string(info.size) + " bytes)";
        return 0;
    }
    std::string native;
    FileHandle file;
    if (!corePath(path, &native) || !file.openRead(native.c_str())) {
        *error = path + ": cannot open for reading";
        return 0;
    }
    bytes->assign(static_cast<size_t>(info.size), 0);
    uint32_t at = 0;
    while (at < bytes->size()) {
        uint32_t chunk = static_cast<uint32_t>(bytes->size() - at);
        if (chunk > kCopyChunkSize)
            chunk = kCopyChunkSize;
        uint32_t got = file.read(bytes->data() + at, chunk);
        // A read that returns nothing before the stat size is reached fails. A file that grew
        // since the stat is read only up to that size.
        if (got == 0) {
            *error = path + ": read failed after " + std::to_string(at) + " bytes";
            return 0;
        }
        at += got;
    }
    return 1;
}

// Returns 1 with the checksum stored and *same filled, or 0 with *error set.
int checksumAndCompareAll(const std::string& path, const std::vector<std::string>& others, uint64_t size,
                          uint8_t* checksum, std::vector<bool>* same, Progress* progress, std::string* error)
{
    std::string nativePath;
    FileHandle file;
    if (!corePath(path, &nativePath) || !file.openRead(nativePath.c_str())) {
        *error = path + ": cannot open for reading";
        return 0;
    }
    std::vector<FileHandle> otherFiles(others.size());
    // An empty name in others is never opened, and its flag stays false. Each opened file starts
    // true and turns false at its first difference, after which it is not read again.
    same->assign(others.size(), false);
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i].empty())
            continue;
        std::string native;
        if (!corePath(others[i], &native) || !otherFiles[i].openRead(native.c_str())) {
            *error = others[i] + ": cannot open for reading";
            return 0;
        }
        (*same)[i] = true;
    }
    // The comparison buffer exists only when there is something to compare.
    std::vector<uint8_t> buffer(kCopyChunkSize), otherBuffer(others.empty() ? 0 : kCopyChunkSize);
    FileChecksum sum;
    uint64_t total = 0;
    for (;;) {
        if (interruptRequested()) {
            *error = "interrupted";
            return 0;
        }
        uint32_t got = file.read(buffer.data(), kCopyChunkSize);
        if (got == 0)
            break;
        sum.update(buffer.data(), got);
        for (size_t i = 0; i < others.size(); ++i) {
            if (!(*same)[i])
                continue;
            // A short read is not a difference: read on until the same
            // count arrives or the file ends.
            uint32_t have = 0;
            while (have < got) {
                uint32_t more = otherFiles[i].read(otherBuffer.data() + have, got - have);
                if (more == 0)
                    break;
                have += more;
            }
            if (have != got || std::memcmp(buffer.data(), otherBuffer.data(), got) != 0)
                (*same)[i] = false;
        }
        total += got;
        if (progress)
            progress->advance(got);
    }
    // The expected size guards against a changing file: with a size of 100 and only 90 bytes read,
    // this fails even though reading ended cleanly.
    if (total != size) {
        *error = path + ": read " + std::to_string(total) + " of its " + std::to_string(size) +
                 " bytes (unreadable, or changed while being read)";
        return 0;
    }
    // Another file may go on past path's end.
    for (size_t i = 0; i < others.size(); ++i) {
        uint8_t extra;
        // A byte that can still be read means the other file is longer, so it differs.
        if ((*same)[i] && otherFiles[i].read(&extra, 1) != 0)
            (*same)[i] = false;
    }
    sum.store(checksum);
    return 1;
}

int checksumAndCompare(const std::string& path, const std::string& other, uint64_t size, uint8_t* checksum,
                       bool* same, Progress* progress, std::string* error)
{
    std::vector<std::string> others;
    if (!other.empty())
        others.push_back(other);
    std::vector<bool> sameAs;
    // With other empty, nothing is compared and *same ends false.
    if (!checksumAndCompareAll(path, others, size, checksum, &sameAs, progress, error))
        return 0;
    *same = !sameAs.empty() && sameAs[0];
    return 1;
}

int checksumFile(const std::string& path, uint8_t* checksum, Progress* progress, std::string* error)
{
    bool same;
    // The expected size comes from the file's current stat.
    return checksumAndCompare(path, std::string(), fileInfo(path).size, checksum, &same, progress, error);
}

std::string partialPathFor(const std::string& target) { return target + ".partial"; }

int moveIntoPlace(const std::string& partial, const std::string& target, std::string* error)
{
    std::string from, to;
    // Both paths are converted first, and a failed conversion is reported like a failed rename.
    if (!corePath(partial, &from) || !corePath(target, &to) || !fileCalls().replaceFile(from.c_str(), to.c_str())) {
        *error = target + ": cannot rename " + partial + " to it";
        return 0;
    }
    return 1;
}

void removeFile(const std::string& path)
{
    std::string native;
    if (corePath(path, &native))
        fileCalls().removeFile(native.c_str());
}

// Returns 1 when target holds the bytes. On failure the partial file is removed and *error says
// which step failed.
int writeFileReplacing(const std::string& target, const std::vector<uint8_t>& bytes, std::string* error)
{
    const std::string partial = partialPathFor(target);
    std::string native;
    FileHandle file;
    if (!corePath(partial, &native) || !file.openWrite(native.c_str())) {
        *error = partial + ": cannot create";
        return 0;
    }
    uint32_t at = 0;
    while (at < bytes.size()) {
        uint32_t chunk = static_cast<uint32_t>(bytes.size() - at);
        if (chunk > kCopyChunkSize)
            chunk = kCopyChunkSize;
        uint32_t wrote = file.write(bytes.data() + at, chunk);
        // A write of nothing is treated as failure, and the partial file is closed before it is
        // removed.
        if (wrote == 0) {
            file.close();
            removeFile(partial);
            *error = partial + ": write failed after " + std::to_string(at) + " bytes (disk full?)";
            return 0;
        }
        at += wrote;
    }
    // Flushing before the rename keeps an unflushed file from taking the target's place.
    int flushed = file.flush();
    file.close();
    if (!flushed) {
        removeFile(partial);
        *error = partial + ": could not be flushed to disk";
        return 0;
    }
    if (!moveIntoPlace(partial, target, error)) {
        removeFile(partial);
        return 0;
    }
    return 1;
}

std::string outputProblem(const std::string& target)
{
    if (target.empty())
        return "the output path is empty";
    fs::path p = fs::u8path(target);
    FileInfo info = fileInfo(target);
    if (info.directory)
        return target + ": is a folder";
    // A bare file name has an empty parent and is not checked. An existing regular file at target
    // passes, to be replaced.
    fs::path parent = p.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        if (!fs::is_directory(parent, ec))
            return target + ": the folder " + parent.u8string() + " does not exist";
    }
    return std::string();
}

} // namespace tool
