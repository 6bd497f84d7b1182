// Everything goes through FileHandle, so the writer behaves alike on the host
// and in the Windows builds, and tests can inject faults into it.
#include "payload/payload_writer.h"

#include <cstring>

#include "payload/little_endian.h"

namespace {

// Each read and write call moves at most this many bytes (1 MiB), and writeArchive's one buffer is
// this size, so memory stays fixed however large a payload entry is.
const uint32_t kChunkSize = 0x100000;

void setError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// Writes all of data, continuing after short writes; 0 when a write makes no
// progress (a full disk, a failed call).
int writeAll(FileHandle& out, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // A size_t length is cut into 32-bit calls: 3.5 MiB goes out as 1, 1, 1 and 0.5 MiB, and
        // any short write is resumed from where it stopped.
        uint32_t step = length > kChunkSize ? kChunkSize : static_cast<uint32_t>(length);
        uint32_t done = out.write(p, step);
        // A write that moves nothing is taken as failure; retrying it would loop forever on a full
        // disk.
        if (done == 0)
            return 0;
        p += done;
        length -= done;
    }
    return 1;
}

// Size of a source file; 0 with *error set when it cannot be opened or is
// too large for a 32-bit size.
int sourceSize(const std::string& path, uint32_t* size, std::string* error)
{
    FileHandle in;
    if (!in.openRead(path.c_str())) {
        setError(error, "cannot open " + path + " for reading");
        return 0;
    }
    uint32_t s = in.size();
    // A file whose size equals kInvalidFileSize cannot be told apart from a failed call, so it is
    // refused too.
    if (s == os::kInvalidFileSize) {
        setError(error, "cannot get the size of " + path + " (or it is 4 GiB or larger)");
        return 0;
    }
    *size = s;
    return 1;
}

// Copies exactly size bytes of path to out, one chunk at a time.
int copySource(FileHandle& out, const std::string& path, uint32_t size,
               std::vector<unsigned char>& buffer, const std::string& outPath, std::string* error)
{
    FileHandle in;
    if (!in.openRead(path.c_str())) {
        setError(error, "cannot open " + path + " for reading");
        return 0;
    }
    // The count comes from sourceSize, taken before the table was written, so the bytes copied
    // match the offset and size already recorded there.
    uint32_t left = size;
    while (left > 0) {
        uint32_t want = left > kChunkSize ? kChunkSize : left;
        uint32_t got = in.read(buffer.data(), want);
        if (got == 0) {
            setError(error, "cannot read " + path + " (it became shorter while being read)");
            return 0;
        }
        if (!writeAll(out, buffer.data(), got)) {
            setError(error, "cannot write " + outPath + " (disk full?)");
            return 0;
        }
        left -= got;
    }
    // The size is only 32 bits wide: a larger or growing file would be cut.
    unsigned char extra;
    // One more byte read past the recorded size shows the file grew after sourceSize measured it,
    // which would make the table wrong.
    if (in.read(&extra, 1) != 0) {
        setError(error, path + " is larger than its size said (4 GiB or more, or growing)");
        return 0;
    }
    return 1;
}

