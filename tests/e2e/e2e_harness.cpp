#include "tests/e2e/e2e_harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include <commctrl.h>
#include <psapi.h>

#include "payload/hash_value_list.h"
#include "payload/payload_names.h"
#include "resources/resource_ids.h"
#include "ui/texts.h"
#include "update/install_bookkeeping.h"
#include "update/update_result.h"

namespace e2e {

// ---- output -------------------------------------------------------------------

std::string utf8(const std::string& ansi)
{
    // An empty string is returned as it is, so neither conversion below is ever asked to handle a
    // zero length.
    if (ansi.empty())
        return ansi;
    // The input is read as code page 932, widened to UTF-16 and narrowed to UTF-8 for the log.
    // Each conversion is first called without a buffer to learn the size it needs.
    int n = MultiByteToWideChar(932, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(932, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

// Each line is flushed at once, so it is already out before the next step even if the run hangs or
// is killed.
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string hex(DWORD v)
{
    char b[16];
    // The result is always 0x and eight upper-case digits, so 5 prints as 0x00000005. The 10
    // characters and the NUL fit in 16 bytes.
    std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(v));
    return b;
}

// Holds every failure message of the run. runUpdater clears it first, and its emptiness decides
// that mode's exit status.
std::vector<std::string> gFailures;

// The message is formatted into 2048 bytes, and vsnprintf cuts anything longer. It is then
// recorded and echoed with an indent.
void fail(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    gFailures.push_back(buffer);
    say("    FAIL: %s", buffer);
}

// ---- paths and files ----------------------------------------------------------

std::string windowsPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::string out = "\\\\?\\unix";
    for (char c : path)
        out += c == '/' ? '\\' : c;
    return out;
}

std::string ownFolder()
{
    char buffer[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    std::string self(buffer, n);
    if (self.compare(0, 5, "unix\\") == 0)
        self = "\\\\?\\" + self;
    // The result keeps everything up to and including the last backslash, so callers can append a
    // file name directly, as main does with updater.exe.
    return self.substr(0, self.find_last_of('\\') + 1);
}

bool writeBytes(const std::string& path, const Bytes& data)
{
    // CREATE_ALWAYS replaces an existing file, and share mode 0 keeps other openers out while
    // writing.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    // WriteFile is skipped for empty data. done then stays 0 and equals the size, so an empty file
    // counts as written.
    BOOL ok = data.empty() || WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
    CloseHandle(f);
    return ok && done == data.size();
}

bool writeText(const std::string& path, const std::string& text)
{
    return writeBytes(path, Bytes(text.begin(), text.end()));
}

// The success flag of readWholeFile is dropped, and callers get only the bytes left in out.
Bytes readBytes(const std::string& path)
{
    Bytes out;
    readWholeFile(path, &out);
    return out;
}

bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeTree(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            // Attributes are reset before each deletion, so a read-only file such as the
            // system.arc that prepareGame marks can still be removed.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    // The folder itself goes last, once it is empty. Errors are ignored, so removing a folder that
    // does not exist is fine.
    RemoveDirectoryA(folder.c_str());
}

// The snapshot is not recursive: one entry per name, holding the contents, the attributes and the
// last-write time, which are what checkUntouched compares.
FolderState snapshot(const std::string& folder)
{
    FolderState out;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    // A folder that cannot be listed gives an empty state.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        FileState s;
        s.bytes = readBytes(folder + "\\" + name);
        s.attributes = found.dwFileAttributes;
        s.written = found.ftLastWriteTime;
        out[name] = s;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return out;
}

// The comparison runs both ways. A name only in the new snapshot is a new file, a name only in
// before is a lost file, and a shared name must compare equal in all its fields.
void checkUntouched(const FolderState& before, const std::string& folder)
{
    FolderState after = snapshot(folder);
    for (const auto& f : after)
        CHECK(before.count(f.first) == 1, "new file left in the install folder: %s", utf8(f.first).c_str());
    for (const auto& f : before) {
        auto a = after.find(f.first);
        if (a == after.end())
            fail("file gone from the install folder: %s", utf8(f.first).c_str());
        else
            CHECK(a->second == f.second, "file changed (bytes, attributes or time): %s", utf8(f.first).c_str());
    }
}

// A linear congruential generator makes the bytes, so the same size and seed always give the same
// data. prepareGame gives each file its own seed and keeps the bytes to check against later.
Bytes pattern(size_t size, uint32_t seed)
{
    Bytes b(size);
    // The seed is multiplied and offset by one before the loop, so seed 0 still starts from state
    // 1.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Shifting by 16 and casting to uint8_t keeps bits 16 to 23 of each new state.
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// ---- the registry value ---------------------------------------------------------

std::string titleKeyPath()
{
    return std::string(kRegistrySoftwareKey) + "\\" + kRegistryMakerKey + "\\" + kRegistryTitleKey;
}

void removeInstallRecord()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, titleKeyPath().c_str());
    // The parent key is deleted after the title key, because RegDeleteKeyA removes only keys
    // without subkeys. The parent stays if other subkeys remain.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kRegistrySoftwareKey) + "\\" + kRegistryMakerKey).c_str());
}

bool setInstallRecord(const std::string& folder)
{
    // The key is cleared first, so no value left by an earlier case survives.
    removeInstallRecord();
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, titleKeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        fail("cannot create HKLM\\%s", utf8(titleKeyPath()).c_str());
        return false;
    }
    // The size counts the terminating NUL, as a REG_SZ value needs.
    LONG set = RegSetValueExA(key, kInstalledFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                              static_cast<DWORD>(folder.size() + 1));
    char back[MAX_PATH] = {};
    DWORD type = 0, size = sizeof back;
    // The value is read back to prove that the stored type and string are exact. back starts
    // zeroed, so the comparison stays defined even when the query fails.
    LONG got = RegQueryValueExA(key, kInstalledFolderValue, nullptr, &type, reinterpret_cast<BYTE*>(back), &size);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS || got != ERROR_SUCCESS || type != REG_SZ || folder != back) {
        fail("registry value not read back as written: %s", utf8(back).c_str());
        return false;
    }
    return true;
}

