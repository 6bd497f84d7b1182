/*
 * Reads stored hash value lists from raw bytes and builds the sorted file list a list is made
 * from. parseHashList checks the length and the magic, copies the header, takes the record count
 * from byte 12 and copies the records in one block. The record helpers read the fixed name field
 * and the checksum. listGameFolder walks the folder and turns each path into a code page 932
 * record name, reporting and dropping names that cannot be stored. It then sorts the names without
 * regard to case and moves top-level files ahead of sub-folder records with the same file name,
 * because the updater uses the first record that matches.
 */
#include "patchtool/hash_list_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "patchtool/folder_filter.h"
#include "patchtool/name_messages.h"
#include "patchtool/text_codec.h"
#include "payload/install_name.h"
#include "payload/little_endian.h"
#include "payload/payload_names.h"

namespace fs = std::filesystem;

namespace tool {

int parseHashList(const std::vector<uint8_t>& bytes, HashListFile* list, std::string* problem)
{
    if (bytes.size() < kHashListHeaderSize) {
        *problem = "shorter than the 16-byte header (" + std::to_string(bytes.size()) + " bytes)";
        return 0;
    }
    // The size test comes first, so this compare never reads past a short buffer.
    if (std::memcmp(bytes.data(), kHashListMagic, sizeof kHashListMagic) != 0) {
        *problem = "does not start with \"DQM_____\": not a hash value list";
        return 0;
    }
    std::memcpy(list->header, bytes.data(), kHashListHeaderSize);
    uint32_t count = readLe32(bytes.data() + 12);
    // This is done in 64 bits so a count near 0xFFFFFFFF cannot wrap the product and slip past the
    // length check below.
    uint64_t needed = kHashListHeaderSize + static_cast<uint64_t>(count) * kHashRecordSize;
    if (bytes.size() < needed) {
        *problem = "says " + std::to_string(count) + " records (" + std::to_string(needed) +
                   " bytes) but has " + std::to_string(bytes.size()) + " bytes";
        return 0;
    }
    list->records.resize(count);
    // An empty vector's data() may be null, and memcpy needs a valid pointer even for zero bytes.
    // The block copy relies on each HashValueRecord being exactly kHashRecordSize bytes.
    if (count)
        std::memcpy(list->records.data(), bytes.data() + kHashListHeaderSize,
                    static_cast<size_t>(count) * kHashRecordSize);
    // Extra bytes after the counted records are not an error; only their number is kept.
    list->trailingBytes = bytes.size() - needed;
    return 1;
}

int recordHasName(const HashValueRecord& record)
{
    // A name field that holds no NUL anywhere counts as having no name.
    return std::memchr(record.name, 0, kHashRecordNameSize) ? 1 : 0;
}

std::string recordName(const HashValueRecord& record)
{
    const void* nul = std::memchr(record.name, 0, kHashRecordNameSize);
    // Without a NUL the whole field is taken, so the string never runs past the record.
    size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - record.name) : kHashRecordNameSize;
    return std::string(record.name, length);
}

