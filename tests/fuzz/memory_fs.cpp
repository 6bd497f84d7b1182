// The in-memory install folder behind the seam. It follows what Windows does
// where the run could depend on it: CREATE_ALWAYS fails on a read-only,
// hidden or system file, and a file that is open cannot be opened for
// writing, moved or deleted (the run shares nothing). The name calls act
// through a handle, as their Windows counterparts do: a delete of a
// read-only file is refused and a file marked for deletion goes when its
// handle is closed, a move by handle refuses a read-only target. The folder has no links, so every file has one link and
// its final path is its own key. Names are split at "\" with the product's
// code page 932 scanner, as the file system reads them.
//
// The durable state: a log of the namespace after each change (names, the
// file each holds, attributes), the point of the last successful flush in
// it, and for each file the bytes of its last flush.
#include "tests/fuzz/memory_fs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "payload/code_page_932.h"
#include "platform/os.h"

// GCC says so with __SANITIZE_ADDRESS__ (the host tests), clang with
// __has_feature (the fuzz targets).
#if defined(__SANITIZE_ADDRESS__)
#define MEMFS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMFS_ASAN 1
#endif
#endif
#if defined(MEMFS_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define MEMFS_KEEP(p) __lsan_ignore_object(p)
#define MEMFS_POISON(p, n) __asan_poison_memory_region((p), (n))
#define MEMFS_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#ifndef MEMFS_POISON
#define MEMFS_POISON(p, n) ((void)(p), (void)(n))
#define MEMFS_UNPOISON(p, n) ((void)(p), (void)(n))
#define MEMFS_KEEP(p) ((void)(p))
#endif