// ---- windows of the updater -------------------------------------------------------

std::string classOf(HWND w)
{
    // Class names longer than 63 characters are cut. The names compared here, such as #32770,
    // Static and msctls_progress32, fit.
    char b[64] = {};
    GetClassNameA(w, b, sizeof b);
    return b;
}

std::string textOf(HWND w)
{
    // A null window gives an empty string, and longer texts are cut at 1023 characters.
    char b[1024] = {};
    if (w != nullptr)
        GetWindowTextA(w, b, sizeof b);
    return b;
}

// A window counts as a message box when it has a child with id 0xFFFF, the control that readBox
// takes the text from. The progress dialog is recognised by its bar instead.
bool isMessageBox(HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }
bool isProgressDialog(HWND w)
{
    HWND bar = GetDlgItem(w, IDC_FILE_PROGRESS);
    return bar != nullptr && classOf(bar) == "msctls_progress32";
}

// This is the EnumWindows callback. It keeps top-level windows of process ws->pid whose class is
// #32770, the standard dialog class, and returns TRUE so every window is visited.
BOOL CALLBACK collect(HWND w, LPARAM data)
{
    Windows* ws = reinterpret_cast<Windows*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == ws->pid && classOf(w) == "#32770")
        ws->found.push_back(w);
    return TRUE;
}

std::vector<HWND> dialogsOf(DWORD pid)
{
    Windows ws = {pid, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&ws));
    return ws.found;
}

const char* iconName(IconKind k)
{
    switch (k) {
    case ICON_INFORMATION: return "information";
    case ICON_WARNING: return "warning";
    case ICON_QUESTION: return "question";
    case ICON_OTHER: return "other";
    default: return "none";
    }
}

// The first Static child with the SS_ICON style is stored, and returning FALSE stops the
// enumeration there.
BOOL CALLBACK findIcon(HWND child, LPARAM data)
{
    if (classOf(child) == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
    }
    return TRUE;
}

std::vector<uint32_t> pixelsOf(HDC dc, HBITMAP bitmap, int w, int h)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height asks for top-down rows, so pixel order matches reading order.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    GetDIBits(dc, bitmap, 0, h, out.data(), &info, DIB_RGB_COLORS);
    // The top byte is masked off, so whatever it holds cannot make two captures of the same
    // picture differ.
    for (uint32_t& p : out)
        p &= 0x00FFFFFF;
    return out;
}

