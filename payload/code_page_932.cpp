// One portable case table serves both builds, so that the host tests and the
// updater on a Japanese system lower names identically; the system's own
// routines would make the result depend on the ANSI code page of the machine.
#include "payload/code_page_932.h"

#include <cstring>

#include "payload/file_handle.h"

namespace {

// Capital double-byte letters of code page 932 and the distance to their
// small forms: full-width Latin, Greek, and Cyrillic (whose small letters
// skip 0x847F, which is not a valid trail byte).
struct CaseRange {
    unsigned char lead, firstTrail, lastTrail, delta;
};
const CaseRange kCaseRanges[] = {
    {0x82, 0x60, 0x79, 0x21},   // Ａ-Ｚ -> ａ-ｚ (0x8281-0x829A)
    {0x83, 0x9F, 0xB6, 0x20},   // Α-Ω -> α-ω (0x83BF-0x83D6)
    {0x84, 0x40, 0x4E, 0x30},   // А-Н -> а-н (0x8470-0x847E)
    {0x84, 0x4F, 0x60, 0x31},   // О-Я -> о-я (0x8480-0x8491)
};

} // namespace

int isLeadByte(unsigned char c)
{
    return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 1 : 0;
}

int isTrailByte(unsigned char c)
{
    return ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC)) ? 1 : 0;
}

int isDoubleByteAt(const char* p)
{
    return isLeadByte(static_cast<unsigned char>(p[0])) && isTrailByte(static_cast<unsigned char>(p[1]));
}

void lowerName(char* name)
{
    char* p = name;
    while (*p != 0) {
        if (isDoubleByteAt(p)) {
            unsigned char lead = static_cast<unsigned char>(p[0]), trail = static_cast<unsigned char>(p[1]);
            for (const CaseRange& r : kCaseRanges) {
                if (lead == r.lead && trail >= r.firstTrail && trail <= r.lastTrail) {
                    p[1] = static_cast<char>(trail + r.delta);
                    break;
                }
            }
            p += 2;
            continue;
        }
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
        ++p;
    }
}

int sameName(const char* a, const char* b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la >= kMaxPath || lb >= kMaxPath)
        return 0;
    char ca[kMaxPath], cb[kMaxPath];
    std::memcpy(ca, a, la + 1);
    std::memcpy(cb, b, lb + 1);
    lowerName(ca);
    lowerName(cb);
    return std::strcmp(ca, cb) == 0 ? 1 : 0;
}
