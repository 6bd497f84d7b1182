// The host tests' attribute setter (see test_support.h).
#include "tests/support/test_support.h"

#include <sys/stat.h>

namespace testsupport {

bool setFileAttributesForTest(const std::string& path, uint32_t attributes)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & os::kAttributeReadOnly) ? (mode & ~0222) : (mode | 0200);
    return chmod(path.c_str(), mode) == 0;
}

} // namespace testsupport