namespace memfs {
namespace {

const uint32_t kReadOnly = 0x1, kHidden = 0x2, kSystem = 0x4, kDirectory = 0x10, kArchive = 0x20;
const uint64_t kMaxFileSize = 64u << 20;    // a fuller disk than that is a full disk

struct Handle {
    std::string key;
    uint64_t position = 0;
    bool writable = false;
    bool open = false;
    bool exclusive = false;     // opened with no sharing
    bool folder = false;
    bool deleteOnClose = false;
};

std::map<std::string, File> gFiles;
std::set<std::string> gFolders;
std::vector<Handle> gHandles;
std::string gInstallKey;        // canonical install folder
std::string gExecutablePath;
Stats gStats;
uint32_t gFailOp = OP_COUNT, gFailAt = 0, gFailTimes = 1, gFailError = kErrorGenFailure;
size_t gAllocationLimit = 64u << 20;
uint32_t gLastError = 0;
uint64_t gNextId = 1;
void (*gHook)(uint64_t) = nullptr;

// The durable state (see memory_fs.h).
struct NameState {
    uint64_t id;
    uint32_t attributes;
};
typedef std::map<std::string, NameState> Namespace;
struct Durable {
    std::vector<uint8_t> flushed;       // the bytes of the last flush
    std::vector<uint8_t> lastBytes;     // the cached bytes once its last name went
    uint32_t zeroHead = 0;
};
std::vector<Namespace> gLog;            // the namespace after each change
size_t gCommitted = 0;                  // the entry of gLog the last flush committed
std::map<uint64_t, Durable> gDurable;
uint64_t gChanges = 0;
bool gTracking = true;

// 1 when s[i] starts a double-byte character, by the product's scanner.
bool pairAt(const std::string& s, size_t i) { return isDoubleByteAt(s.c_str() + i) != 0; }

// Every seam call passes here first.
void tick()
{
    ++gStats.seamCalls;
    if (gHook != nullptr)
        gHook(gStats.seamCalls);
}

// 0, with error as the call's last error.
int fail(uint32_t error)
{
    gLastError = error;
    return 0;
}

os::FileRef failRef(uint32_t error)
{
    gLastError = error;
    return os::noFile();
}

// 1 when this call of kind op is one chosen to fail; lastError then tells why.
bool failsNow(Op op)
{
    ++gStats.calls[op];
    if (op != gFailOp || gStats.calls[op] < gFailAt || gStats.calls[op] - gFailAt >= gFailTimes)
        return false;
    gLastError = gFailError;
    return true;
}

// Where the component that starts at from ends: the next "\" that is not the
// trail byte of a double-byte character, or the end.
size_t componentEnd(const std::string& key, size_t from)
{
    for (size_t i = from; i < key.size(); ++i) {
        if (pairAt(key, i))
            ++i;
        else if (key[i] == '\\')
            return i;
    }
    return key.size();
}

std::string parentOf(const std::string& key)
{
    size_t last = std::string::npos;
    for (size_t at = 0; at < key.size(); at = componentEnd(key, at) + 1)
        if (componentEnd(key, at) < key.size())
            last = componentEnd(key, at);
    return last == std::string::npos ? std::string() : key.substr(0, last);
}

Namespace currentNamespace()
{
    Namespace names;
    for (const auto& f : gFiles)
        names[f.first] = NameState{f.second.id, f.second.attributes};
    return names;
}

// After every namespace change: the disk will show it after those before it.
void noteNameChange()
{
    ++gChanges;
    if (gTracking)
        gLog.push_back(currentNamespace());
}

// Everything now cached is on the disk.
void commitAll()
{
    gLog.clear();
    gCommitted = 0;
    gDurable.clear();
    ++gChanges;
    if (!gTracking)
        return;
    gLog.push_back(currentNamespace());
    for (auto& f : gFiles) {
        if (f.second.id == 0)
            f.second.id = gNextId++;
        Durable& d = gDurable[f.second.id];
        d.flushed = f.second.bytes;
        d.zeroHead = f.second.zeroHead;
    }
}

// Removes a name; the file's bytes stay known for the durable states that
// still show it.
void eraseName(std::map<std::string, File>::iterator it)
{
    if (!gTracking) {
        gFiles.erase(it);
        return;
    }
    Durable& d = gDurable[it->second.id];
    d.lastBytes = it->second.bytes;
    d.zeroHead = it->second.zeroHead;
    gFiles.erase(it);
}

// A file new to the model, under key, not yet on the disk.
File& newFile(const std::string& key)
{
    File& f = gFiles[key];
    f = File();
    f.id = gNextId++;
    if (gTracking)
        gDurable[f.id];
    return f;
}

// A component Windows would not take as a plain file name in a folder.
bool isStream(const std::string& component) { return component.find(':') != std::string::npos; }

bool isDeviceName(const std::string& component)
{
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* d : kDevices)
        if (base == d)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

bool hasInvalidCharacter(const std::string& key)
{
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (pairAt(key, i)) {
            ++i;
            continue;
        }
        if (c < 0x20 || std::strchr("<>\"|?*", c) != nullptr)
            return true;
    }
    return false;
}

// Every call that changes the file system passes here first: the target must
// lie inside the install folder and be a plain name.
std::string mutationKey(const char* path, const char* what)
{
    std::string key = canonical(path);
    if (key.size() < gInstallKey.size() || key.compare(0, gInstallKey.size(), gInstallKey) != 0 ||
        (key.size() > gInstallKey.size() && key[gInstallKey.size()] != '\\'))
        violation(what, std::string("outside the install folder: ") + path);
    // A name of dots and spaces that resolves to the folder itself.
    if (key.size() == gInstallKey.size())
        violation(what, std::string("the install folder itself: ") + path);
    size_t start = gInstallKey.size() + 1;
    while (start <= key.size()) {
        size_t end = componentEnd(key, start);
        std::string component = key.substr(start, end - start);
        if (isStream(component) || (isDeviceName(component)))
            violation(what, std::string("a device or stream name: ") + path);
        start = end + 1;
    }
    return key;
}

os::FileRef refOf(size_t index) { return reinterpret_cast<os::FileRef>(static_cast<uintptr_t>(0x1000 + index)); }

Handle* handleOf(os::FileRef file)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(file);
    if (v < 0x1000 || v - 0x1000 >= gHandles.size())
        return nullptr;
    Handle* h = &gHandles[v - 0x1000];
    return h->open ? h : nullptr;
}

