// The end-to-end harness: what the cases of e2e_cases.cpp are made of. It
// prepares the registry value and an install folder, builds updater files
// with the payload writer, starts the real updater, finds, reads and answers
// its windows, takes screenshots, and checks exit codes and folders. A
// failed check is noted with fail() (or CHECK) and the case goes on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "payload/payload_archive.h"
#include "payload/payload_writer.h"

namespace e2e {

typedef std::vector<uint8_t> Bytes;

const DWORD kExitNotInstalled = 0xFFFFFFFFu;      // -1
const DWORD kExitEngineRunning = 0xFFFFFFFEu;     // -2
const DWORD kExitDeclined = 0xFFFFFFFDu;          // -3
const DWORD kExitAlreadyRunning = 0xFFFFFFFBu;    // -5, another updater held the name

const DWORD kWindowTimeoutMs = 30000;

// ---- output -------------------------------------------------------------------

// Code page 932 text as UTF-8, for a readable log on the Linux side.
std::string utf8(const std::string& ansi);

void say(const char* format, ...);

std::string hex(DWORD v);

// The failures of the running case.
extern std::vector<std::string> gFailures;

void fail(const char* format, ...);

#define CHECK(condition, ...) \
    do { \
        if (!(condition)) \
            fail(__VA_ARGS__); \
    } while (0)

// ---- paths and files ----------------------------------------------------------

// A Linux path is reached through Wine's \\?\unix\ namespace: the test
// prefixes have no drive for the Linux root.
std::string windowsPath(const std::string& path);

std::string ownFolder();

bool writeBytes(const std::string& path, const Bytes& data);

bool writeText(const std::string& path, const std::string& text);

Bytes readBytes(const std::string& path);

bool exists(const std::string& path);

void removeTree(const std::string& folder);

// What a folder holds: each file's bytes, attributes and last write time.
struct FileState {
    Bytes bytes;
    DWORD attributes;
    FILETIME written;
    bool operator==(const FileState& o) const
    {
        return bytes == o.bytes && attributes == o.attributes &&
               written.dwLowDateTime == o.written.dwLowDateTime &&
               written.dwHighDateTime == o.written.dwHighDateTime;
    }
};
typedef std::map<std::string, FileState> FolderState;

FolderState snapshot(const std::string& folder);

void checkUntouched(const FolderState& before, const std::string& folder);

// Deterministic file contents of a given size.
Bytes pattern(size_t size, uint32_t seed);

// ---- the registry value ---------------------------------------------------------

std::string titleKeyPath();

void removeInstallRecord();

// Writes the folder as REG_SZ in code page 932 and reads it back.
bool setInstallRecord(const std::string& folder);

// ---- windows of the updater -------------------------------------------------------

std::string classOf(HWND w);

std::string textOf(HWND w);

bool isMessageBox(HWND w);
bool isProgressDialog(HWND w);

struct Windows {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND w, LPARAM data);

std::vector<HWND> dialogsOf(DWORD pid);

enum IconKind { ICON_NONE, ICON_INFORMATION, ICON_WARNING, ICON_QUESTION, ICON_OTHER };

const char* iconName(IconKind k);

BOOL CALLBACK findIcon(HWND child, LPARAM data);

std::vector<uint32_t> pixelsOf(HDC dc, HBITMAP bitmap, int w, int h);

// Which system icon the box shows. Icon handles are not shared between
// processes, so the pixels on screen are compared with each system icon
// drawn here on the same background.
IconKind iconOf(HWND box);

struct BoxView {
    HWND window = nullptr;
    HWND owner = nullptr;
    std::string caption, text;
    bool yes = false, no = false, ok = false, cancel = false;
    int defaultButton = 0;
    IconKind icon = ICON_NONE;
    LONG textHeight = 0, lineHeight = 0;    // the text control's, and one line of its font
};

// How many lines a box's text takes: the box sizes its text control to the
// text it laid out, one line of the message font (the box's font, a handle
// of the updater's process that this one cannot select) a line.
void measureLines(HWND control, LONG* height, LONG* lineHeight);

BoxView readBox(HWND box);

// What the driver saw of the progress dialog while the run went on.
struct DialogView {
    HWND window = nullptr;
    std::string caption;
    bool visible = false;
    RECT rect = {0, 0, 0, 0};
    std::vector<std::string> classes;        // controls 1000..1003
    std::string buttonText;
    std::vector<std::string> statusTexts;    // distinct, in the order seen
    DWORD fileRangeLow = 1, fileRangeHigh = 0, totalRangeLow = 1, totalRangeHigh = 0;
    DWORD maxFilePos = 0, maxTotalPos = 0;
    bool totalPosDecreased = false;
};

DWORD_PTR query(HWND w, UINT message, WPARAM wp);

void firstLook(DialogView& v, HWND dialog);

// One look at the controls; false once the dialog is gone.
bool look(DialogView& v);

// ---- screenshots ---------------------------------------------------------------

extern std::string gShotsFolder;    // as given (a Linux path under Wine)

// The Unix path of a Windows one, through Wine's own export; empty where
// there is no Wine.
std::string unixPath(const std::string& windows);

// Wine starts a Unix program as a process of its own whose handle does not
// wait for it, so the shell writes the picture under a temporary name and
// renames it when complete, and the driver waits for the final name.
void screenshot(const char* name);

// With no window manager on the display, Wine waits two seconds for every
// window it unmaps, and draws no caption on the windows it leaves to one.
// Unmanaged windows it draws, frame and caption, itself. Set for the
// programs this driver starts; the earlier setting comes back at the end.
class UnmanagedWindows {
public:
    UnmanagedWindows()
    {
        if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
            return;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = sizeof old_ - 1;
        DWORD type = 0;
        had_ = RegQueryValueExA(key_, "Managed", nullptr, &type, reinterpret_cast<BYTE*>(old_), &size) ==
               ERROR_SUCCESS;
        oldSize_ = size;
        RegSetValueExA(key_, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    }
    ~UnmanagedWindows()
    {
        if (key_ == nullptr)
            return;
        if (had_)
            RegSetValueExA(key_, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_), oldSize_);
        else
            RegDeleteValueA(key_, "Managed");
        RegCloseKey(key_);
    }
    UnmanagedWindows(const UnmanagedWindows&) = delete;
    UnmanagedWindows& operator=(const UnmanagedWindows&) = delete;

private:
    static constexpr const char* kKey = "Software\\Wine\\X11 Driver";
    HKEY key_ = nullptr;
    bool had_ = false;
    char old_[64] = {};
    DWORD oldSize_ = 0;
};

// Waits until a window of the updater is destroyed or hidden.
void waitGone(HWND w);

// ---- one updater process ---------------------------------------------------------

class Updater {
public:
    Updater() = default;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    ~Updater()
    {
        if (pi_.hProcess != nullptr) {
            if (!exited())
                TerminateProcess(pi_.hProcess, 0xDEAD);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
    }

    bool start(const std::string& exe, const std::string& workFolder = "")
    {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        // Started in its own folder, as from a file manager; never in the
        // driver's, which Wine cannot enter.
        std::string folder = workFolder.empty() ? exe.substr(0, exe.find_last_of('\\') + 1) : workFolder;
        std::string line = "\"" + exe + "\"";
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        // Under load Wine now and then refuses to map a file written a moment
        // ago by a Unix program (ERROR_INTERNAL_ERROR); a later try works.
        BOOL ok = FALSE;
        DWORD error = 0;
        for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
            if (attempt > 0)
                Sleep(1000);
            ok = CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                folder.empty() ? nullptr : folder.c_str(), &si, &pi_);
            error = ok ? 0 : GetLastError();
            if (!ok && error != ERROR_INTERNAL_ERROR)
                break;
        }
        if (!ok) {
            fail("cannot start %s: error %lu", utf8(exe).c_str(), error);
            pi_ = PROCESS_INFORMATION();
            return false;
        }
        return true;
    }
    bool started() const { return pi_.hProcess != nullptr; }
    DWORD pid() const { return pi_.dwProcessId; }
    DWORD threadId() const { return pi_.dwThreadId; }
    HANDLE thread() const { return pi_.hThread; }
    HANDLE process() const { return pi_.hProcess; }
    bool exited() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }

    // The full 32-bit exit code once the process ended; false on time-out.
    bool waitExit(DWORD* code, DWORD ms = kWindowTimeoutMs)
    {
        if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) {
            fail("the updater did not end within %lu ms", ms);
            return false;
        }
        GetExitCodeProcess(pi_.hProcess, code);
        return true;
    }

    // Waits for a visible message box (optionally owned by `owner`) or the end
    // of the process. Notes every progress dialog it sees on the way.
    HWND waitBox(DWORD ms = kWindowTimeoutMs)
    {
        DWORD until = GetTickCount() + ms;
        while (static_cast<int32_t>(until - GetTickCount()) > 0) {
            bool gone = exited();
            for (HWND w : dialogsOf(pid())) {
                if (isProgressDialog(w))
                    sawDialog = true;
                else if (IsWindowVisible(w) && isMessageBox(w))
                    return w;
            }
            if (gone)
                return nullptr;
            Sleep(5);
        }
        return nullptr;
    }

    HWND waitDialog(DWORD ms = kWindowTimeoutMs)
    {
        DWORD until = GetTickCount() + ms;
        while (static_cast<int32_t>(until - GetTickCount()) > 0) {
            for (HWND w : dialogsOf(pid()))
                if (isProgressDialog(w) && IsWindowVisible(w)) {
                    sawDialog = true;
                    return w;
                }
            if (exited())
                return nullptr;
            Sleep(1);
        }
        return nullptr;
    }

    bool sawDialog = false;

