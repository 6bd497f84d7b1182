// Writing a planned updater so that no half-written or wrong file ever
// carries the output's name: written as OUT.partial, read back with the
// updater's own reader, held against the plan, then renamed to OUT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patchtool/pack_plan.h"
#include "patchtool/updater_report.h"
#include "payload/payload_writer.h"

namespace tool {

// The stub to pack: *path, or when empty the default (<tool's folder>/
// ../win32/updater.exe, then <tool's folder>/updater.exe), which is then
// stored in *path. Fills *bytes and *size; returns every reason it cannot
// be a stub (a stub reaching 0x40000 is left to planPack, which names its
// size from *size).
std::vector<std::string> readStub(std::string* path, std::vector<uint8_t>* bytes, uint64_t* size);

// entries are the plan's in table order (names and sources); sums[i] is
// the checksum of entry i's data, withList whether the plan carries a hash
// value list. Writes partialPathFor(out) and reads it back. Empty on
// success, with *report read back and the partial file left for
// placeOutput (after a proof, say) or discardOutput; an interrupt meanwhile
// removes it. Otherwise what failed (an interrupt: "interrupted"), and
// nothing is left.
std::string writePlannedUpdater(const std::string& out, const PackPlan& plan, const std::vector<PackEntry>& entries,
                                const PackOptions& options, bool withList,
                                const std::vector<std::vector<uint8_t>>& sums, UpdaterReport* report);

// Gives the written updater the name out (replacing a file there); empty on
// success, else what failed, with the partial file removed.
std::string placeOutput(const std::string& out);
// Removes the written updater.
void discardOutput(const std::string& out);

} // namespace tool