os::FileRef openHandle(const std::string& key, bool writable, bool exclusive = false)
{
    Handle h;
    h.key = key;
    h.writable = writable;
    h.exclusive = exclusive || writable;
    h.open = true;
    gHandles.push_back(h);
    ++gFiles[key].openHandles;
    return refOf(gHandles.size() - 1);
}

// 1 when a handle that shares nothing holds key.
bool heldExclusively(const std::string& key)
{
    for (const Handle& h : gHandles)
        if (h.open && !h.folder && h.exclusive && h.key == key)
            return true;
    return false;
}

os::FileRef memOpenForRead(const char* path)
{
    tick();
    std::string key = canonical(path);
    auto it = gFiles.find(key);
    if (it == gFiles.end())
        return failRef(2);
    for (const Handle& h : gHandles)
        if (h.open && h.writable && h.key == key)
            return failRef(kErrorSharingViolation);    // open for writing, shared with nobody
    return openHandle(key, false);
}

os::FileRef memCreateForWrite(const char* path)
{
    tick();
    std::string key = mutationKey(path, "create");
    if (failsNow(OP_CREATE))
        return os::noFile();
    if (hasInvalidCharacter(key) || gFolders.count(key) != 0 || gFolders.count(parentOf(key)) == 0)
        return failRef(kErrorGenFailure);
    auto it = gFiles.find(key);
    if (it != gFiles.end()) {
        File& f = it->second;
        if (f.openHandles != 0)
            return failRef(kErrorSharingViolation);
        if ((f.attributes & (kReadOnly | kHidden | kSystem)) != 0)
            return failRef(kErrorAccessDenied);
        f.bytes.clear();
        f.zeroHead = 0;
    }
    File& f = it != gFiles.end() ? it->second : newFile(key);
    f.attributes = kArchive;
    f.createdByRun = true;
    noteNameChange();
    return openHandle(key, true);
}

int memReadFile(os::FileRef file, void* buffer, uint32_t count, uint32_t* done)
{
    tick();
    *done = 0;
    Handle* h = handleOf(file);
    if (h == nullptr)
        return 0;
    const File& f = gFiles[h->key];
    uint64_t size = f.size();
    uint64_t n = h->position >= size ? 0 : size - h->position;
    if (n > count)
        n = count;
    if (failsNow(OP_READ))
        n /= 2;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t at = h->position + i;
        out[i] = at < f.zeroHead ? 0 : f.bytes[at - f.zeroHead];
    }
    h->position += n;
    *done = static_cast<uint32_t>(n);
    return 1;
}

int memWriteFile(os::FileRef file, const void* buffer, uint32_t count, uint32_t* done)
{
    tick();
    *done = 0;
    Handle* h = handleOf(file);
    if (h == nullptr || !h->writable)
        return 0;
    File& f = gFiles[h->key];
    uint64_t n = count;
    if (failsNow(OP_WRITE))
        n /= 2;
    if (h->position + n > kMaxFileSize)
        n = h->position >= kMaxFileSize ? 0 : kMaxFileSize - h->position;
    uint64_t end = h->position + n;
    if (end > f.bytes.size())
        f.bytes.resize(end);
    if (n != 0)
        std::memcpy(f.bytes.data() + h->position, buffer, n);
    h->position = end;
    ++gChanges;
    *done = static_cast<uint32_t>(n);
    return 1;
}

uint32_t memSetFilePointer(os::FileRef file, int32_t distance)
{
    tick();
    Handle* h = handleOf(file);
    if (h == nullptr || distance < 0)
        return os::kInvalidFilePointer;
    h->position = static_cast<uint64_t>(distance);
    return static_cast<uint32_t>(distance);
}

uint32_t memGetFileSize(os::FileRef file)
{
    tick();
    Handle* h = handleOf(file);
    return h == nullptr ? os::kInvalidFileSize : static_cast<uint32_t>(gFiles[h->key].size());
}