private:
    PROCESS_INFORMATION pi_ = {};
};

// The path from which a process loaded the module named `name`; empty when
// it has none of that name.
std::string loadedModule(HANDLE process, const char* name);

// Answers a message box by its button, as a click would, and waits until
// the box is gone so that the next look does not find it again.
void answer(HWND box, int id);

void checkBox(const BoxView& box, const char* text, IconKind icon, bool question, HWND owner, const char* what);

// ---- the install folder and the payload ----------------------------------------------

const char kCasesRoot[] = "C:\\e2e";

struct GameFiles {
    std::string updaterPath;      // the built updater file
    std::string folder;           // the install folder
    std::vector<PackEntry> payload;
    Bytes payloadList;            // the KVX.hvl inside the payload
    Bytes installedListAfter;     // expected KVX.hvl after a complete update
    std::string uninstBefore, uninstAfter;
    std::map<std::string, Bytes> payloadFiles;   // name -> bytes, except KVX.hvl
};

extern std::string gStub;

// The install folder name ends in the game's title, in code page 932.
std::string caseFolder(const char* name);

// A payload like the shipped one: four long-layout entries, the hash value
// list first; the list describes a whole installation (files the payload
// does not carry, one of them not installed), with a reserved word that a
// rewrite must carry over. bigSize is the size of the second data file.
bool prepareGame(const char* name, GameFiles* g, size_t bigSize, bool corruptChecksum = false);

