// The in-memory install folder itself: its power-loss model on a few calls
// whose outcome can be worked out by hand, and its reading of code page 932
// names (a trail byte 0x5C is not a separator).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/fuzz/memory_fs.h"

namespace {

typedef std::vector<uint8_t> Bytes;
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

const char kFolder[] = "C:\\Game";

class MemoryFsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memfs::reset(kFolder, "C:\\Temp\\updater.exe");
        memfs::addFile("C:\\Game\\a", bytesOf("old"), 0x20);
        memfs::install();
    }
    void TearDown() override { os::restoreCalls(); }

    // Stages "new" as a.tmp, flushed or not, and moves it over a.
    void replace(bool flush)
    {
        os::FileRef f = os::calls().createNewFile("C:\\Game\\a.tmp");
        ASSERT_NE(f, os::noFile());
        uint32_t done = 0;
        ASSERT_EQ(os::calls().writeFile(f, "new", 3, &done), 1);
        if (flush)
            ASSERT_EQ(os::calls().flushFileBuffers(f), 1);
        ASSERT_EQ(os::calls().moveOpenFile(f, "C:\\Game\\a.tmp", "C:\\Game\\a"), 1);
        os::calls().closeHandle(f);
    }

    // What each state shows under the name a, "-" for nothing.
    static std::vector<std::string> contentsOfA(const std::vector<memfs::Folder>& states)
    {
        std::vector<std::string> out;
        for (const memfs::Folder& s : states) {
            auto it = s.find(memfs::canonical("C:\\Game\\a"));
            out.push_back(it == s.end() ? "-" : std::string(it->second.bytes.begin(), it->second.bytes.end()));
        }
        return out;
    }
};

TEST_F(MemoryFsTest, UnflushedBytesRenamedOverAFileMayComeBackAsZerosOrEmpty)
{
    replace(false);
    // Nothing was flushed: every prefix of (create a.tmp, move it over a),
    // the new file's bytes as zeros at its size or at its flushed size
    // (none): before the create; after it, a.tmp zeros or empty; after the
    // move, a zeros or empty.
    EXPECT_EQ(contentsOfA(memfs::durableStates()),
              (std::vector<std::string>{"old", "old", "old", std::string(3, '\0'), ""}));
}

TEST_F(MemoryFsTest, AFlushBeforeTheRenameKeepsTheBytesAndCommitsTheCreate)
{
    replace(true);
    // The flush committed the create: a still old with a.tmp complete, or
    // the move done; never zeros.
    std::vector<memfs::Folder> states = memfs::durableStates();
    EXPECT_EQ(contentsOfA(states), (std::vector<std::string>{"old", "new"}));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].at(memfs::canonical("C:\\Game\\a.tmp")).bytes, bytesOf("new"));
}

TEST_F(MemoryFsTest, AFlushOfAnyFileCommitsTheRenamesMadeBeforeIt)
{
    replace(true);
    os::FileRef g = os::calls().createNewFile("C:\\Game\\b");
    ASSERT_NE(g, os::noFile());
    ASSERT_EQ(os::calls().flushFileAndFolder(g, "C:\\Game\\b"), 1);
    os::calls().closeHandle(g);
    std::vector<memfs::Folder> states = memfs::durableStates();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(memfs::sameFiles(states[0], memfs::snapshot()));
}

TEST_F(MemoryFsTest, ARestoredStateIsAllOnTheDisk)
{
    replace(false);
    memfs::Folder zeros = memfs::durableStates()[3];
    memfs::restore(zeros);
    std::vector<memfs::Folder> states = memfs::durableStates();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(contentsOfA(states), (std::vector<std::string>{std::string(3, '\0')}));
}

// 0x95 0x5C is one character (表): "a表CON.dat" is a plain name in the
// folder, not a device "CON.dat" in a folder "a\x95" (which would stop the
// process as a promise broken).
TEST_F(MemoryFsTest, ATrailByte5CIsNotASeparator)
{
    const std::string name = std::string("C:\\Game\\a\x95\x5C") + "CON.dat";
    EXPECT_EQ(memfs::parentKey(memfs::canonical(name)), memfs::canonical(kFolder));
    os::FileRef f = os::calls().createNewFile(name.c_str());
    ASSERT_NE(f, os::noFile());
    os::calls().closeHandle(f);
    EXPECT_NE(memfs::find(name), nullptr);
    // A lead byte before it makes 0x5C a separator again: "\x88\x95" is the
    // character, then a folder that does not exist.
    const std::string inFolder = std::string("C:\\Game\\\x88\x95\x5C") + "x.dat";
    EXPECT_EQ(memfs::parentKey(memfs::canonical(inFolder)), memfs::canonical(std::string("C:\\Game\\\x88\x95")));
    EXPECT_EQ(os::calls().createNewFile(inFolder.c_str()), os::noFile());
}

} // namespace
