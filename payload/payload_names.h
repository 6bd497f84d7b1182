// The names of one payload taken together: which sets of names an updater
// file may carry. The updater refuses a payload that breaks this rule before
// it stages anything, and the patch tool refuses to pack one, so both call
// the same function. Also the fixed names the updater uses in the install
// folder, for everyone who has to name them.
#pragma once

#include <cstdint>

#include "payload/install_name.h"

// The install's own files, and what the run writes beside them.
extern const char kHashListFileName[];     // "KVX.hvl": payload entry and installed list
extern const char kUninstallListName[];    // "uninst.lst": only ever appended to
// The side files the bookkeeping writes the new content to before it
// replaces its list. Each is as long as the list it stands in for, so its
// path fits MAX_PATH whenever the list's own path does.
extern const char kHashListSideName[];     // "KVX.new"
extern const char kUninstallSideName[];    // "uninst.new"
extern const char kTemporarySuffix[];      // ".tmp": a file is staged as "<name>.tmp"
// "をインストール中" ("installing ..."), code page 932: the status text is the
// staged name followed by this.
extern const char kInstallingSuffix[];

// One payload entry: its name in the table, and the name it is installed
// under (its record's name, else the same).
struct PayloadName {
    const char* entryName;
    const char* installedName;
};

enum PayloadNameFaultKind {
    PAYLOAD_ENTRY_NAME,       // the entry's own name breaks installNameProblem's rule
    PAYLOAD_INSTALLED_NAME,   // the name it is installed under does
    PAYLOAD_RESERVED_NAME,    // it is installed under a name the bookkeeping writes
    PAYLOAD_NAMES_CLASH,      // it gets in the way of another entry
};

struct PayloadNameFault {
    PayloadNameFaultKind kind;
    uint32_t entry;           // index of the entry at fault
    uint32_t other;           // PAYLOAD_NAMES_CLASH: the entry it meets
    NameProblem problem;      // the two name faults
    NameClash clash;          // PAYLOAD_NAMES_CLASH: installNameClash(entry's, other's)
    // The two name faults: where in the name (as installNameProblem sets it);
    // PAYLOAD_RESERVED_NAME: the reserved name.
    const char* at;
};

// Receives each fault: entries in order (own name, installed name, reserved
// names), then every ordered pair (entry, other), other != entry. A clash of
// two names that are one file comes once per order.
typedef void (*PayloadNameSink)(const PayloadNameFault& fault, void* context);

// The rule: every entry name and installed name passes installNameProblem;
// no installed name is the uninstall list or a side file of the bookkeeping,
// or a folder of one (the bookkeeping writes those after the commit, over a
// file just installed); no two installed names clash (one file, one staged
// in the other's temporary name, which the clean-up would delete, or one a
// folder of the other). Returns the number of faults; with a null sink it
// stops at the first.
uint32_t checkPayloadNames(const PayloadName* names, uint32_t count, PayloadNameSink sink, void* context);