int memCloseHandle(os::FileRef file)
{
    tick();
    Handle* h = handleOf(file);
    if (h == nullptr)
        return 0;
    h->open = false;
    if (h->folder)
        return 1;
    auto it = gFiles.find(h->key);
    if (it == gFiles.end())
        return 1;
    --it->second.openHandles;
    if (h->deleteOnClose && it->second.openHandles == 0) {
        eraseName(it);
        noteNameChange();
    }
    return 1;
}

// FlushFileBuffers needs write access. A flush writes the file's bytes and
// commits every namespace change made so far.
int flushHandle(os::FileRef file)
{
    Handle* h = handleOf(file);
    if (h == nullptr || !h->writable)
        return fail(kErrorAccessDenied);
    if (failsNow(OP_FLUSH))
        return 0;
    ++gChanges;
    if (gTracking) {
        const File& f = gFiles[h->key];
        gDurable[f.id].flushed = f.bytes;
        gCommitted = gLog.size() - 1;
    }
    return 1;
}

int memFlushFileBuffers(os::FileRef file)
{
    tick();
    return flushHandle(file);
}

int memFlushFileAndFolder(os::FileRef file, const char*)
{
    tick();
    return flushHandle(file);
}

uint32_t memLastError() { return gLastError; }

void memSleep(uint32_t milliseconds)
{
    tick();
    gStats.sleptMs += milliseconds;
}

uint32_t memGetFileAttributes(const char* path)
{
    tick();
    std::string key = canonical(path);
    if (key.empty())
        return os::kInvalidAttributes;
    if (gFolders.count(key) != 0)
        return kDirectory;
    auto it = gFiles.find(key);
    return it == gFiles.end() ? os::kInvalidAttributes : it->second.attributes;
}

// The move itself, once the source is known to be free to go: a read-only
// or open target refuses it.
int moveKey(const std::string& source, const std::string& target)
{
    if (source == target)
        return 1;
    auto t = gFiles.find(target);
    if (t != gFiles.end()) {
        if (t->second.openHandles != 0)
            return fail(kErrorSharingViolation);
        if ((t->second.attributes & kReadOnly) != 0)
            return fail(kErrorAccessDenied);
        eraseName(t);
    }
    gStats.moves.emplace_back(source, target);
    if (gStats.firstMoveCall == 0)
        gStats.firstMoveCall = gStats.seamCalls;
    File moved = gFiles[source];
    gFiles.erase(source);
    moved.createdByRun = false;     // in place now: no longer a leftover
    gFiles[target] = moved;
    gStats.placed.emplace_back(target, moved.bytes);
    ++gStats.movesDone;
    noteNameChange();
    return 1;
}

// ---- names handled through a handle -----------------------------------------

os::FileRef memCreateNewFile(const char* path)
{
    tick();
    std::string key = mutationKey(path, "create");
    if (failsNow(OP_CREATE))
        return os::noFile();
    if (hasInvalidCharacter(key) || gFolders.count(key) != 0 || gFolders.count(parentOf(key)) == 0)
        return failRef(kErrorGenFailure);
    if (gFiles.count(key) != 0)
        return failRef(80);     // ERROR_FILE_EXISTS
    File& f = newFile(key);
    f.attributes = kArchive;
    f.createdByRun = true;
    noteNameChange();
    return openHandle(key, true);
}

os::FileRef memOpenExistingName(const char* path, int forChange)
{
    tick();
    std::string key = canonical(path);
    auto it = gFiles.find(key);
    if (key.empty() || it == gFiles.end())
        return failRef(2);
    if (heldExclusively(key) || (forChange && it->second.openHandles != 0))
        return failRef(kErrorSharingViolation);
    return openHandle(key, false, forChange != 0);
}

os::FileRef memOpenFolder(const char* path)
{
    tick();
    std::string key = canonical(path);
    if (gFolders.count(key) == 0)
        return failRef(2);
    Handle h;
    h.key = key;
    h.open = true;
    h.folder = true;
    gHandles.push_back(h);
    return refOf(gHandles.size() - 1);
}