// The icon is identified by its pixels. The icon control is copied from the screen, then each
// stock icon is drawn on the same background and compared pixel for pixel. The last candidate that
// matches wins, ICON_OTHER means none matched, and ICON_NONE means the box has no icon control.
IconKind iconOf(HWND box)
{
    HWND icon = nullptr;
    EnumChildWindows(box, findIcon, reinterpret_cast<LPARAM>(&icon));
    if (icon == nullptr)
        return ICON_NONE;
    RECT r;
    GetWindowRect(icon, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // An empty or oversized control gives ICON_OTHER without any capture.
    if (w <= 0 || h <= 0 || w > 256 || h > 256)
        return ICON_OTHER;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // The copy is taken straight from the screen, so the box must be shown and uncovered. readBox
    // repaints it and waits before calling.
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // The bitmap is deselected before GetDIBits reads it, because GetDIBits needs a bitmap that is
    // not selected into a DC.
    SelectObject(mem, old);
    std::vector<uint32_t> shown = pixelsOf(mem, bitmap, w, h);
    // The corner pixel of the icon area serves as the fill colour, so a drawn candidate can match
    // only if its transparent parts show the same colour.
    COLORREF background = GetPixel(screen, r.left, r.top);
    IconKind kind = ICON_OTHER;
    const struct {
        LPCSTR id;
        IconKind kind;
    } candidates[] = {{IDI_ASTERISK, ICON_INFORMATION}, {IDI_EXCLAMATION, ICON_WARNING}, {IDI_QUESTION, ICON_QUESTION}};
    for (const auto& c : candidates) {
        old = SelectObject(mem, bitmap);
        HBRUSH brush = CreateSolidBrush(background);
        RECT all = {0, 0, w, h};
        FillRect(mem, &all, brush);
        DeleteObject(brush);
        // Width and height 0 draw the stock icon at its default size, so it can match only when
        // that size equals the control's.
        DrawIconEx(mem, 0, 0, LoadIconA(nullptr, c.id), 0, 0, 0, nullptr, DI_NORMAL);
        SelectObject(mem, old);
        if (pixelsOf(mem, bitmap, w, h) == shown)
            kind = c.kind;
    }
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return kind;
}

// The control's client height is taken along with the height of one line in the system message
// font. checkBox uses the two to tell whether the text wrapped.
void measureLines(HWND control, LONG* height, LONG* lineHeight)
{
    RECT r = {0, 0, 0, 0};
    GetClientRect(control, &r);
    *height = r.bottom - r.top;
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectA(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    *lineHeight = tm.tmHeight;
}

BoxView readBox(HWND box)
{
    BoxView v;
    v.window = box;
    v.owner = GetWindow(box, GW_OWNER);
    v.caption = textOf(box);
    v.text = textOf(GetDlgItem(box, 0xFFFF));
    measureLines(GetDlgItem(box, 0xFFFF), &v.textHeight, &v.lineHeight);
    v.yes = GetDlgItem(box, IDYES) != nullptr;
    v.no = GetDlgItem(box, IDNO) != nullptr;
    v.ok = GetDlgItem(box, IDOK) != nullptr;
    v.cancel = GetDlgItem(box, IDCANCEL) != nullptr;
    // The last of OK, Yes and No with the BS_DEFPUSHBUTTON style wins. If none has it,
    // defaultButton keeps the value it had.
    for (int id : {IDOK, IDYES, IDNO}) {
        HWND b = GetDlgItem(box, id);
        if (b != nullptr && (GetWindowLongA(b, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON)
            v.defaultButton = id;
    }
    // Let the box paint itself before its icon is read off the screen.
    RedrawWindow(box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The short pause gives the repaint time to reach the screen that iconOf copies from.
    Sleep(100);
    v.icon = iconOf(box);
    return v;
}

// A hung or slow window gives up after 5 seconds. Any failure returns 0xFFFFFFFF, which look
// treats as no reading.
DWORD_PTR query(HWND w, UINT message, WPARAM wp)
{
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutA(w, message, wp, 0, SMTO_ABORTIFHUNG, 5000, &r))
        return 0xFFFFFFFFu;
    return r;
}

// The dialog's fixed properties are read once. Controls IDC_CANCEL_UPDATE to IDC_TOTAL_PROGRESS
// are listed by class in id order, the order checkDialogLayout expects.
void firstLook(DialogView& v, HWND dialog)
{
    v.window = dialog;
    v.caption = textOf(dialog);
    v.visible = IsWindowVisible(dialog) != 0;
    GetWindowRect(dialog, &v.rect);
    v.classes.clear();
    for (int id = IDC_CANCEL_UPDATE; id <= IDC_TOTAL_PROGRESS; ++id)
        v.classes.push_back(classOf(GetDlgItem(dialog, id)));
    v.buttonText = textOf(GetDlgItem(dialog, IDC_CANCEL_UPDATE));
}

// Each call is one poll. statusTexts grows only when the text changes, so it lists distinct
// consecutive texts. A range is kept only once the run has set it, and positions keep their
// maximum. The call returns false once the dialog is gone.
bool look(DialogView& v)
{
    if (!IsWindow(v.window))
        return false;
    std::string status = textOf(GetDlgItem(v.window, IDC_STATUS_TEXT));
    if (!status.empty() && (v.statusTexts.empty() || v.statusTexts.back() != status))
        v.statusTexts.push_back(status);
    HWND fileBar = GetDlgItem(v.window, IDC_FILE_PROGRESS);
    HWND totalBar = GetDlgItem(v.window, IDC_TOTAL_PROGRESS);
    // Without both bars the poll still reports whether the dialog is alive.
    if (fileBar == nullptr || totalBar == nullptr)
        return IsWindow(v.window) != 0;
    // PBM_GETRANGE with no structure: TRUE asks for the low limit, FALSE the high.
    DWORD fl = static_cast<DWORD>(query(fileBar, PBM_GETRANGE, TRUE));
    DWORD fh = static_cast<DWORD>(query(fileBar, PBM_GETRANGE, FALSE));
    DWORD tl = static_cast<DWORD>(query(totalBar, PBM_GETRANGE, TRUE));
    DWORD th = static_cast<DWORD>(query(totalBar, PBM_GETRANGE, FALSE));
    DWORD fp = static_cast<DWORD>(query(fileBar, PBM_GETPOS, 0));
    DWORD tp = static_cast<DWORD>(query(totalBar, PBM_GETPOS, 0));
    // The dialog can close during the six queries. Nothing is recorded then, and the caller's loop
    // ends.
    if (!IsWindow(v.window))
        return false;
    if (fh != 0xFFFFFFFFu && fh != 100) {       // 0..100 is the bar's own default before the run sets it
        v.fileRangeLow = fl;
        v.fileRangeHigh = fh;
    }
    if (th != 0xFFFFFFFFu && th != 100) {
        v.totalRangeLow = tl;
        v.totalRangeHigh = th;
    }
    if (fp != 0xFFFFFFFFu && fp > v.maxFilePos)
        v.maxFilePos = fp;
    // The total bar must never go back. Readings of 40, 60 and 50 leave maxTotalPos at 60 and set
    // totalPosDecreased.
    if (tp != 0xFFFFFFFFu) {
        if (tp < v.maxTotalPos)
            v.totalPosDecreased = true;
        else
            v.maxTotalPos = tp;
    }
    return true;
}

// An empty value means no screenshots. main sets it from --shots.
std::string gShotsFolder;

std::string unixPath(const std::string& windows)
{
    if (!windows.empty() && windows[0] == '/')
        return windows;
    typedef char*(CDECL * ToUnix)(LPCWSTR);
    // The Wine export is looked up at run time. Without it, or when the conversion fails, the
    // result is an empty string and screenshot skips its picture.
    FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    ToUnix toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(found));
    if (toUnix == nullptr)
        return "";
    // One UTF-16 unit per input byte, plus the NUL, is always enough room.
    std::wstring wide(windows.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, windows.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    char* converted = toUnix(wide.c_str());
    if (converted == nullptr)
        return "";
    std::string out = converted;
    // The converted name is copied before its buffer is released to the process heap.
    HeapFree(GetProcessHeap(), 0, converted);
    return out;
}

void screenshot(const char* name)
{
    if (gShotsFolder.empty())
        return;
    char command[1024];
    DWORD n = GetEnvironmentVariableA("E2E_SCREENSHOT_COMMAND", command, sizeof command);
    // The environment value is used only when it is non-empty and fits the buffer. A longer value
    // makes GetEnvironmentVariableA return a size that is too big, and the default command is used
    // instead.
    std::string take = n > 0 && n < sizeof command ? std::string(command, n) : "import -window root";
    std::string folder = unixPath(gShotsFolder);
    if (folder.empty()) {
        say("    screenshot %s skipped: no Unix path for %s", name, gShotsFolder.c_str());
        return;
    }
    if (folder.back() == '/')
        folder.pop_back();
    std::string file = folder + "/" + name + ".png";
    std::string part = folder + "/" + name + ".part.png";
    // The old picture is deleted first, so the wait below can see only this call's file.
    DeleteFileA(windowsPath(file).c_str());
    // The capture writes a .part.png file and mv renames it, so NAME.png appears only when it is
    // complete. For confirmation in /s the shell runs: import -window root
    // '/s/confirmation.part.png' && mv '/s/confirmation.part.png' '/s/confirmation.png'.
    std::string line = "/bin/sh -c \"" + take + " '" + part + "' && mv '" + part + "' '" + file + "'\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    if (!CreateProcessA(windowsPath("/bin/sh").c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        say("    screenshot %s skipped: no /bin/sh to run \"%s\" (error %lu)", name, take.c_str(), GetLastError());
        return;
    }
    // Both handles are closed at once, because completion is judged by the file and not by the
    // process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The wait lasts up to 20 seconds. Taking the signed difference keeps the deadline test
    // correct when GetTickCount wraps.
    DWORD until = GetTickCount() + 20000;
    while (!exists(windowsPath(file)) && static_cast<int32_t>(until - GetTickCount()) > 0)
        Sleep(50);
    if (exists(windowsPath(file)))
        say("    screenshot %s", file.c_str());
    else
        fail("screenshot %s was not written", file.c_str());
}

// The call polls every 2 ms for up to kWindowTimeoutMs until w is destroyed or hidden.
void waitGone(HWND w)
{
    DWORD until = GetTickCount() + kWindowTimeoutMs;
    while (IsWindow(w) && IsWindowVisible(w) && static_cast<int32_t>(until - GetTickCount()) > 0)
        Sleep(2);
    if (IsWindow(w) && IsWindowVisible(w))
        fail("a window of the updater did not go away");
}

std::string loadedModule(HANDLE process, const char* name)
{
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(process, modules, sizeof modules, &bytes))
        return "";
    // Only the first 512 modules are examined, and the first base name that matches without regard
    // to case wins.
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
        char path[MAX_PATH * 2] = {};
        K32GetModuleFileNameExA(process, modules[i], path, sizeof path);
        std::string p = path;
        std::string base = p.substr(p.find_last_of('\\') + 1);
        if (lstrcmpiA(base.c_str(), name) == 0)
            return p;
    }
    return "";
}

