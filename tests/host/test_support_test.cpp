// The shared test fixtures must catch what they promise to catch: a test that
// leaves a stray file fails, and injected faults hit the call they name.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "payload/file_handle.h"
#include "tests/support/test_support.h"

namespace {

// EXPECT_NONFATAL_FAILURE's statement may not refer to local variables or to members of the
// fixture, so the checks below reach the fixture's folder through this global.
testsupport::TempDir* gDir = nullptr;

class TempDirCheck : public ::testing::Test {
protected:
    // gDir is pointed at the member before the folder is created, so every test body can use it.
    void SetUp() override
    {
        gDir = &dir;
        dir.create();
    }
    void TearDown() override { dir.remove(); }
    // Creates any parent folders the name needs, then writes a one-byte file.
    void put(const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.path(name)).parent_path());
        ASSERT_TRUE(testsupport::writeFileAt(dir.path(name), "x"));
    }
    testsupport::TempDir dir;
};

// A second TempDir must get a folder of its own, not share this test's.
TEST_F(TempDirCheck, EachTestGetsAFreshEmptyFolder)
{
    EXPECT_TRUE(std::filesystem::is_directory(dir.root()));
    EXPECT_TRUE(dir.listing().empty());
    testsupport::TempDir other;
    other.create();
    EXPECT_NE(dir.dir(), other.dir());
}

// data.arc is declared through noteWritten. The undeclared data.arc.tmp is the only one reported,
// as a nonfatal failure.
TEST_F(TempDirCheck, AStrayFileFailsTheTest)
{
    put("data.arc");
    dir.noteWritten("data.arc");
    put("data.arc.tmp");
    EXPECT_NONFATAL_FAILURE(gDir->check(), "file left behind in the test folder: data.arc.tmp");
}

// A name declared with a backslash covers the file written under sub/. check() must then report
// nothing.
TEST_F(TempDirCheck, DeclaredFilesMayStay)
{
    put("in.bin");
    dir.noteWritten("in.bin");
    put("sub/out.bin");
    dir.expectFile("sub\\out.bin");
    dir.check();
}

// An exact final set reports a named file that is absent, as well as any stray one.
TEST_F(TempDirCheck, AnExactSetAlsoReportsMissingFiles)
{
    put("a.txt");
    dir.expectFinalFiles({"a.txt", "b.txt"});
    EXPECT_NONFATAL_FAILURE(gDir->check(), "expected file missing from the test folder: b.txt");
}

// A folder holding nothing still counts as left behind. It is reported by its path with a trailing
// slash.
TEST_F(TempDirCheck, AnEmptyFolderLeftBehindCounts)
{
    std::filesystem::create_directories(dir.root() / "left" / "empty");
    EXPECT_NONFATAL_FAILURE(gDir->check(), "left/empty/");
}

class FaultsCheck : public testsupport::TempDirTest {};

// The Faults object only exists after the open, and only writes are counted. The second write puts
// 2 of its 4 bytes, giving "1234" + "56" + "9abc".
TEST_F(FaultsCheck, TheNthWriteIsCutAndLaterOnesAreNot)
{
    FileHandle f;
    ASSERT_EQ(1, f.openWrite(path("out.bin").c_str()));
    expectFile("out.bin");
    testsupport::Faults faults;
    faults.shortenWrite(2, testsupport::kHalf);
    EXPECT_EQ(4u, f.write("1234", 4));
    EXPECT_EQ(2u, f.write("5678", 4));
    EXPECT_EQ(4u, f.write("9abc", 4));
    EXPECT_EQ(3, faults.writeCalls());
    f.close();
    EXPECT_EQ("1234569abc", readText("out.bin"));
}

// With the second argument true, every read from the second one on returns 0 bytes, not just the
// second read.
TEST_F(FaultsCheck, FromTheNthOnEveryReadFails)
{
    writeFile("in.bin", "abcdef");
    FileHandle f;
    ASSERT_EQ(1, f.openRead(path("in.bin").c_str()));
    testsupport::Faults faults;
    faults.failRead(2, true);
    char b[2];
    EXPECT_EQ(2u, f.read(b, 2));
    EXPECT_EQ(0u, f.read(b, 2));
    EXPECT_EQ(0u, f.read(b, 2));
}

// Only moves whose names match ".tmp" count toward the nth. c.dat does not match, a.tmp is the
// first match and b.tmp the second, so only b.tmp is refused. The log still records all three
// moves in order.
TEST_F(FaultsCheck, PathRulesCountOnlyMatchingCallsAndTheLogKeepsTheOrder)
{
    writeFile("c.dat", "c");
    writeFile("a.tmp", "a");
    writeFile("b.tmp", "b");
    testsupport::Faults faults;
    faults.startLog();
    faults.failMove(2, ".tmp");
    struct Move {
        const char* from;
        const char* to;
        int result;
    } moves[] = {
        {"c.dat", "c", 1},   // not a ".tmp": does not count
        {"a.tmp", "a", 1},   // the first that counts
        {"b.tmp", "b", 0},   // the second: refused
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.from);
        FileHandle file;
        ASSERT_EQ(1, file.openName(path(m.from).c_str(), 1));
        EXPECT_EQ(m.result, file.moveName(path(m.from).c_str(), path(m.to).c_str()));
    }
    ASSERT_EQ(3u, faults.log().size());
    EXPECT_EQ("move " + path("b.tmp") + " -> " + path("b"), faults.log()[2]);
    // b.tmp stays under its own name because its move was refused.
    expectFinalFiles({"c", "a", "b.tmp"});
}

// The limit is inclusive: 100 bytes succeeds and 101 fails. SIZE_MAX lifts the limit before the
// nth-call rule is tried, so the second 8-byte allocation fails.
TEST_F(FaultsCheck, AllocationsFailAboveALimitOrOnTheNthCall)
{
    testsupport::Faults faults;
    faults.failAllocAbove(100);
    void* small = os::calls().allocate(100);
    EXPECT_NE(nullptr, small);
    os::calls().release(small);
    EXPECT_EQ(nullptr, os::calls().allocate(101));
    faults.failAllocAbove(SIZE_MAX);
    faults.failAllocNth(2);
    void* first = os::calls().allocate(8);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, os::calls().allocate(8));
    os::calls().release(first);
}

// While a Faults object lives, its own functions replace the table's entries. Leaving the scope
// puts readFile and allocate back.
TEST_F(FaultsCheck, TheTableIsRestored)
{
    {
        testsupport::Faults faults;
        EXPECT_NE(os::defaultCalls().readFile, os::calls().readFile);
    }
    EXPECT_EQ(os::defaultCalls().readFile, os::calls().readFile);
    EXPECT_EQ(os::defaultCalls().allocate, os::calls().allocate);
}

} // namespace