int memGetFileInfo(os::FileRef file, uint32_t* attributes, uint32_t* links)
{
    tick();
    Handle* h = handleOf(file);
    if (h == nullptr)
        return 0;
    *attributes = h->folder ? kDirectory : gFiles[h->key].attributes;
    *links = 1;
    return 1;
}

uint32_t memGetFinalPath(os::FileRef file, char* buffer, uint32_t size)
{
    tick();
    Handle* h = handleOf(file);
    if (h == nullptr)
        return 0;
    uint32_t n = static_cast<uint32_t>(h->key.size());
    if (n >= size)
        return n + 1;
    std::memcpy(buffer, h->key.c_str(), n + 1);
    return n;
}

int memSetAttributesOf(os::FileRef file, uint32_t attributes)
{
    tick();
    Handle* h = handleOf(file);
    if (h == nullptr)
        return fail(6);     // ERROR_INVALID_HANDLE
    mutationKey(h->key.c_str(), "set attributes of");
    if (failsNow(OP_SET_ATTRIBUTES))
        return 0;
    if (!h->folder) {
        gFiles[h->key].attributes = attributes & ~kDirectory;
        noteNameChange();
    }
    return 1;
}

int memDeleteOpenFile(os::FileRef file, const char* path)
{
    tick();
    Handle* h = handleOf(file);
    std::string key = mutationKey(path, "delete");
    if (failsNow(OP_DELETE))
        return 0;
    if (h == nullptr || h->folder || h->key != key)
        return fail(kErrorGenFailure);
    if ((gFiles[key].attributes & kReadOnly) != 0)
        return fail(kErrorAccessDenied);
    h->deleteOnClose = true;
    return 1;
}

int memMoveOpenFile(os::FileRef file, const char* from, const char* to)
{
    tick();
    Handle* h = handleOf(file);
    std::string source = mutationKey(from, "move from");
    std::string target = mutationKey(to, "move to");
    ++gStats.movesAttempted;
    if (failsNow(OP_MOVE))
        return 0;
    if (h == nullptr || h->folder || h->key != source)
        return fail(kErrorGenFailure);
    auto s = gFiles.find(source);
    if (s == gFiles.end())
        return fail(2);
    if (s->second.openHandles != 1)
        return fail(kErrorSharingViolation);
    if (hasInvalidCharacter(target) || gFolders.count(target) != 0 || gFolders.count(parentOf(target)) == 0)
        return fail(kErrorGenFailure);
    if (!moveKey(source, target))
        return 0;
    h->key = target;
    return 1;
}

uint32_t memGetModuleFileName(char* buffer, uint32_t size)
{
    tick();
    if (size == 0)
        return 0;
    size_t n = gExecutablePath.size() < size - 1 ? gExecutablePath.size() : size - 1;
    std::memcpy(buffer, gExecutablePath.data(), n);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}

// Large blocks (the run's two 1 MiB buffers) come from a pool: a fresh
// mapping per run would cost more than the run itself. Each block is poisoned
// beyond the bytes asked for and whole while it is free, so AddressSanitizer
// still sees an overrun or a use after release.
const size_t kPooledMin = 64u << 10, kPooledMax = 4u << 20;
std::multimap<size_t, void*> gFreeBlocks;      // by capacity
std::map<void*, size_t> gPooled;               // every pooled block, by address

void* memAllocate(size_t bytes)
{
    tick();
    if (failsNow(OP_ALLOCATE) || bytes > gAllocationLimit)
        return nullptr;
    if (bytes < kPooledMin || bytes > kPooledMax)
        return ::operator new(bytes, std::nothrow);
    size_t capacity = kPooledMin;
    while (capacity < bytes)
        capacity *= 2;
    void* block;
    auto it = gFreeBlocks.find(capacity);
    if (it != gFreeBlocks.end()) {
        block = it->second;
        gFreeBlocks.erase(it);
    } else {
        block = ::operator new(capacity);
        MEMFS_KEEP(block);      // the pool keeps it for the next run
        gPooled[block] = capacity;
    }
    MEMFS_UNPOISON(block, bytes);
    MEMFS_POISON(static_cast<char*>(block) + bytes, capacity - bytes);
    return block;
}