void answer(HWND box, int id)
{
    // Posting WM_COMMAND with BN_CLICKED acts as a click on button id without mouse or focus.
    // Posting rather than sending keeps the driver from waiting inside the updater's handler.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    waitGone(box);
}

// Every box must carry kWindowCaption. A question box must offer Yes and No with No as the
// default, and any other box must offer OK alone.
void checkBox(const BoxView& box, const char* text, IconKind icon, bool question, HWND owner, const char* what)
{
    CHECK(box.caption == kWindowCaption, "%s: caption \"%s\"", what, utf8(box.caption).c_str());
    CHECK(box.text == text, "%s: text \"%s\", expected \"%s\"", what, utf8(box.text).c_str(), utf8(text).c_str());
    CHECK(box.owner == owner, "%s: owner %p, expected %p", what, static_cast<void*>(box.owner),
          static_cast<void*>(owner));
    CHECK(box.icon == icon, "%s: icon %s, expected %s", what, iconName(box.icon), iconName(icon));
    // A padded text (26 double-byte characters at most) fits on one line on
    // a Japanese Windows; a second line means the prefix lacks its fonts.
    if (std::strlen(text) <= 52)
        CHECK(box.lineHeight > 0 && box.textHeight < 2 * box.lineHeight,
              "%s: the text takes %ld px, %ld px a line: it wraps (see wine_env_fonts)", what, box.textHeight,
              box.lineHeight);
    if (question) {
        CHECK(box.yes && box.no && !box.ok && !box.cancel, "%s: buttons are not Yes and No", what);
        CHECK(box.defaultButton == IDNO, "%s: default button %d, not No", what, box.defaultButton);
    } else {
        CHECK(box.ok && !box.yes && !box.no && !box.cancel, "%s: buttons are not OK alone", what);
    }
}

