// The patch tool on Windows: code page 932 through the system's own tables,
// the command line read as UTF-16, output in UTF-8, and every file reached
// through the wide calls, so that no name depends on the ANSI code page.
//
//   text         MultiByteToWideChar, WideCharToMultiByte (932, UTF-8)
//   files        CreateFileW, GetFileAttributesW, GetFinalPathNameByHandleW,
//                SetFileInformationByHandle (rename); MoveFileExW and DeleteFileW
//                for the tool's own outputs
//   process      CommandLineToArgvW, GetModuleFileNameW, SetConsoleCtrlHandler, _wsystem
#include "patchtool/tool_platform.h"

#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "patchtool/text_codec.h"
#include "platform/os.h"

namespace tool {
namespace {

int toWide(UINT codePage, DWORD flags, const std::string& in, std::wstring* out)
{
    out->clear();
    if (in.empty())
        return 1;
    int n = MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0)
        return 0;
    out->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), &(*out)[0], n) == n;
}

// Without best-fit mapping and with the default character watched, a
// character that code page 932 lacks fails instead of turning into "?".
int fromWide(UINT codePage, const std::wstring& in, std::string* out)
{
    out->clear();
    if (in.empty())
        return 1;
    BOOL usedDefault = FALSE;
    BOOL* watch = codePage == CP_UTF8 ? nullptr : &usedDefault;
    DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                nullptr, watch);
    if (n <= 0 || usedDefault)
        return 0;
    out->resize(static_cast<size_t>(n));
    n = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), &(*out)[0], n,
                            nullptr, watch);
    return n > 0 && !usedDefault;
}

wchar_t gRemovePath[MAX_PATH];
int32_t* volatile gInterruptFlag = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD)
{
    if (gInterruptFlag && *gInterruptFlag == 0) {
        *gInterruptFlag = 1;
        return TRUE;
    }
    if (gRemovePath[0])
        DeleteFileW(gRemovePath);
    return FALSE;
}

int utf8ToWide(const char* utf8, std::wstring* wide)
{
    return toWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide);
}

// ---- the seam's path calls, taking UTF-8 ------------------------------------
// The same Windows calls with the same arguments as the seam's own entries
// (platform/os_win32.cpp), in their wide form.

const DWORD kFileFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_ARCHIVE;
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE createFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    std::wstring wide;
    if (!utf8ToWide(path, &wide) || wide.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

os::FileRef wideOpenForRead(const char* path)
{
    return createFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, kFileFlags);
}

os::FileRef wideCreateForWrite(const char* path)
{
    return createFile(path, GENERIC_WRITE | DELETE, 0, CREATE_ALWAYS, kFileFlags);
}

os::FileRef wideCreateNewFile(const char* path)
{
    return createFile(path, GENERIC_WRITE | DELETE, 0, CREATE_NEW, kFileFlags);
}

