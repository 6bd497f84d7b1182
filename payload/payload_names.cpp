/*
 * Checks the names of a payload's entries and hands each fault to a caller's sink. First, each
 * entry's entry name and installed name go through installNameProblem, and its installed name is
 * compared both ways with the reserved bookkeeping names. Then every ordered pair of distinct
 * entries is compared by installNameClash. Every fault reported is counted; without a sink,
 * checking stops at the first one, so the count returned is then 0 or 1.
 */
#include "payload/payload_names.h"

const char kHashListFileName[] = "KVX.hvl";
const char kUninstallListName[] = "uninst.lst";
const char kHashListSideName[] = "KVX.new";
const char kUninstallSideName[] = "uninst.new";
const char kTemporarySuffix[] = ".tmp";
const char kInstallingSuffix[] = "\x82\xF0\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x92\x86";

namespace {

// The files the bookkeeping writes after the commit. The payload's own
// "KVX.hvl" is not among them: it is installed like any file, then trimmed.
const char* const kReservedNames[] = {kUninstallListName, kHashListSideName, kUninstallSideName};

struct Faults {
    PayloadNameSink sink;
    void* context;
    uint32_t count;

    // 1 when checking should go on.
    int report(const PayloadNameFault& fault)
    {
        // Counting comes before the sink check, so the first fault is counted even when no sink is
        // set and checking stops there.
        ++count;
        if (sink == nullptr)
            return 0;
        sink(fault, context);
        return 1;
    }
};

PayloadNameFault faultOf(PayloadNameFaultKind kind, uint32_t entry)
{
    // entry and other both start as the same index; only the pair check sets other to a second
    // entry.
    PayloadNameFault fault = {kind, entry, entry, NAME_OK, NAMES_APART, nullptr};
    return fault;
}

// 1 when checking should go on.
int checkOneEntry(const PayloadName& name, uint32_t i, Faults& faults)
{
    PayloadNameFault fault = faultOf(PAYLOAD_ENTRY_NAME, i);
    // installNameProblem points fault.at at the offending character or part, or else at the name
    // itself.
    fault.problem = installNameProblem(name.entryName, &fault.at);
    if (fault.problem != NAME_OK && !faults.report(fault))
        return 0;
    fault = faultOf(PAYLOAD_INSTALLED_NAME, i);
    fault.problem = installNameProblem(name.installedName, &fault.at);
    if (fault.problem != NAME_OK && !faults.report(fault))
        return 0;
    for (const char* reserved : kReservedNames) {
        // Both ways round: "uninst.lst" itself, and "KVX.new\x", which needs
        // a folder where the side file goes.
        NameClash clash = installNameClash(name.installedName, reserved);
        if (clash == NAMES_APART)
            clash = installNameClash(reserved, name.installedName);
        if (clash == NAMES_APART)
            continue;
        fault = faultOf(PAYLOAD_RESERVED_NAME, i);
        fault.clash = clash;
        // Here at names the reserved name that was met, not a position inside the entry's own
        // name.
        fault.at = reserved;
        if (!faults.report(fault))
            return 0;
    }
    return 1;
}

} // namespace

uint32_t checkPayloadNames(const PayloadName* names, uint32_t count, PayloadNameSink sink, void* context)
{
    Faults faults = {sink, context, 0};
    // All per-entry checks run before any pair check, so a stop during them reports no clashes
    // between entries.
    for (uint32_t i = 0; i < count; ++i)
        if (!checkOneEntry(names[i], i, faults))
            return faults.count;
    // Both orders, (i, j) and (j, i), are compared because installNameClash is not symmetric; two
    // names resolving to one file are therefore reported twice, once from each side.
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = 0; j < count; ++j) {
            if (j == i)
                continue;
            PayloadNameFault fault = faultOf(PAYLOAD_NAMES_CLASH, i);
            fault.other = j;
            fault.clash = installNameClash(names[i].installedName, names[j].installedName);
            if (fault.clash != NAMES_APART && !faults.report(fault))
                return faults.count;
        }
    }
    return faults.count;
}