std::string gStub;

// Each case gets its own folder under kCasesRoot.
std::string caseFolder(const char* name) { return std::string(kCasesRoot) + "\\" + name; }

// The case folder is rebuilt from nothing. The install folder, named kRegistryTitleKey, sits
// inside it, and setup.exe is the updater path beside it.
bool prepareGame(const char* name, GameFiles* g, size_t bigSize, bool corruptChecksum)
{
    std::string root = caseFolder(name);
    removeTree(root);
    // A failure to create kCasesRoot is not checked here, because the next call reports it.
    CreateDirectoryA(kCasesRoot, nullptr);
    if (!CreateDirectoryA(root.c_str(), nullptr)) {
        fail("cannot create %s", root.c_str());
        return false;
    }
    g->folder = root + "\\" + kRegistryTitleKey;
    g->updaterPath = root + "\\setup.exe";
    if (!CreateDirectoryA(g->folder.c_str(), nullptr)) {
        fail("cannot create the install folder");
        return false;
    }

    // The odd extra bytes (+17 and +5) keep these files from ending on a whole chunk.
    Bytes oldData = pattern(3 * 1024 * 1024 + 17, 1);
    Bytes oldSystem = pattern(4096, 2);
    Bytes exe = pattern(70000, 3);
    Bytes data0 = pattern(2 * 1024 * 1024 + 5, 4);     // more than one chunk
    Bytes data1 = pattern(bigSize, 5);
    Bytes system = pattern(1024 * 1024, 6);             // exactly one chunk
    // These are the contents the folder must hold after the update, and checkCompleted checks
    // them.
    g->payloadFiles = {{"data01000.arc", data0}, {"data01001.arc", data1}, {"system.arc", system}};

    std::vector<HashValueRecord> records = {
        makeHashRecord("Tsukumera.exe", exe.data(), exe.size()),
        makeHashRecord("data01000.arc", data0.data(), data0.size()),
        makeHashRecord("data01001.arc", data1.data(), data1.size()),
        makeHashRecord("data09999.arc", "x", 1),        // not installed: trimmed away
        makeHashRecord("system.arc", system.data(), system.size()),
    };
    // One bit of data01001.arc's checksum (records[2]) is flipped, so the list no longer agrees
    // with the archive.
    if (corruptChecksum)
        records[2].checksum[5] ^= 0x01;
    const uint32_t reserved = 0x00C0FFEE;
    g->payloadList = buildHashValueList(records, reserved);
    // The expected list after the update is the payload list without data09999.arc (index 3), with
    // the same reserved value.
    g->installedListAfter = buildHashValueList({records[0], records[1], records[2], records[4]}, reserved);

    // Installed before: an older list, older archives (system.arc read-only),
    // the game itself and the uninstall list with its final NUL.
    Bytes oldList = buildHashValueList({makeHashRecord("Tsukumera.exe", exe.data(), exe.size()),
                                        makeHashRecord("data01000.arc", oldData.data(), oldData.size())});
    // The NUL is appended as a char, since a \0 inside the literal would end the string there.
    g->uninstBefore = std::string("Tsukumera.exe\nKVX.hvl\ndata01000.arc\n") + '\0';
    g->uninstAfter = std::string("Tsukumera.exe\nKVX.hvl\ndata01000.arc\ndata01001.arc\nsystem.arc\n") + '\0';
    bool ok = writeBytes(g->folder + "\\Tsukumera.exe", exe) && writeBytes(g->folder + "\\KVX.hvl", oldList) &&
              writeBytes(g->folder + "\\data01000.arc", oldData) &&
              writeBytes(g->folder + "\\system.arc", oldSystem) && writeText(g->folder + "\\uninst.lst", g->uninstBefore);
    // The attribute is set after writing. checkCompleted expects this file replaced by the
    // payload's copy, so the updater has to cope with it being read-only.
    SetFileAttributesA((g->folder + "\\system.arc").c_str(), FILE_ATTRIBUTE_READONLY);
    if (!ok) {
        fail("cannot write the install folder");
        return false;
    }

    auto entry = [](const std::string& n, const Bytes& d) {
        PackEntry e;
        e.name = n;
        e.data = d;
        return e;
    };
    g->payload = {entry("KVX.hvl", g->payloadList), entry("data01000.arc", data0), entry("data01001.arc", data1),
                  entry("system.arc", system)};
    return true;
}

