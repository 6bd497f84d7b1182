// What the patchtool pack tests share: a stub that passes pack's checks,
// and a test folder holding it with pack run on captured output.
//
//   class MyPackTest : public testsupport::PackTest {};
//   TEST_F(MyPackTest, Something) {
//       writeFile("a.dat", "a");
//       EXPECT_EQ(tool::kExitOk, runPack({"-o", path("up.exe"), "--stub", path("stub.exe"), path("a.dat")})) << err;
//       expectFile("up.exe");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patchtool/commands.h"
#include "tests/support/test_support.h"

namespace testsupport {

// The smallest PE32 header pack takes as the updater's stub: no section,
// no data directory filled, so nothing signed.
inline Bytes fakeStub()
{
    Bytes b(512, 0);
    b[0] = 'M', b[1] = 'Z';
    b[0x3C] = 0x40;
    std::memcpy(&b[0x40], "PE\0\0", 4);
    b[0x58] = 0x0B, b[0x59] = 0x01;   // PE32
    b[0x58 + 92] = 16;                // data directories, none filled
    return b;
}

// A test folder that starts with stub.exe; runPack keeps what pack printed
// in out and err.
class PackTest : public TempDirTest {
public:
    // For the arrangements in tables.
    using TempDirTest::path;
    using TempDirTest::writeFile;

protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        writeFile("stub.exe", fakeStub());
    }
    int runPack(const std::vector<std::string>& args)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = tool::runPack(args);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    // The text is in what pack printed, on either stream.
    bool mentions(const std::string& text) const
    {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
    }
    std::string out, err;
};

} // namespace testsupport