void memRelease(void* block)
{
    tick();
    auto it = gPooled.find(block);
    if (it == gPooled.end()) {
        ::operator delete(block);
        return;
    }
    MEMFS_POISON(block, it->second);
    gFreeBlocks.emplace(it->second, block);
}

// No dialog: the run skips every control. The fuzz target puts its own
// window entries in when it wants to watch them.
os::WindowRef noDlgItem(os::WindowRef, int) { return nullptr; }
int noWindowText(os::WindowRef, const char*) { return 0; }
void noProgress(os::WindowRef, uint32_t) {}
int noMessage(os::WindowRef) { return 0; }

// A new entry of os::Calls has to be modelled here before this compiles again
// (until then, give it a version that fails the way the system refuses).
static_assert(sizeof(os::Calls) == 28 * sizeof(void (*)()), "os::Calls changed: add the entry to install()");

} // namespace

std::string canonical(const std::string& path)
{
    std::vector<std::string> parts;
    std::string component;
    auto finish = [&]() {
        if (component == "..") {
            if (parts.size() > 1)
                parts.pop_back();   // never above the drive
        } else {
            while (!component.empty() && (component.back() == '.' || component.back() == ' '))
                component.pop_back();
            if (!component.empty())
                parts.push_back(component);
        }
        component.clear();
    };
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (pairAt(path, i)) {
            component += path[i];
            component += path[++i];
        } else if (c == '\\' || c == '/') {
            finish();
        } else {
            component += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
    finish();
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != ':')
        return std::string();   // only drive-absolute paths name a file here
    std::string key = parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        key += "\\" + parts[i];
    return key;
}

void reset(const std::string& installFolder, const std::string& executablePath)
{
    gFiles.clear();
    gFolders.clear();
    gHandles.clear();
    gStats = Stats();
    gFailOp = OP_COUNT;
    gFailAt = 0;
    gFailTimes = 1;
    gAllocationLimit = 64u << 20;
    gLastError = 0;
    gHook = nullptr;
    gInstallKey = canonical(installFolder);
    gExecutablePath = executablePath;
    std::string k = gInstallKey;
    while (!k.empty()) {
        gFolders.insert(k);
        k = parentOf(k);
    }
    gFolders.insert(gInstallKey + "\\sub");
    addFolder(parentOf(canonical(executablePath)));
    commitAll();
}

void addFolder(const std::string& path)
{
    std::string k = canonical(path);
    while (!k.empty()) {
        gFolders.insert(k);
        k = parentOf(k);
    }
}

void addFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t attributes)
{
    File& f = newFile(canonical(path));
    f.bytes = bytes;
    f.attributes = attributes;
    commitAll();
}

void setExecutable(const uint8_t* payload, size_t size)
{
    File& f = newFile(canonical(gExecutablePath));
    f.zeroHead = 0x40000;
    f.bytes.assign(payload, payload + size);
    f.attributes = kArchive | kReadOnly;
    commitAll();
}

void failCall(Op op, uint32_t n, uint32_t times, uint32_t error)
{
    gFailOp = op;
    gFailAt = n;
    gFailTimes = times;
    gFailError = error;
}

void setAllocationLimit(size_t bytes) { gAllocationLimit = bytes; }

