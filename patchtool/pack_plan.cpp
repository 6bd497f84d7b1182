/*
 * Plans an updater before anything is written: it checks the stub, the entry count and each name,
 * finds each name's record in the hash value list, applies the core's combined name rule, and lays
 * out data offsets and the file size. Problems come back as Findings with stable codes, while
 * notes in the plan do not block a pack. The plan is filled even when there are problems, so every
 * problem is reported in one run. plan->entries[i] always belongs to request.items[i].
 */
#include "patchtool/pack_plan.h"

#include <cstdio>

#include "patchtool/hash_list_file.h"
#include "patchtool/name_messages.h"
#include "patchtool/pe_image.h"
#include "patchtool/text_codec.h"
#include "payload/install_name.h"
#include "payload/payload_names.h"

namespace tool {
namespace {

std::string hex32(uint64_t value)
{
    char text[24];
    // The value is printed in 64 bits. For example, 0x80000000 prints as "0x80000000".
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string stubProblem(const std::vector<uint8_t>& bytes)
{
    // The payload starts at kPayloadOffset, so a stub of exactly that many bytes would already
    // reach it.
    if (bytes.size() >= kPayloadOffset)
        return "is " + std::to_string(bytes.size()) + " bytes; the program image must end before 0x40000 (" +
               std::to_string(kPayloadOffset) + "), where the payload starts";
    CertificateTable certificates = certificateTable(bytes);
    if (!certificates.isProgram)
        return "is not a Windows program (no MZ/PE header)";
    // A non-empty certificate table means the stub is already signed.
    if (certificates.size > 0)
        return "is signed already; a signature made before the payload is appended does not cover it: "
               "pack the unsigned stub, then sign the packed updater";
    return std::string();
}

std::vector<Finding> hashListProblems(const std::vector<HashValueRecord>& records, const std::string& path)
{
    std::vector<Finding> problems;
    // Each record without a NUL in its name is reported by its index.
    for (size_t i = 0; i < records.size(); ++i)
        if (!recordHasName(records[i]))
            problems.push_back({"list.record-without-nul", path + ": record " + std::to_string(i) +
                                " has no NUL in its 56-byte name field, so the updater can never use it"});
    return problems;
}

std::vector<Finding> planPack(const PackRequest& request, PackPlan* plan)
{
    std::vector<Finding> problems;
    *plan = PackPlan();
    const bool longLayout = request.layout == ARCHIVE_LAYOUT_LONG;
    // One byte of the name field is kept for the NUL, so the longest name is the field size minus
    // one.
    const size_t maxName = (longLayout ? kLongNameSize : kShortNameSize) - 1;
    const uint64_t entrySize = longLayout ? kLongEntrySize : kShortEntrySize;
    const std::string& listPath = request.recordsFrom;

    // Too many entries, like the other problems here, does not stop the planning.
    if (request.items.size() > kMaxEntries)
        problems.push_back({"pack.too-many-entries", std::to_string(request.items.size()) + " entries: an updater holds at most " +
                           std::to_string(kMaxEntries) + " (the hash value list counts as one)"});
    if (request.stubSize >= kPayloadOffset)
        problems.push_back({"stub.too-large", "the stub is " + std::to_string(request.stubSize) +
                           " bytes; the program image must end before 0x40000, where the payload starts"});
    if (!request.records)
        plan->notes.push_back("no hash value list: every file is installed unverified");

    std::vector<bool> cp932Names;
    for (const PackItem& item : request.items) {
        PlannedEntry entry;
        entry.path = item.path;
        const std::string given = withBackslashes(item.name);
        const std::string where = item.path + " (name \"" + item.name + "\")";
        // cp932Names records which entries have a stored name at all, so the combined check below
        // leaves out the rest.
        cp932Names.push_back(toCp932(given, &entry.storedName));
        if (!cp932Names.back()) {
            problems.push_back({"names.not-cp932", where + ": the name is not valid UTF-8 or has a character code page 932 lacks"});
            // The entry is pushed even when refused, so that indices stay aligned with
            // request.items.
            plan->entries.push_back(entry);
            continue;
        }
        if (entry.storedName.size() > maxName)
            problems.push_back({"names.too-long", where + ": the name is " + std::to_string(entry.storedName.size()) +
                               " bytes in code page 932; the " + (longLayout ? "long" : "short") +
                               " layout holds at most " + std::to_string(maxName)});
        entry.installedName = entry.storedName;

        // A name the rule refuses matches no record worth naming; the
        // refusal comes from the check of all names below.
        if (request.records && ::installNameProblem(entry.storedName.c_str(), nullptr) == NAME_OK) {
            // findRecordIndex never matches a name with a folder part, so the lookup is skipped
            // and a note explains why.
            if (hasFolderPart(entry.storedName)) {
                plan->notes.push_back(showName(entry.storedName) +
                                      ": a name with a folder part never matches a record, so it is installed "
                                      "unverified (give the record the folder instead)");
            } else {
                entry.record = findRecordIndex(*request.records, entry.storedName);
                if (entry.record >= 0) {
                    // The installed name is the record's full name and may have a folder part. For
                    // example, item "a.pak" with record "data\\a.pak" installs as "data\\a.pak",
                    // and the note below then applies.
                    entry.installedName = recordName((*request.records)[entry.record]);
                } else if (!sameName(entry.storedName.c_str(), kHashListFileName)) {
                    plan->notes.push_back(showName(entry.storedName) + ": no record in " + listPath +
                                          ", installed unverified");
                }
            }
        }
        if (hasFolderPart(entry.installedName))
            plan->notes.push_back(showName(entry.installedName) +
                                  ": goes into a folder that must already exist in the install (the updater "
                                  "creates no folders)");
        plan->entries.push_back(entry);
    }

    // The updater's own rule on all names together: each name, the names
    // its bookkeeping keeps, and names that get in each other's way.
    std::vector<NamedEntry> named;
    for (size_t i = 0; i < plan->entries.size(); ++i) {
        const PlannedEntry& e = plan->entries[i];
        if (cp932Names[i])   // else refused above
            named.push_back(NamedEntry{e.storedName, e.installedName, e.path});
    }
    for (const NameFault& fault : payloadNameFaults(named))
        problems.push_back({fault.code, fault.text});

    // Every position is a 32-bit value in the table, and the updater seeks
    // with a signed 32-bit distance: sums are made in 64 bits and checked.
    uint64_t dataStart = kPayloadOffset + kArchiveHeaderSize + request.items.size() * entrySize;
    uint64_t offset = 0;
    for (size_t i = 0; i < request.items.size(); ++i) {
        const PackItem& item = request.items[i];
        if (item.size > 0xFFFFFFFFu)
            problems.push_back({"pack.file-too-large", item.path + ": " + std::to_string(item.size) +
                               " bytes; an entry holds at most 4 GiB - 1"});
        // It is the start of each entry's data that is tested against the seek limit, not its end.
        if (dataStart + offset > kLastSeekablePosition)
            problems.push_back({"pack.past-2gib", item.path + ": its data would start at file offset " + hex32(dataStart + offset) +
                               ", past 2 GiB, where the updater cannot seek"});
        if (i < plan->entries.size()) {
            // The casts cut oversized values, but those have already been reported as problems
            // above.
            plan->entries[i].offset = static_cast<uint32_t>(offset);
            plan->entries[i].size = static_cast<uint32_t>(item.size);
        }
        offset += item.size;
    }
    uint64_t fileSize = dataStart + offset;
    if (fileSize > 0xFFFFFFFFu)
        problems.push_back({"pack.updater-too-large", "the updater would be " + std::to_string(fileSize) +
                           " bytes; its sizes are 32-bit, so it must stay below 4 GiB"});
    // Values past 32 bits have already been reported, so the stored fields matter only for a plan
    // without problems.
    plan->dataStart = static_cast<uint32_t>(dataStart);
    plan->fileSize = static_cast<uint32_t>(fileSize);
    return problems;
}

} // namespace tool