bool buildUpdater(const std::string& path, const std::vector<PackEntry>& entries,
                  ArchiveLayout layout)
{
    PackOptions options;
    options.layout = layout;
    // The stub is read fresh on each build, from gStub as main set it.
    if (!readWholeFile(gStub, &options.stub)) {
        fail("cannot read the stub %s", gStub.c_str());
        return false;
    }
    std::string error;
    if (!writeUpdater(path, entries, options, &error)) {
        fail("cannot build the updater: %s", error.c_str());
        return false;
    }
    return true;
}

bool prepareRun(const char* name, GameFiles* g, size_t bigSize, bool corruptChecksum)
{
    // The chain stops at the first failing step. The registry is set last, only when the folder
    // and the updater exist.
    return prepareGame(name, g, bigSize, corruptChecksum) && buildUpdater(g->updaterPath, g->payload) &&
           setInstallRecord(g->folder);
}

void checkCompleted(const GameFiles& g)
{
    // Success means exactly six names (a leftover .tmp fails the check), payload copies of the
    // archives, the trimmed list, and uninst.lst with two new lines before its NUL.
    FolderState after = snapshot(g.folder);
    std::set<std::string> names;
    for (const auto& f : after)
        names.insert(f.first);
    std::set<std::string> expected = {"KVX.hvl", "Tsukumera.exe", "data01000.arc", "data01001.arc", "system.arc",
                                      "uninst.lst"};
    CHECK(names == expected, "install folder holds %zu files, not exactly the six expected (a .tmp left?)",
          names.size());
    for (const auto& f : g.payloadFiles) {
        auto a = after.find(f.first);
        CHECK(a != after.end() && a->second.bytes == f.second, "%s is not the payload's copy", f.first.c_str());
    }
    auto list = after.find("KVX.hvl");
    CHECK(list != after.end() && list->second.bytes == g.installedListAfter,
          "KVX.hvl is not the payload's list trimmed to the installed files");
    auto uninst = after.find("uninst.lst");
    CHECK(uninst != after.end() && std::string(uninst->second.bytes.begin(), uninst->second.bytes.end()) ==
                                       g.uninstAfter,
          "uninst.lst does not hold the old lines plus data01001.arc and system.arc");
}