bool buildUpdater(const std::string& path, const std::vector<PackEntry>& entries,
                  ArchiveLayout layout = ARCHIVE_LAYOUT_LONG);

// What most cases start from: the game prepared as prepareGame does, its
// updater built, and the registry value naming its folder.
bool prepareRun(const char* name, GameFiles* g, size_t bigSize, bool corruptChecksum = false);

void checkCompleted(const GameFiles& g);

std::string installing(const std::string& name);

// The confirmation: checked, optionally photographed, answered.
bool confirm(Updater& u, int id, const char* shot = nullptr);

void checkDialogLayout(const DialogView& v);

// Waits until the status text names `name`; the view records what it saw.
bool waitForStatus(DialogView& v, const std::string& name);

// Watches the dialog until it is gone (or a box appears), recording.
void watchDialog(Updater& u, DialogView& v);

void checkNoBoxUntilExit(Updater& u, const char* what);

void checkExit(Updater& u, DWORD expected);

// Waits for the one-button box that ends a run, checks its text and icon,
// answers OK and checks the exit code. 0, with missing noted as a failure,
// when no box comes.
bool closeLastBox(Updater& u, const char* missing, const char* text, IconKind icon, const char* what,
                  DWORD exitCode);

// A start-up guard's warning: checked, answered OK, and nothing after it
// but the exit with exitCode. 0, with "no warning" noted, when none comes.
bool closeGuardWarning(Updater& u, const char* text, const char* what, DWORD exitCode);

// An updater that ends with exitCode showing nothing more: no box (noted as
// "WHAT: unexpected box") and, all along, no progress dialog.
void checkEndsUnseen(Updater& u, const char* what, DWORD exitCode);

// The progress dialog once it shows; null, with "no progress dialog" noted,
// when the updater ends first or it never comes.
HWND waitProgressDialog(Updater& u);

// A run answered Yes up to the box that ends it, checked as closeLastBox
// does; false, with the failure noted, when any step is missing.
bool runToLastBox(const std::string& exe, const char* missing, const char* text, IconKind icon, const char* what,
                  DWORD exitCode);

void checkMutexFree(const char* name);

// A named mutex this driver holds, as the engine or another updater would,
// until it goes out of scope.
class HeldMutex {
public:
    explicit HeldMutex(const char* name) : handle_(CreateMutexA(nullptr, TRUE, name)) {}
    ~HeldMutex()
    {
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    HANDLE handle_;
};

// ---- the table of cases (e2e_cases.cpp) ------------------------------------------------

// Runs every case, or only the one named; 0 when each case run passed.
int runAll(const std::string& only);

} // namespace e2e
