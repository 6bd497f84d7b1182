#include "payload/install_name.h"

#include <cstring>

#include "payload/file_handle.h"
#include "payload/payload_names.h"

namespace {

int isSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

const char* fileNamePart(const char* name)
{
    const char* part = nullptr;
    const char* p = name;
    while (*p != 0) {
        if (isDoubleByteAt(p)) {
            p += 2;
            continue;
        }
        if (isSeparator(*p))
            part = p + 1;
        ++p;
    }
    if (part != nullptr)
        return part;
    if (name[0] != 0 && !isDoubleByteAt(name) && name[1] == ':')
        return name + 2;
    return name;
}

namespace {

// ".." itself, and components of dots and spaces like "..." or ".. " that
// the system's trimming of trailing dots and spaces could turn into "..";
// no real file is named like that.
int isParentComponent(const char* begin, const char* end)
{
    int dots = 0;
    for (const char* c = begin; c < end; ++c) {
        if (*c == '.')
            ++dots;
        else if (*c != ' ')
            return 0;
    }
    return dots >= 2 ? 1 : 0;
}

} // namespace

int isSafeInstallName(const char* name)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    // Covers absolute paths, UNC names and "\\?\" alike.
    if (isSeparator(name[0]))
        return 0;
    const char* component = name;
    const char* p = name;
    for (;;) {
        char c = *p;
        if (isLeadByte(static_cast<unsigned char>(c))) {
            // A lead byte without its trail byte is no character of the code
            // page; the system might turn it into anything.
            if (!isDoubleByteAt(p))
                return 0;
            p += 2;
            continue;
        }
        if (c == 0 || isSeparator(c)) {
            const char* end = p;
            if (isParentComponent(component, end))
                return 0;
            if (c == 0)
                return end > component ? 1 : 0;   // a trailing separator names no file
            component = end + 1;
        } else if (c == ':') {
            // A drive ("X:", "X:name") or an alternate stream of some file.
            return 0;
        }
        ++p;
    }
}

namespace {

int isDotOrSpace(char c) { return c == '.' || c == ' '; }

int upperAscii(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int sameUpper(const char* begin, const char* end, const char* word)
{
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end - begin) != n)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (upperAscii(begin[i]) != word[i])
            return 0;
    return 1;
}

// Windows opens the device for its name followed by anything from the first
// ".", and ignores spaces before that dot: "nul .txt", "COM1.tar.gz". Spaces
// in front are cut too, which is stricter than Windows needs.
int isDeviceName(const char* begin, const char* end)
{
    const char* stop = begin;
    while (stop < end && *stop != '.')
        ++stop;
    while (begin < stop && *begin == ' ')
        ++begin;
    while (stop > begin && stop[-1] == ' ')
        --stop;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (sameUpper(begin, stop, device))
            return 1;
    if (stop - begin == 4 && (sameUpper(begin, begin + 3, "COM") || sameUpper(begin, begin + 3, "LPT")))
        return begin[3] >= '0' && begin[3] <= '9';
    return 0;
}

NameProblem partProblem(const char* begin, const char* end, const char** at)
{
    *at = begin;
    if (begin == end)
        return NAME_EMPTY_PART;
    int onlyDotsAndSpaces = 1;
    const char* p = begin;
    while (p < end) {
        if (isDoubleByteAt(p)) {
            onlyDotsAndSpaces = 0;
            p += 2;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("<>\"|?*", c) != nullptr) {
            *at = p;
            return NAME_BAD_CHARACTER;
        }
        if (!isDotOrSpace(*p))
            onlyDotsAndSpaces = 0;
        ++p;
    }
    if (onlyDotsAndSpaces)
        return NAME_DOTS_AND_SPACES;
    // "." and " " are never trail bytes, so a final one is a character.
    if (isDotOrSpace(end[-1]))
        return NAME_TRAILING_DOT_OR_SPACE;
    if (isDeviceName(begin, end))
        return NAME_DEVICE;
    return NAME_OK;
}

// The file a name stands for, as the file system resolves it: lowered by
// lowerName, "/" taken as "\", trailing dots and spaces cut from every
// part, empty and "." parts dropped. 0 when the name does not fit a
// kMaxPath buffer.
int canonicalName(const char* name, char* out)
{
    size_t length = std::strlen(name);
    if (length >= kMaxPath)
        return 0;
    char lowered[kMaxPath];
    std::memcpy(lowered, name, length + 1);
    lowerName(lowered);
    size_t n = 0;
    const char* p = lowered;
    while (*p != 0) {
        size_t start = n, keep = n;
        while (*p != 0 && !isSeparator(*p)) {
            if (isDoubleByteAt(p)) {
                out[n++] = *p++;
                out[n++] = *p++;
                keep = n;
                continue;
            }
            char c = *p++;
            out[n++] = c;
            if (!isDotOrSpace(c))
                keep = n;
        }
        n = keep;
        if (n > start)
            out[n++] = '\\';
        if (*p != 0)
            ++p;
    }
    if (n > 0)
        --n;    // the separator after the last part
    out[n] = 0;
    return 1;
}

// 1 when folder names a folder that path lies in.
int isFolderOf(const char* folder, const char* path)
{
    size_t n = std::strlen(folder);
    return n > 0 && std::strncmp(folder, path, n) == 0 && path[n] == '\\';
}

} // namespace

NameProblem installNameProblem(const char* name, const char** at)
{
    const char* where = name;
    if (at == nullptr)
        at = &where;
    *at = name;
    if (!isSafeInstallName(name))
        return NAME_LEAVES_FOLDER;
    // A safe name holds whole characters only, so the scan below never
    // splits a pair.
    const char* part = name;
    const char* p = name;
    for (;;) {
        if (isDoubleByteAt(p)) {
            p += 2;
            continue;
        }
        if (*p == 0 || isSeparator(*p)) {
            const char* end = p;
            NameProblem problem = partProblem(part, end, at);
            if (problem != NAME_OK)
                return problem;
            if (*p == 0)
                break;
            part = end + 1;
        }
        ++p;
    }
    *at = name;
    return NAME_OK;
}

NameClash installNameClash(const char* a, const char* b)
{
    char ca[kMaxPath], cb[kMaxPath], tempA[kMaxPath], ct[kMaxPath];
    size_t la = std::strlen(a);
    // A name too long to compare is refused elsewhere; taking it as a clash
    // keeps it out of the folder all the same.
    size_t suffix = std::strlen(kTemporarySuffix);
    if (la + suffix >= kMaxPath || !canonicalName(a, ca) || !canonicalName(b, cb))
        return NAMES_SAME_FILE;
    std::memcpy(tempA, a, la);
    std::memcpy(tempA + la, kTemporarySuffix, suffix + 1);
    canonicalName(tempA, ct);
    if (std::strcmp(ca, cb) == 0)
        return NAMES_SAME_FILE;
    if (std::strcmp(ct, cb) == 0)
        return NAMES_TEMPORARY;
    if (isFolderOf(ca, cb) || isFolderOf(ct, cb))
        return NAMES_FOLDER;
    return NAMES_APART;
}
