// The Windows-side tests' attribute setter (see test_support.h).
#include "tests/support/test_support.h"

#include <windows.h>

namespace testsupport {

bool setFileAttributesForTest(const std::string& path, uint32_t attributes)
{
    return SetFileAttributesA(path.c_str(), attributes) != 0;
}

} // namespace testsupport