os::FileRef wideOpenExistingName(const char* path, int forChange)
{
    DWORD access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    DWORD share = kShareAll;
    if (forChange) {
        access |= DELETE;
        share = 0;
    }
    HANDLE file = createFile(path, access, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    // As in the seam: Wine run by a user who may not write a read-only file
    // refuses FILE_WRITE_ATTRIBUTES, yet lets the handle set the attributes.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = createFile(path, access & ~FILE_WRITE_ATTRIBUTES, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    return file;
}

os::FileRef wideOpenFolder(const char* path)
{
    return createFile(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

uint32_t wideGetFileAttributes(const char* path)
{
    std::wstring wide;
    return utf8ToWide(path, &wide) ? GetFileAttributesW(wide.c_str()) : os::kInvalidAttributes;
}

// UTF-8; the length written, or the size needed when it does not fit.
uint32_t wideGetFinalPath(os::FileRef file, char* buffer, uint32_t size)
{
    wchar_t wide[32768];
    DWORD n = GetFinalPathNameByHandleW(static_cast<HANDLE>(file), wide, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::string utf8;
    if (n == 0 || n >= 32768 || !fromWide(CP_UTF8, std::wstring(wide, n), &utf8))
        return 0;
    if (utf8.size() >= size)
        return static_cast<uint32_t>(utf8.size()) + 1;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return static_cast<uint32_t>(utf8.size());
}

int wideMoveOpenFile(os::FileRef file, const char*, const char* to)
{
    std::wstring wide;
    if (!utf8ToWide(to, &wide) || wide.empty())
        return 0;
    size_t bytes = sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(WCHAR);
    FILE_RENAME_INFO* info = static_cast<FILE_RENAME_INFO*>(::operator new(bytes, std::nothrow));
    if (info == nullptr)
        return 0;
    ZeroMemory(info, bytes);
    info->ReplaceIfExists = TRUE;
    info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(WCHAR));
    CopyMemory(info->FileName, wide.data(), wide.size() * sizeof(WCHAR));
    BOOL ok = SetFileInformationByHandle(static_cast<HANDLE>(file), FileRenameInfo, info, static_cast<DWORD>(bytes));
    ::operator delete(info);
    return ok ? 1 : 0;
}

int wideReplaceFile(const char* from, const char* to)
{
    std::wstring wideFrom, wideTo;
    return utf8ToWide(from, &wideFrom) && utf8ToWide(to, &wideTo) &&
                   MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 1
               : 0;
}

int wideRemoveFile(const char* path)
{
    std::wstring wide;
    return utf8ToWide(path, &wide) && DeleteFileW(wide.c_str()) ? 1 : 0;
}

const FileCalls kDefaultFileCalls = {wideReplaceFile, wideRemoveFile};
FileCalls gFileCalls = kDefaultFileCalls;

} // namespace

FileCalls& fileCalls() { return gFileCalls; }
void restoreFileCalls() { gFileCalls = kDefaultFileCalls; }

void setUpFileCalls()
{
    os::Calls& c = os::calls();
    c.openForRead = wideOpenForRead;
    c.createForWrite = wideCreateForWrite;
    c.getFileAttributes = wideGetFileAttributes;
    c.createNewFile = wideCreateNewFile;
    c.openExistingName = wideOpenExistingName;
    c.openFolder = wideOpenFolder;
    c.getFinalPath = wideGetFinalPath;
    c.moveOpenFile = wideMoveOpenFile;
}

// The run's paths are code page 932, as on a player's Japanese Windows,
// whatever this system's ANSI code page; the files are reached by UTF-8.
int runPath(const std::string& utf8, std::string* out) { return toCp932(utf8, out); }

int fileSystemPath(const char* runPath, std::string* out) { return fromCp932(runPath, out); }

int runPathOfFileSystemPath(const std::string& native, std::string* out) { return toCp932(native, out); }

// Registered once and left: with neither a flag nor a path it returns
// FALSE, and the default handler ends the process as if there were none.
static void registerHandler()
{
    static bool registered = false;
    if (!registered)
        registered = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void removeOnInterrupt(const std::string& nativePath)
{
    std::wstring wide;
    if (!utf8ToWide(nativePath.c_str(), &wide) || wide.size() >= MAX_PATH)
        return;
    std::memcpy(gRemovePath, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    registerHandler();
}

int32_t* raiseFlagOnInterrupt(int32_t* flag)
{
    int32_t* previous = gInterruptFlag;
    gInterruptFlag = flag;
    registerHandler();
    return previous;
}

int rawUtf8ToCp932(const std::string& utf8, std::string* cp932)
{
    std::wstring wide;
    return toWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &wide) && fromWide(932, wide, cp932);
}

int rawCp932ToUtf8(const std::string& cp932, std::string* utf8)
{
    std::wstring wide;
    return toWide(932, MB_ERR_INVALID_CHARS, cp932, &wide) && fromWide(CP_UTF8, wide, utf8);
}

std::vector<std::string> commandLineArguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 1; i < count; ++i) {
        std::string utf8;
        fromWide(CP_UTF8, wide[i], &utf8);
        args.push_back(utf8);
    }
    LocalFree(wide);
    return args;
}

void setUpConsole() { SetConsoleOutputCP(CP_UTF8); }

void silenceStandardOutput() { std::freopen("NUL", "w", stdout); }

// _wsystem hands the line to cmd.exe /c, which strips the outer quotes
// when the line starts with one; a pair around the whole keeps ours.
int runShellCommand(const std::string& command)
{
    std::wstring wide;
    if (!toWide(CP_UTF8, MB_ERR_INVALID_CHARS, command, &wide))
        return -1;
    std::fflush(stdout);
    return _wsystem((L"\"" + wide + L"\"").c_str());
}

// Windows names cannot hold a '"'.
std::string shellQuoted(const std::string& path) { return "\"" + path + "\""; }

int stderrIsTerminal() { return _isatty(2) ? 1 : 0; }

std::string toolPath()
{
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    if (n == 0 || n >= 32768)
        return std::string();
    std::string utf8;
    fromWide(CP_UTF8, std::wstring(buffer, n), &utf8);
    return utf8;
}

int corePath(const std::string& utf8, std::string* out)
{
    std::wstring wide;
    if (!toWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &wide))
        return 0;
    *out = utf8;
    return 1;
}

} // namespace tool