std::string checksumHex(const uint8_t* checksum)
{
    // There are 17 bytes because each snprintf call writes a NUL after its two digits, and the
    // last one lands in text[16]. Only the first 8 checksum bytes are shown, in stored order.
    char text[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", checksum[i]);
    return std::string(text, 16);
}

int findRecordIndex(const std::vector<HashValueRecord>& records, const std::string& name)
{
    // This is a linear scan where the first hit wins, and records without a NUL are skipped. Only
    // a record's file-name part is compared, so a record "a_extra\\readme.txt" matches the name
    // "readme.txt".
    for (size_t i = 0; i < records.size(); ++i)
        if (recordHasName(records[i]) && sameName(fileNamePart(records[i].name), name.c_str()))
            return static_cast<int>(i);
    return -1;
}

std::string lowered(const std::string& name)
{
    std::string copy = name;
    lowerName(&copy[0]);
    return copy;
}

namespace {

bool inSkipList(const fs::path& p, const std::vector<fs::path>& skip)
{
    std::error_code ec;
    // Both sides are made weakly canonical so that differently spelled paths compare equal. When
    // resolution fails, nothing matches and the file is not skipped.
    fs::path canonical = fs::weakly_canonical(p, ec);
    for (const fs::path& s : skip)
        if (!ec && canonical == s)
            return true;
    return false;
}

// The updater takes the first record whose file-name part matches, so a
// top-level file ("readme.txt") must come before the sub-folder records of
// its name ("a_extra\\readme.txt"), which sort first by name: each such
// top-level file moves to just before the first of them. A sub-folder file
// of that name then goes in under its full path, unverified.
void topLevelFilesFirst(std::vector<FolderFile>* files)
{
    for (size_t i = 0; i < files->size(); ++i) {
        const std::string& name = (*files)[i].recordName;
        if (hasFolderPart(name))
            continue;
        // Only earlier entries are searched, because a same-named entry after i already comes
        // later.
        size_t first = i;
        for (size_t j = 0; j < i; ++j)
            if (sameName(fileNamePart((*files)[j].recordName.c_str()), name.c_str())) {
                first = j;
                break;
            }
        // This moves entry i to position first and shifts the ones between up by one. For example,
        // [a_extra\\readme.txt, b\\readme.txt, readme.txt] becomes [readme.txt,
        // a_extra\\readme.txt, b\\readme.txt].
        if (first < i)
            std::rotate(files->begin() + static_cast<std::ptrdiff_t>(first),
                        files->begin() + static_cast<std::ptrdiff_t>(i),
                        files->begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

} // namespace

std::vector<FolderFile> listGameFolder(const std::string& folder, const std::vector<std::string>& skip,
                                       std::vector<std::string>* problems)
{
    std::vector<FolderFile> files;
    std::vector<fs::path> skipPaths;
    for (const std::string& s : skip) {
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(fs::u8path(s), ec);
        // A skip path that cannot be resolved is dropped without a message.
        if (!ec)
            skipPaths.push_back(canonical);
    }
    fs::path root = fs::u8path(folder);
    std::error_code ec;
    // If the folder cannot be opened, there is one problem and an empty list.
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        problems->push_back(folder + ": cannot read the folder (" + ec.message() + ")");
        return files;
    }
    // increment(ec) reports a failing step instead of throwing. The walk stops, but the files
    // found so far are still sorted and returned.
    for (; it != end; it.increment(ec)) {
        if (ec) {
            problems->push_back(folder + ": cannot read the folder (" + ec.message() + ")");
            break;
        }
        std::error_code typeError;
        // Directories and other non-regular entries are passed over, and so is any entry whose
        // type cannot be read.
        if (!it->is_regular_file(typeError))
            continue;
        fs::path relative = it->path().lexically_relative(root);
        // Record names use "\\" separators on every host.
        std::string utf8 = withBackslashes(relative.u8string());
        if (isExcluded(utf8))
            continue;
        std::string name;
        if (!toCp932(utf8, &name)) {
            problems->push_back(utf8 + ": the name has no form in code page 932");
            continue;
        }
        // Only the folder's own top-level list and uninstall list are left out; files with those
        // names inside sub-folders stay in.
        if (!hasFolderPart(name) && (sameName(name.c_str(), kHashListFileName) || sameName(name.c_str(), kUninstallListName)))
            continue;
        if (inSkipList(it->path(), skipPaths))
            continue;
        // A record needs room for its NUL, so a 56-byte name is refused and a 55-byte one is
        // accepted.
        if (name.size() >= kHashRecordNameSize) {
            problems->push_back(utf8 + ": the name is " + std::to_string(name.size()) +
                                " bytes in code page 932; a record holds at most 55");
            continue;
        }
        std::string problem = installNameProblem(name);
        if (!problem.empty()) {
            problems->push_back(utf8 + ": the name " + problem);
            continue;
        }
        std::error_code sizeError;
        uint64_t size = it->file_size(sizeError);
        if (sizeError) {
            problems->push_back(utf8 + ": cannot read its size (" + sizeError.message() + ")");
            continue;
        }
        // path is the full UTF-8 path as walked, not the relative name.
        files.push_back(FolderFile{name, it->path().u8string(), size});
    }
    // Lowered names decide the order first, and the raw bytes break ties so the order is fixed.
    // For example, "Readme.txt" comes before "readme.txt" because 'R' sorts before 'r'.
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) {
        std::string la = lowered(a.recordName), lb = lowered(b.recordName);
        return la != lb ? la < lb : a.recordName < b.recordName;
    });
    // After sorting, case-only twins sit next to each other, so each adjacent pair gives one
    // message. Three such names give two messages, and every file stays in the list.
    for (size_t i = 1; i < files.size(); ++i)
        if (sameName(files[i - 1].recordName.c_str(), files[i].recordName.c_str()))
            problems->push_back(showName(files[i - 1].recordName) + " and " + showName(files[i].recordName) +
                                ": names that differ only in letter case are one file on Windows");
    // This runs after the twin check, because the moves can separate names that sorted together.
    topLevelFilesFirst(&files);
    return files;
}

} // namespace tool