void install()
{
    os::Calls& c = os::calls();
    c.openForRead = memOpenForRead;
    c.createForWrite = memCreateForWrite;
    c.readFile = memReadFile;
    c.writeFile = memWriteFile;
    c.setFilePointer = memSetFilePointer;
    c.getFileSize = memGetFileSize;
    c.closeHandle = memCloseHandle;
    c.flushFileBuffers = memFlushFileBuffers;
    c.getFileAttributes = memGetFileAttributes;
    c.getModuleFileName = memGetModuleFileName;
    c.allocate = memAllocate;
    c.release = memRelease;
    c.getDlgItem = noDlgItem;
    c.setWindowText = noWindowText;
    c.setProgressRange = noProgress;
    c.setProgressPos = noProgress;
    c.pumpOneMessage = noMessage;
    c.createNewFile = memCreateNewFile;
    c.openExistingName = memOpenExistingName;
    c.openFolder = memOpenFolder;
    c.getFileInfo = memGetFileInfo;
    c.getFinalPath = memGetFinalPath;
    c.setAttributesOf = memSetAttributesOf;
    c.deleteOpenFile = memDeleteOpenFile;
    c.moveOpenFile = memMoveOpenFile;
    c.flushFileAndFolder = memFlushFileAndFolder;
    c.lastError = memLastError;
    c.sleep = memSleep;
}

const File* find(const std::string& path)
{
    auto it = gFiles.find(canonical(path));
    return it == gFiles.end() ? nullptr : &it->second;
}

const std::vector<std::pair<std::string, const File*>> files()
{
    std::vector<std::pair<std::string, const File*>> all;
    for (const auto& f : gFiles)
        all.emplace_back(f.first, &f.second);
    return all;
}

int openHandleCount()
{
    int n = 0;
    for (const Handle& h : gHandles)
        n += h.open ? 1 : 0;
    return n;
}

const Stats& stats() { return gStats; }

std::string parentKey(const std::string& key) { return parentOf(key); }

std::vector<Folder> durableStates()
{
    std::vector<Folder> states;
    for (size_t s = gCommitted; s < gLog.size(); ++s) {
        for (int atFlushedSize = 0; atFlushedSize <= 1; ++atFlushedSize) {
            Folder state;
            for (const auto& name : gLog[s]) {
                const Durable& d = gDurable[name.second.id];
                // The cached bytes: of the name that holds the file now, else
                // as they were when its last name went.
                const std::vector<uint8_t>* cached = &d.lastBytes;
                for (const auto& f : gFiles)
                    if (f.second.id == name.second.id)
                        cached = &f.second.bytes;
                File file;
                file.id = name.second.id;
                file.attributes = name.second.attributes;
                file.zeroHead = d.zeroHead;
                if (atFlushedSize) {
                    file.bytes = d.flushed;
                } else {
                    file.bytes.assign(cached->size(), 0);
                    for (size_t i = 0; i < cached->size() && i < d.flushed.size(); ++i)
                        if (d.flushed[i] == (*cached)[i])
                            file.bytes[i] = d.flushed[i];
                }
                state[name.first] = file;
            }
            bool known = false;
            for (const Folder& other : states)
                known = known || sameFiles(other, state);
            if (!known)
                states.push_back(state);
        }
    }
    return states;
}

Folder snapshot()
{
    Folder state;
    for (const auto& f : gFiles)
        state[f.first] = f.second;
    return state;
}

void restore(const Folder& state)
{
    gFiles.clear();
    for (const auto& f : state) {
        File& file = gFiles[f.first];
        file = f.second;
        file.openHandles = 0;
        file.createdByRun = false;
    }
    gHandles.clear();
    gStats = Stats();
    gFailOp = OP_COUNT;
    gFailAt = 0;
    gFailTimes = 1;
    gLastError = 0;
    commitAll();
}

void setCallHook(void (*hook)(uint64_t call)) { gHook = hook; }

void trackDurability(bool on) { gTracking = on; }

uint64_t changeCount() { return gChanges; }

bool sameFiles(const Folder& a, const Folder& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.bytes != j->second.bytes || i->second.zeroHead != j->second.zeroHead ||
            i->second.attributes != j->second.attributes)
            return false;
    return true;
}

void violation(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "memfs: the run broke a promise: %s %s\n", what, detail.c_str());
    std::abort();
}

} // namespace memfs
