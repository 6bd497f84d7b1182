/*
 * Finds the certificate table of a Windows program held in memory. It follows the MZ header's
 * pointer at 0x3C to the PE signature, picks the 32- or 64-bit optional header layout by its magic
 * and reads the security data directory. Any check that fails returns the default table.
 */
#include "patchtool/pe_image.h"

#include "payload/little_endian.h"

namespace tool {
namespace {

uint32_t le32(const std::vector<uint8_t>& b, uint64_t at) { return readLe32(b.data() + at); }

} // namespace

CertificateTable certificateTable(const std::vector<uint8_t>& b)
{
    CertificateTable table;
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z')
        return table;
    uint64_t pe = le32(b, 0x3C);
    if (pe + 24 + 2 > b.size() || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] != 0 || b[pe + 3] != 0)
        return table;
    // The optional header follows the 4-byte signature and the 20-byte file header.
    uint64_t optional = pe + 24;
    unsigned magic = readLe16(b.data() + optional);
    uint64_t countAt, directories;
    if (magic == 0x10B)
        countAt = optional + 92, directories = optional + 96;
    else if (magic == 0x20B)
        countAt = optional + 108, directories = optional + 112;
    else
        return table;
    if (countAt + 4 > b.size())
        return table;
    const uint32_t kSecurityDirectory = 4;
    if (le32(b, countAt) > kSecurityDirectory) {
        uint64_t entry = directories + kSecurityDirectory * 8;
        if (entry + 8 > b.size())
            return table;
        table.offset = le32(b, entry);
        table.size = le32(b, entry + 4);
    }
    table.isProgram = true;
    return table;
}

} // namespace tool