std::string installing(const std::string& name)
{
    // The file name is followed by a fixed code page 932 suffix, giving the status text that
    // waitForStatus waits for.
    return name + "\x82\xF0\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x92\x86";   // をインストール中
}

bool confirm(Updater& u, int id, const char* shot)
{
    // The first box must be the ownerless confirmation with the question icon, and no progress
    // dialog may exist yet. shot names the optional picture.
    HWND box = u.waitBox();
    if (box == nullptr) {
        fail("no confirmation box");
        return false;
    }
    BoxView v = readBox(box);
    checkBox(v, kConfirmText, ICON_QUESTION, true, nullptr, "confirmation");
    CHECK(!u.sawDialog, "the progress dialog exists before the confirmation");
    if (shot != nullptr)
        screenshot(shot);
    answer(box, id);
    return true;
}

void checkDialogLayout(const DialogView& v)
{
    CHECK(v.visible, "progress dialog not visible");
    CHECK(v.caption == kWindowCaption, "dialog caption \"%s\"", utf8(v.caption).c_str());
    const std::vector<std::string> classes = {"Button", "Static", "msctls_progress32", "msctls_progress32"};
    CHECK(v.classes == classes, "dialog controls 1000..1003 are not button, static, two progress bars");
    CHECK(v.buttonText == "\x92\x86\x8E\x7E", "cancel button text \"%s\"", utf8(v.buttonText).c_str());   // 中止
    // Centred by the first monitor's size, measured from the origin.
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    POINT origin = {0, 0};
    GetMonitorInfoA(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &mi);
    LONG w = v.rect.right - v.rect.left, h = v.rect.bottom - v.rect.top;
    // On a 1920 by 1080 monitor, a 400 by 150 dialog must sit at (760, 465).
    LONG x = ((mi.rcMonitor.right - mi.rcMonitor.left) - w) / 2;
    LONG y = ((mi.rcMonitor.bottom - mi.rcMonitor.top) - h) / 2;
    CHECK(v.rect.left == x && v.rect.top == y, "dialog at (%ld, %ld), centred would be (%ld, %ld)", v.rect.left,
          v.rect.top, x, y);
}

