// patchtool pack end to end on the host, with faults injected through the
// seam: whatever fails after planning, no updater and no partial file stay.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "patchtool/commands.h"
#include "patchtool/tool_platform.h"
#include "tests/support/patchtool_fixture.h"
#include "tests/support/test_support.h"

using testsupport::Bytes;

namespace {

// a.dat is 3 MiB plus 5 bytes, so its data spans several 1 MiB read-back chunks. b.dat is 3 bytes.
class PatchtoolPack : public testsupport::PackTest {
protected:
    void SetUp() override
    {
        PackTest::SetUp();
        writeFile("a.dat", std::string(3 * 0x100000 + 5, 'a'));
        writeFile("b.dat", "bee");
    }
    int pack()
    {
        return runPack({"-o", path("up.exe"), "--stub", path("stub.exe"), path("a.dat"), path("b.dat")});
    }
    // This restores the real file calls even when a test stops midway, because the rename case
    // replaces one directly.
    void TearDown() override
    {
        tool::restoreFileCalls();
        PackTest::TearDown();
    }
};

TEST_F(PatchtoolPack, WritesTheUpdaterAndNothingElse)
{
    ASSERT_EQ(tool::kExitOk, pack()) << err;
    // Only the inputs and the updater may exist, so no partial file is left.
    expectFinalFiles({"stub.exe", "a.dat", "b.dat", "up.exe"});
    Bytes up = readFile("up.exe");
    // The size is 0x40000 bytes before the archive, a 16-byte header and two 128-byte entries,
    // followed by the data of a.dat (3 * 0x100000 + 5 bytes) and b.dat (3 bytes).
    ASSERT_EQ(0x40000u + 16 + 2 * 128 + 3 * 0x100000 + 5 + 3, up.size());
    EXPECT_EQ(0, std::memcmp(up.data() + 0x40000, "VELMOR ARC20", 12));
    // b.dat is packed last, so its bytes end the file.
    EXPECT_EQ("bee", std::string(up.end() - 3, up.end()));
}

TEST_F(PatchtoolPack, FailuresAfterPlanningLeaveNothing)
{
    struct Case {
        const char* what;
        void (*arm)(testsupport::Faults&);
        const char* message;
    } const cases[] = {
        {"a write fails", [](testsupport::Faults& f) { f.failWrite(4, true); }, "writing"},
        {"the partial file cannot be created", [](testsupport::Faults& f) { f.failCreate(1, ".partial"); }, "cannot create"},
        {"the read-back cannot open it", [](testsupport::Faults& f) { f.failOpenRead(1, ".partial"); }, "read it back"},
        {"the rename fails",
         [](testsupport::Faults&) { tool::fileCalls().replaceFile = [](const char*, const char*) { return 0; }; },
         "cannot rename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::Faults faults;
        c.arm(faults);
        EXPECT_EQ(tool::kExitFailed, pack());
        // The reset runs right after the run, so a replacement made by arm cannot reach the checks
        // or the next case.
        tool::restoreFileCalls();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_NE(std::string::npos, err.find("nothing written")) << err;
        EXPECT_FALSE(exists("up.exe"));
        EXPECT_FALSE(exists("up.exe.partial"));
    }
}

TEST_F(PatchtoolPack, AShortReadDuringTheReadBackIsCaught)
{
    // The read-back reads the data in 1 MiB chunks after the table; cutting
    // every read from some point on makes an entry come back short.
    int reads = 0;
    {
        // An unarmed Faults only counts. The clean run's read count places the cut near its end,
        // inside the read-back.
        testsupport::Faults counting;
        ASSERT_EQ(tool::kExitOk, pack()) << err;
        reads = counting.readCalls();
    }
    // The first run's updater is removed so that the checks see only what the failing second run
    // leaves.
    ASSERT_EQ(0, std::remove(path("up.exe").c_str()));
    testsupport::Faults cut;
    cut.shortenRead(reads - 1, 1, true);
    EXPECT_EQ(tool::kExitFailed, pack());
    EXPECT_NE(std::string::npos, err.find("reading back")) << err;
    EXPECT_FALSE(exists("up.exe"));
    EXPECT_FALSE(exists("up.exe.partial"));
}

} // namespace
