#include "payload/hash_value_list.h"

#include <cstring>

#include "payload/install_name.h"
#include "payload/little_endian.h"
#include "payload/payload_names.h"
#include "payload/payload_archive.h"

const char kHashListMagic[8] = {'D', 'Q', 'M', '_', '_', '_', '_', '_'};

namespace {

// Index of the first entry named "KVX.hvl" in any letter case, or count when
// there is none.
uint32_t findListEntry(const PayloadArchive& archive)
{
    for (uint32_t i = 0; i < archive.count(); ++i)
        if (sameName(archive.entry(i).name, kHashListFileName))
            return i;
    return archive.count();
}

} // namespace

int HashValueList::loadFromPayload(const PayloadArchive& archive, FileHandle& exe)
{
    release();

    uint32_t index = findListEntry(archive);
    if (index == archive.count())
        return 0;
    if (!archive.seekToEntry(exe, index))
        return 0;
    unsigned char header[kHashListHeaderSize];
    if (exe.read(header, kHashListHeaderSize) != kHashListHeaderSize)
        return 0;
    if (std::memcmp(header, kHashListMagic, sizeof kHashListMagic) != 0)
        return 0;

    uint32_t count = readLe32(header + 12);
    uint64_t bytes = static_cast<uint64_t>(count) * kHashRecordSize;
    if (bytes > 0xFFFFFFFFu)
        return 0;
    // Records the file cannot hold would only come back as a short read; this
    // spares the attempt to allocate them. (The seek above succeeded, so the
    // position is below 2 GiB.)
    uint64_t recordsAt = static_cast<uint64_t>(archive.dataStart()) + archive.entry(index).offset +
                         kHashListHeaderSize;
    uint32_t fileSize = exe.size();
    if (fileSize == os::kInvalidFileSize || recordsAt + bytes > fileSize)
        return 0;

    if (!records_.allocate(static_cast<size_t>(bytes)))
        return 0;
    if (bytes > 0 && exe.read(records_.bytes(), static_cast<uint32_t>(bytes)) != bytes) {
        records_.release();
        return 0;
    }

    std::memcpy(header_, header, kHashListHeaderSize);
    count_ = count;
    return 1;
}

const HashValueRecord* HashValueList::findRecord(const char* lowerEntryName) const
{
    for (uint32_t i = 0; i < count_; ++i) {
        const HashValueRecord& record = records()[i];
        // A name that fills its field has no end to copy up to.
        const void* nul = std::memchr(record.name, 0, kHashRecordNameSize);
        if (nul == nullptr)
            continue;
        char part[kHashRecordNameSize];
        std::strcpy(part, fileNamePart(record.name));
        lowerName(part);
        if (std::strcmp(part, lowerEntryName) == 0)
            return &record;
    }
    return nullptr;
}

void HashValueList::release()
{
    records_.release();
    count_ = 0;
    std::memset(header_, 0, sizeof header_);
}
