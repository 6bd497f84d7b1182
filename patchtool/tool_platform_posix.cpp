// The patch tool on Linux: glibc's iconv for code page 932, paths and
// arguments already UTF-8.
#include "patchtool/tool_platform.h"

#include "payload/install_name.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tool {
namespace {

int convert(const char* from, const char* to, const std::string& in, std::string* out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    std::string result;
    // Code page 932 and UTF-8 differ by at most a factor of two per character.
    result.resize(in.size() * 2 + 4);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &result[0];
    size_t dstLeft = result.size();
    int ok = 1;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                size_t used = result.size() - dstLeft;
                result.resize(result.size() * 2);
                dst = &result[used];
                dstLeft = result.size() - used;
                continue;
            }
            ok = 0;   // EILSEQ or EINVAL: not convertible, or a cut character
            break;
        }
    }
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
        ok = 0;
    iconv_close(cd);
    if (!ok)
        return 0;
    result.resize(result.size() - dstLeft);
    *out = result;
    return 1;
}

// Read inside the signal handler: plain storage, set before the handler.
char gRemovePath[4096];
int32_t* volatile gInterruptFlag = nullptr;

void onInterrupt(int sig)
{
    if (gInterruptFlag && *gInterruptFlag == 0) {
        *gInterruptFlag = 1;
        return;
    }
    if (gRemovePath[0])
        unlink(gRemovePath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void handleInterrupts(bool on)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, on ? onInterrupt : SIG_DFL);
}

// Windows finds an existing file whatever the letter case of the name it
// is given, and a file moved over another keeps the installed name's case.
// So that apply and the proof see what a player's install would, each part
// of the path that does not exist as given is looked up in its folder
// ignoring letter case by code page 932's rule; a part found nowhere (a
// file about to be created) stays as given.
std::string windowsLikePath(const std::string& utf8)
{
    struct stat st;
    if (utf8.empty() || lstat(utf8.c_str(), &st) == 0)
        return utf8;
    std::string resolved;
    size_t at = 0;
    if (utf8[0] == '/') {
        resolved = "/";
        at = 1;
    }
    while (at <= utf8.size()) {
        size_t slash = utf8.find('/', at);
        if (slash == std::string::npos)
            slash = utf8.size();
        std::string part = utf8.substr(at, slash - at);
        std::string folder = resolved.empty() ? "." : resolved;
        std::string joined = resolved + (resolved.empty() || resolved.back() == '/' ? "" : "/") + part;
        std::string wanted;
        if (!part.empty() && lstat(joined.c_str(), &st) != 0 && rawUtf8ToCp932(part, &wanted)) {
            if (DIR* dir = opendir(folder.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    std::string name;
                    if (rawUtf8ToCp932(entry->d_name, &name) && sameName(name.c_str(), wanted.c_str())) {
                        joined = resolved + (resolved.empty() || resolved.back() == '/' ? "" : "/") + entry->d_name;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        resolved = joined;
        if (slash == utf8.size())
            break;
        at = slash + 1;
    }
    return resolved;
}

int posixReplaceFile(const char* from, const char* to) { return std::rename(from, to) == 0 ? 1 : 0; }
int posixRemoveFile(const char* path) { return unlink(path) == 0 ? 1 : 0; }

const FileCalls kDefaultFileCalls = {posixReplaceFile, posixRemoveFile};
FileCalls gFileCalls = kDefaultFileCalls;

} // namespace

FileCalls& fileCalls() { return gFileCalls; }
void restoreFileCalls() { gFileCalls = kDefaultFileCalls; }

int runPath(const std::string& utf8, std::string* out)
{
    std::string cp932, back;
    if (!rawUtf8ToCp932(utf8, &cp932) || !rawCp932ToUtf8(cp932, &back) || back != utf8)
        return 0;
    *out = cp932;
    return 1;
}

int fileSystemPath(const char* runPath, std::string* out)
{
    std::string utf8;
    if (!rawCp932ToUtf8(runPath, &utf8))
        return 0;
    // Every 0x5C left in UTF-8 is a separator (a 0x5C trail byte became part
    // of its character); "/" keeps the seam from reading UTF-8 bytes as
    // code page 932 lead bytes.
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    *out = windowsLikePath(utf8);
    return 1;
}

int runPathOfFileSystemPath(const std::string& native, std::string* out)
{
    std::string utf8(native);
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return runPath(utf8, out);
}

void removeOnInterrupt(const std::string& nativePath)
{
    if (nativePath.size() >= sizeof gRemovePath)
        return;
    handleInterrupts(false);
    std::memcpy(gRemovePath, nativePath.c_str(), nativePath.size() + 1);
    handleInterrupts(gRemovePath[0] != 0 || gInterruptFlag != nullptr);
}

int32_t* raiseFlagOnInterrupt(int32_t* flag)
{
    int32_t* previous = gInterruptFlag;
    gInterruptFlag = flag;
    handleInterrupts(flag != nullptr || gRemovePath[0] != 0);
    return previous;
}

int rawUtf8ToCp932(const std::string& utf8, std::string* cp932)
{
    return convert("UTF-8", "CP932", utf8, cp932);
}

int rawCp932ToUtf8(const std::string& cp932, std::string* utf8)
{
    return convert("CP932", "UTF-8", cp932, utf8);
}

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void setUpConsole() {}

void silenceStandardOutput() { std::freopen("/dev/null", "w", stdout); }

int runShellCommand(const std::string& command)
{
    std::fflush(stdout);
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int stderrIsTerminal() { return isatty(2) ? 1 : 0; }

std::string toolPath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

void setUpFileCalls() {}


int corePath(const std::string& utf8, std::string* out)
{
    *out = utf8;
    return 1;
}

} // namespace tool
