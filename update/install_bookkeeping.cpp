// Both files are read whole, changed in memory and written out again. The new
// content goes to a side file that replaces the original only once it has been
// written in full and flushed, so a full disk or a failed write never leaves a
// shortened list behind: either the old bytes or the new ones.
#include "update/install_bookkeeping.h"

#include <cstring>

#include "payload/install_name.h"
#include "payload/file_handle.h"
#include "payload/hash_value_list.h"
#include "payload/heap_block.h"
#include "payload/little_endian.h"
#include "payload/payload_names.h"
#include "platform/os.h"
#include "update/install_folder.h"

namespace {

const uint32_t kUninstallBufferSize = 0x100000;   // 1 MiB: text, new lines and NUL

struct Piece {
    const void* data;
    uint32_t length;
};

// Writes the pieces to the side file and lets it replace the list. With
// lastChange the replacement itself is made durable too: the uninstall list
// is the run's last change before it reports success, and a success once
// reported must survive a power cut. On any failure before the move the side
// file is deleted and the list keeps its old content.
int replaceFile(InstallFolder& folder, const char* name, const char* sideName, const Piece* pieces,
                size_t pieceCount, int lastChange)
{
    // A side file left by an interrupted earlier rewrite is ours to replace,
    // even if something made it read-only; anything else under its name
    // keeps the old list.
    FileHandle side;
    if (!folder.createSide(sideName, side))
        return 0;
    int complete = 1;
    for (size_t i = 0; i < pieceCount && complete; ++i) {
        if (pieces[i].length != 0 && side.write(pieces[i].data, pieces[i].length) != pieces[i].length)
            complete = 0;
    }
    if (complete && folder.finishSide(side) && folder.replaceBySide(side, sideName, name, lastChange))
        return 1;
    side.close();
    folder.deleteSide(sideName);
    return 0;
}

// 1 when needle occurs in text[0, textLength) as a plain byte substring. An
// empty needle occurs everywhere, as with strstr.
int containsBytes(const unsigned char* text, uint32_t textLength, const char* needle, uint32_t needleLength)
{
    if (needleLength == 0)
        return 1;
    if (needleLength > textLength)
        return 0;
    for (uint32_t at = 0; at + needleLength <= textLength; ++at) {
        if (text[at] == static_cast<unsigned char>(needle[0]) &&
            std::memcmp(text + at, needle, needleLength) == 0)
            return 1;
    }
    return 0;
}

} // namespace

void pruneHashValueList(InstallFolder& folder)
{
    FileHandle list;
    if (!folder.openList(kHashListFileName, list))
        return;
    unsigned char header[kHashListHeaderSize];
    if (list.read(header, kHashListHeaderSize) != kHashListHeaderSize)
        return;
    uint32_t count = readLe32(header + 12);
    // The records must lie inside the file; a count that would overflow the
    // multiplication or reach past the end is a short list and left alone.
    uint32_t fileSize = list.size();
    if (fileSize == os::kInvalidFileSize || fileSize < kHashListHeaderSize)
        return;
    uint64_t recordBytes64 = static_cast<uint64_t>(count) * kHashRecordSize;
    if (recordBytes64 > fileSize - kHashListHeaderSize)
        return;
    uint32_t recordBytes = static_cast<uint32_t>(recordBytes64);

    HeapBlock records, kept;
    if (!records.allocate(recordBytes) || !kept.allocate(recordBytes))
        return;
    if (recordBytes != 0 && list.read(records.bytes(), recordBytes) != recordBytes)
        return;
    list.close();

    uint32_t keptCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* record = records.bytes() + static_cast<size_t>(i) * kHashRecordSize;
        const char* name = reinterpret_cast<const char*>(record);
        int keep;
        if (std::memchr(name, 0, kHashRecordNameSize) == nullptr) {
            // No NUL in the field: not a name that can be looked up, and not
            // ours to drop either.
            keep = 1;
        } else {
            if (!folder.testPresence(name, &keep))
                return;     // cannot be checked without truncating: leave the list as it is
            // A side file is the run's own, never a game file: one left by a
            // rewrite that a power cut interrupted must not keep a record
            // that the run without the cut would drop.
            if (installNameClash(name, kHashListSideName) == NAMES_SAME_FILE ||
                installNameClash(name, kUninstallSideName) == NAMES_SAME_FILE)
                keep = 0;
        }
        if (keep) {
            std::memcpy(kept.bytes() + static_cast<size_t>(keptCount) * kHashRecordSize, record, kHashRecordSize);
            ++keptCount;
        }
    }

    writeLe32(header + 12, keptCount);
    Piece pieces[] = {{header, kHashListHeaderSize}, {kept.bytes(), keptCount * kHashRecordSize}};
    replaceFile(folder, kHashListFileName, kHashListSideName, pieces, 2, 0);
}

int updateUninstallList(InstallFolder& folder, const char* const* staged)
{
    // A list planted as a link would have the elevated run copy whatever
    // it points to into the folder.
    FileHandle list;
    if (!folder.openList(kUninstallListName, list))
        return 0;
    uint32_t size = list.size();
    if (size == os::kInvalidFileSize || size > kUninstallBufferSize)
        return 0;
    HeapBlock buffer;
    if (!buffer.allocate(kUninstallBufferSize))
        return 0;
    unsigned char* text = buffer.bytes();
    if (size != 0 && list.read(text, size) != size)
        return 0;   // a short read would drop the rest of the file
    list.close();

    // The stored text ends with one NUL, its last byte. A file of 0 bytes is
    // empty text; a file whose last byte is something else keeps every byte
    // and gets its NUL after the new lines. A NUL further in would end the
    // rewritten text there and lose what follows it, so such a file is refused.
    if (size > 1 && std::memchr(text, 0, size - 1) != nullptr)
        return 0;
    uint32_t length = (size != 0 && text[size - 1] == 0) ? size - 1 : size;

    for (const char* const* name = staged; *name != nullptr; ++name) {
        size_t nameLength = std::strlen(*name);
        if (nameLength >= kUninstallBufferSize)
            return 0;
        if (containsBytes(text, length, *name, static_cast<uint32_t>(nameLength)))
            continue;
        // The name, its line feed and the closing NUL must all fit.
        if (static_cast<uint64_t>(length) + nameLength + 2 > kUninstallBufferSize)
            return 0;
        std::memcpy(text + length, *name, nameLength);
        length += static_cast<uint32_t>(nameLength);
        text[length++] = '\n';
    }
    if (length >= kUninstallBufferSize)
        return 0;   // no room for the NUL (a full 1 MiB text without one)
    text[length] = 0;

    Piece pieces[] = {{text, length + 1}};
    return replaceFile(folder, kUninstallListName, kUninstallSideName, pieces, 1, 1);
}
