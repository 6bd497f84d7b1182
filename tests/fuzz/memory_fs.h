// An install folder in memory, behind the platform seam: files by name with
// their bytes and attributes, open handles, moves, deletes and the updater's
// own executable, so that a fuzzer can run the whole update run thousands of
// times a second without touching the disk.
//
// Names resolve as Windows resolves them: case-insensitively (ASCII letters;
// a double-byte code page 932 character is kept whole, so its trail byte is
// never a separator), "/" as "\", trailing dots and spaces of a component
// dropped, "." dropped and ".." going up. The model records what the run does
// so the caller can check what the run promises; a write, create, move,
// delete or attribute change outside the install folder, or on a device name
// or a stream (a ":" in a component), stops the process at once.
//
//   memfs::reset("C:\\Game", "C:\\Temp\\updater.exe");
//   memfs::addFile("C:\\Game\\uninst.lst", bytes, 0x20);
//   memfs::setExecutable(payload, size);     // read as 0x40000 zeros + payload
//   memfs::install();                        // the seam's table now points here
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace memfs {

struct File {
    uint64_t id = 0;            // the file itself, whatever name it has
    std::vector<uint8_t> bytes;
    uint32_t zeroHead = 0;      // bytes of zeros before `bytes` (the executable's image)
    uint32_t attributes = 0x20; // FILE_ATTRIBUTE_ARCHIVE
    bool createdByRun = false;
    int openHandles = 0;
    uint64_t size() const { return zeroHead + static_cast<uint64_t>(bytes.size()); }
};

// Kinds of seam calls a fault can be injected into.
enum Op { OP_CREATE, OP_WRITE, OP_MOVE, OP_DELETE, OP_FLUSH, OP_SET_ATTRIBUTES, OP_READ, OP_ALLOCATE, OP_COUNT };

struct Stats {
    uint32_t calls[OP_COUNT] = {};
    uint32_t movesAttempted = 0;
    uint32_t movesDone = 0;
    std::vector<std::pair<std::string, std::string>> moves;  // done: from, to (keys)
    // Each name a move gave bytes, with those bytes: a complete content the
    // name held during the run.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> placed;
    uint64_t seamCalls = 0;
    uint64_t firstMoveCall = 0;     // the seam call that made the first move
    uint64_t sleptMs = 0;
};

// Windows error codes the model reports through lastError.
const uint32_t kErrorSharingViolation = 32, kErrorAccessDenied = 5, kErrorGenFailure = 31;

// Empties the file system and sets the folders that exist: the install folder,
// its subfolder "Sub" and the executable's folder.
void reset(const std::string& installFolder, const std::string& executablePath);
void addFolder(const std::string& path);
void addFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t attributes);
void setExecutable(const uint8_t* payload, size_t size);
// The n-th call (1-based) of kind op fails; 0 for none. A failed write or read
// moves half the bytes asked for. With times, that many calls from the n-th
// on fail, and lastError reports error: kErrorSharingViolation is a file
// another program holds for a moment.
void failCall(Op op, uint32_t n, uint32_t times = 1, uint32_t error = kErrorGenFailure);
// Allocations above this many bytes fail, as they could in a 32-bit process.
void setAllocationLimit(size_t bytes);

// Replaces every entry of os::calls() with the in-memory versions.
void install();

// The key a path resolves to (see above); empty when it does not resolve to a
// name at all.
std::string canonical(const std::string& path);
// The files now present, by key; null when there is none.
const File* find(const std::string& path);
const std::vector<std::pair<std::string, const File*>> files();
int openHandleCount();
const Stats& stats();
// Stops the process with a message: an invariant of the run does not hold.
[[noreturn]] void violation(const char* what, const std::string& detail);
// The key of the folder that holds key ("" at the top); a trail byte 0x5C of
// a double-byte character is not a separator.
std::string parentKey(const std::string& key);

// ---- power cuts ---------------------------------------------------------
// Beside the cached state that the calls change, the model keeps what the
// disk holds, by the contract of the file system after a power cut:
//  - namespace changes (create, move or replace, delete, attribute change)
//    reach the disk in the order they were made; a successful flush of any
//    file also commits every change made before it, so after a cut the names
//    are those of some point between the last successful flush and the cut;
//  - a file's bytes are durable as of its last successful flush; bytes
//    written since may be lost: the file keeps the size the names give it
//    and every byte not flushed reads as zero, or it comes back at its last
//    flushed size.
// Files added by the test, and whatever restore() sets, are on the disk.
typedef std::map<std::string, File> Folder;     // files by key

// On by default; off, the model keeps no durable state (durableStates()
// then gives none), which a fuzzer that cuts the power in some runs only
// spares the others. Takes effect at the next reset().
void trackDurability(bool on);
// Every state the disk may show if the power went now: each namespace state
// from the last flush to now, once with the unflushed bytes as zeros and once
// at the last flushed size (a state given twice is given once).
std::vector<Folder> durableStates();
// The files now present.
Folder snapshot();
// The machine after a reboot on state: its files (the folders stay), all of
// them on the disk, no handle open, no fault armed, the statistics cleared.
void restore(const Folder& state);
// Called at the start of every seam call, before it acts, with the number of
// seam calls so far (this one included); null for none.
void setCallHook(void (*hook)(uint64_t call));
// Grows with every change of the cached or the durable state: two cut points
// with the same value allow the same durable states.
uint64_t changeCount();
// 1 when a and b hold the same names with the same bytes and attributes.
bool sameFiles(const Folder& a, const Folder& b);

} // namespace memfs