int writeArchive(FileHandle& out, const std::string& outPath, const std::vector<PackEntry>& entries,
                 const PackOptions& options, std::string* error)
{
    // The layout decides each table entry's size and the width of its name field; nothing else
    // about the format changes with it.
    const bool isLong = options.layout == ARCHIVE_LAYOUT_LONG;
    const uint32_t entrySize = isLong ? kLongEntrySize : kShortEntrySize;
    const uint32_t nameField = isLong ? kLongNameSize : kShortNameSize;

    // Refusing a stub of exactly kPayloadOffset bytes as well means at least one padding byte
    // follows it.
    if (options.stub.size() >= kPayloadOffset) {
        setError(error, "the stub is " + std::to_string(options.stub.size()) +
                            " bytes; it must end before the payload at 0x40000");
        return 0;
    }
    // An empty override means none: the long layout then writes its own magic, and the short
    // layout leaves the 12 bytes zero.
    if (!options.magicOverride.empty() && options.magicOverride.size() != 12) {
        setError(error, "the magic override must be exactly 12 bytes");
        return 0;
    }
    // This keeps entries.size() * entrySize within 32 bits for the table.
    if (entries.size() > 0xFFFFFFFFu / entrySize) {
        setError(error, "too many entries");
        return 0;
    }

    // Sizes first: the table precedes the data.
    std::vector<uint32_t> sizes(entries.size());
    std::vector<uint32_t> offsets(entries.size());
    uint64_t dataStart = static_cast<uint64_t>(kPayloadOffset) + kArchiveHeaderSize +
                         static_cast<uint64_t>(entries.size()) * entrySize;
    uint64_t offset = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        // A name must leave one zero byte in its field, because head is zero-filled and the name
        // is copied without its terminator; a 16-byte field takes names of at most 15 bytes.
        if (e.name.size() >= nameField) {
            setError(error, "the name \"" + e.name + "\" is " + std::to_string(e.name.size()) +
                                " bytes; the " + (isLong ? "long" : "short") +
                                " layout holds at most " + std::to_string(nameField - 1));
            return 0;
        }
        if (!e.sourcePath.empty()) {
            if (!sourceSize(e.sourcePath, &sizes[i], error))
                return 0;
        } else {
            if (e.data.size() > 0xFFFFFFFFu) {
                setError(error, "the data of \"" + e.name + "\" do not fit a 32-bit size");
                return 0;
            }
            sizes[i] = static_cast<uint32_t>(e.data.size());
        }
        if (dataStart + offset + sizes[i] > 0xFFFFFFFFu) {
            setError(error, "the payload would pass 4 GiB at \"" + e.name + "\"");
            return 0;
        }
        // Offsets count from the start of the data area, not from the file's start: the first
        // entry is always at 0.
        offsets[i] = static_cast<uint32_t>(offset);
        offset += sizes[i];
    }

    // The buffer is zero-filled because it also supplies the padding after the stub, so it must be
    // at least kPayloadOffset bytes long.
    std::vector<unsigned char> buffer(kChunkSize, 0);
    if (!writeAll(out, options.stub.data(), options.stub.size())) {
        setError(error, "cannot write " + outPath);
        return 0;
    }
    size_t zeros = kPayloadOffset - options.stub.size();
    if (!writeAll(out, buffer.data(), zeros)) {
        setError(error, "cannot write " + outPath);
        return 0;
    }

    // Header: 12 bytes of magic, then the entry count at byte 12; each entry holds its name, then
    // its offset at nameField and its size at nameField + 4, all little-endian.
    std::vector<unsigned char> head(kArchiveHeaderSize + entries.size() * entrySize, 0);
    if (!options.magicOverride.empty())
        std::memcpy(head.data(), options.magicOverride.data(), 12);
    else if (isLong)
        std::memcpy(head.data(), kLongLayoutMagic, 12);
    writeLe32(head.data() + 12, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char* e = head.data() + kArchiveHeaderSize + i * entrySize;
        std::memcpy(e, entries[i].name.data(), entries[i].name.size());
        writeLe32(e + nameField, offsets[i]);
        writeLe32(e + nameField + 4, sizes[i]);
    }
    if (!writeAll(out, head.data(), head.size())) {
        setError(error, "cannot write " + outPath);
        return 0;
    }

    // Data go out in table order, so each entry lands exactly at dataStart plus its offset.
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        if (!e.sourcePath.empty()) {
            if (!copySource(out, e.sourcePath, sizes[i], buffer, outPath, error))
                return 0;
        } else if (!writeAll(out, e.data.data(), e.data.size())) {
            setError(error, "cannot write " + outPath + " (disk full?)");
            return 0;
        }
    }
    return 1;
}

} // namespace

int writeUpdater(const std::string& outPath, const std::vector<PackEntry>& entries,
                 const PackOptions& options, std::string* error)
{
    FileHandle out;
    if (!out.openWrite(outPath.c_str())) {
        setError(error, "cannot create " + outPath);
        return 0;
    }
    if (!writeArchive(out, outPath, entries, options, error)) {
        // No half-written updater is left behind: the name goes through
        // the handle that made it, so nothing put there since is touched.
        out.deleteName(outPath.c_str());
        out.close();
        return 0;
    }
    out.close();
    return 1;
}

std::vector<uint8_t> buildHashValueList(const std::vector<HashValueRecord>& records, uint32_t reserved)
{
    // The count is stored as 32 bits at byte 12, after the reserved word at byte 8; each record is
    // copied byte for byte from the struct.
    std::vector<uint8_t> bytes(kHashListHeaderSize + records.size() * kHashRecordSize);
    std::memcpy(bytes.data(), kHashListMagic, sizeof kHashListMagic);
    writeLe32(bytes.data() + 8, reserved);
    writeLe32(bytes.data() + 12, static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(bytes.data() + kHashListHeaderSize + i * kHashRecordSize, &records[i], kHashRecordSize);
    return bytes;
}

HashValueRecord makeHashRecord(const std::string& name, const void* data, size_t length)
{
    HashValueRecord record;
    // Zeroing first pads short names and the unused checksum bytes with zeros; a name of
    // kHashRecordNameSize bytes or more is cut to fill the field, with no terminator.
    std::memset(&record, 0, sizeof record);
    size_t n = name.size() < kHashRecordNameSize ? name.size() : kHashRecordNameSize;
    std::memcpy(record.name, name.data(), n);
    FileChecksum sum;
    sum.update(data, length);
    sum.store(record.checksum);
    return record;
}

int readWholeFile(const std::string& path, std::vector<uint8_t>* out)
{
    FileHandle in;
    if (!in.openRead(path.c_str()))
        return 0;
    uint32_t size = in.size();
    if (size == os::kInvalidFileSize)
        return 0;
    // On failure *out may be left holding a partly filled buffer, so callers must look at the
    // return value before using it.
    out->assign(size, 0);
    uint32_t at = 0;
    while (at < size) {
        uint32_t want = size - at > kChunkSize ? kChunkSize : size - at;
        uint32_t got = in.read(out->data() + at, want);
        // A file that shrinks while it is read fails here rather than leaving zeros at its end.
        if (got == 0)
            return 0;
        at += got;
    }
    return 1;
}
