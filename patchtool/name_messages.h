// The updater's name rules (payload/install_name, payload/payload_names) put
// into words for makers: the rule is the core's; this file only says what a
// fault means.
#pragma once

#include <string>
#include <vector>

#include "payload/install_name.h"

namespace tool {

// Empty when the updater can install a file under name inside the install
// folder; otherwise what is wrong, for a message ("leaves the install
// folder", "contains '?'", "names a Windows device (nul)", ...). Beyond the
// updater's rule only what a stored name cannot hold at all: a NUL byte, a
// length past a Windows path.
std::string installNameProblem(const std::string& name);

// One entry of a payload as a message names it.
struct NamedEntry {
    std::string entryName;       // as stored, code page 932
    std::string installedName;   // its record's name, else entryName
    std::string label;           // who it is in a message: its path, "entry 3"
};

struct NameFault {
    size_t entry;                // index into the entries checked
    std::string code;            // stable, for --json: "names.reserved", ...
    std::string text;            // a whole sentence, naming the entries
};

// checkPayloadNames over entries (the updater's own rule), every fault
// worded. An installed name that is the entry's own is judged once, and two
// names that are one file make one message, not one per order.
std::vector<NameFault> payloadNameFaults(const std::vector<NamedEntry>& entries);

// 1 when name holds a "\" or "/" that is not the trail byte of a
// double-byte character.
int hasFolderPart(const std::string& name);

} // namespace tool