bool waitForStatus(DialogView& v, const std::string& name)
{
    // look is polled without pause, and only the latest text counts, so a text shown and replaced
    // between two polls is missed. The call returns false on timeout or when the dialog closes.
    DWORD until = GetTickCount() + kWindowTimeoutMs;
    while (static_cast<int32_t>(until - GetTickCount()) > 0) {
        if (!look(v))
            return false;
        if (!v.statusTexts.empty() && v.statusTexts.back() == installing(name))
            return true;
    }
    return false;
}

void watchDialog(Updater& u, DialogView& v)
{
    // Polling runs without pause until a visible message box of the process appears, the updater
    // exits, or the dialog closes, so the readings cover the whole run.
    while (look(v)) {
        bool box = false;
        for (HWND w : dialogsOf(u.pid()))
            box = box || (IsWindowVisible(w) && isMessageBox(w));
        if (box || u.exited())
            break;
    }
}

void checkNoBoxUntilExit(Updater& u, const char* what)
{
    HWND box = u.waitBox();
    // Any box seen before the exit counts as a failure. It is still answered with OK so the run
    // can end.
    if (box != nullptr) {
        BoxView v = readBox(box);
        fail("%s: unexpected box \"%s\"", what, utf8(v.text).c_str());
        answer(box, IDOK);
    }
}

void checkExit(Updater& u, DWORD expected)
{
    DWORD code = 0;
    // The exit code is compared only when waitExit succeeds.
    if (u.waitExit(&code))
        CHECK(code == expected, "exit code %s, expected %s", hex(code).c_str(), hex(expected).c_str());
}

bool closeLastBox(Updater& u, const char* missing, const char* text, IconKind icon, const char* what,
                  DWORD exitCode)
{
    // The final box must be an ownerless OK box with the given text and icon. The exit code is
    // checked after it is answered.
    HWND box = u.waitBox();
    if (box == nullptr) {
        fail("%s", missing);
        return false;
    }
    checkBox(readBox(box), text, icon, false, nullptr, what);
    answer(box, IDOK);
    checkExit(u, exitCode);
    return true;
}

bool closeGuardWarning(Updater& u, const char* text, const char* what, DWORD exitCode)
{
    // A guard warning must be the only box, and nothing may follow it before the exit.
    HWND box = u.waitBox();
    if (box == nullptr) {
        fail("no warning");
        return false;
    }
    checkBox(readBox(box), text, ICON_WARNING, false, nullptr, what);
    answer(box, IDOK);
    checkNoBoxUntilExit(u, "after the warning");
    checkExit(u, exitCode);
    return true;
}

void checkEndsUnseen(Updater& u, const char* what, DWORD exitCode)
{
    // The run must end without any box and without a progress dialog.
    checkNoBoxUntilExit(u, what);
    CHECK(!u.sawDialog, "%s: a progress dialog was created", what);
    checkExit(u, exitCode);
}

HWND waitProgressDialog(Updater& u)
{
    HWND dialog = u.waitDialog();
    if (dialog == nullptr)
        fail("no progress dialog");
    return dialog;
}

bool runToLastBox(const std::string& exe, const char* missing, const char* text, IconKind icon, const char* what,
                  DWORD exitCode)
{
    Updater u;
    // The short circuit stops at the first failing step, and each step reports its own failure.
    return u.start(exe, "") && confirm(u, IDYES) && closeLastBox(u, missing, text, icon, what, exitCode);
}

void checkMutexFree(const char* name)
{
    // Error is cleared first, because CreateMutexA on an existing name succeeds with
    // ERROR_ALREADY_EXISTS. Error 0 therefore means that no handle to the name was open. The
    // handle is closed, so the check does not hold the name itself.
    SetLastError(0);
    HANDLE m = CreateMutexA(nullptr, TRUE, name);
    DWORD error = GetLastError();
    CHECK(m != nullptr && error == 0, "mutex \"%s\" still taken (error %lu)", name, error);
    if (m != nullptr)
        CloseHandle(m);
}

} // namespace e2e
