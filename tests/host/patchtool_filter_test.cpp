// What --exclude leaves out of a version folder, and which files are warned
// about as junk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patchtool/folder_filter.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/text_codec.h"
#include "tests/support/test_support.h"

namespace {

// Each row pairs a pattern with a slash or backslash path. A pattern without a separator may match
// any single part of the path, while one with a separator is anchored at the folder's top.
TEST(PatchtoolFilter, PatternsAgainstPaths)
{
    struct Case {
        const char* pattern;
        const char* path;
        int matches;
    } const cases[] = {
        {"Thumbs.db", "Thumbs.db", 1},
        {"thumbs.db", "movie\\THUMBS.DB", 1},        // any part, letter case ignored
        {"*.bak", "save\\slot1.bak", 1},
        {"*.bak", "save\\slot1.bak.txt", 0},
        {"*.bak", "a.bak\\inside.dat", 1},             // a folder's name excludes what is below
        {"__MACOSX", "__MACOSX\\._a.dat", 1},
        {"save/*.sav", "save\\a.sav", 1},              // anchored at the folder's top
        {"save/*.sav", "old\\save\\a.sav", 0},
        {"save\\*.sav", "save/a.sav", 1},              // either separator on either side
        {"*.sav", "save\\a.sav", 1},
        {"save/*", "save\\deep\\a.sav", 0},           // "*" does not cross a separator
        {"?.dat", "ツ.dat", 1},                        // "?" is one character, not one byte
        {"??.dat", "ツ.dat", 0},
        {"ツクメラ.DAT", "ツクメラ.dat", 1},
        {"ﾂｸﾒﾗ.dat", "ツクメラ.dat", 0},                // only ASCII letters fold
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},
        {"", "a.dat", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, tool::matchesPattern(c.pattern, c.path)) << c.pattern << " on " << c.path;
}

// Junk is decided by the last part alone, ignoring case: "desktop.ini\real.dat" is a game file
// below a folder of that name, and "DS_Store" lacks the leading dot.
TEST(PatchtoolFilter, JunkNames)
{
    for (const char* junk : {"Thumbs.db", "thumbs.DB", "sub\\desktop.ini", "Desktop.ini", ".DS_Store", "a\\.ds_store"})
        EXPECT_EQ(1, tool::isJunkName(junk)) << junk;
    for (const char* game : {"Thumbs.db.arc", "mythumbs.db", "desktop.ini\\real.dat", "DS_Store"})
        EXPECT_EQ(0, tool::isJunkName(game)) << game;
}

// Zeroing first leaves the checksum all zero and the name NUL-terminated after strcpy. The name
// must fit the record's name field.
HashValueRecord record(const char* name)
{
    HashValueRecord r;
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.name, name);
    return r;
}

TEST(PatchtoolFilter, JunkWarnedUnlessExcludedOrListed)
{
    std::vector<std::string> names = {"a.dat", "Thumbs.db", "sub\\desktop.ini", ".DS_Store"};
    tool::setExcludePatterns({});
    // With no patterns and no list, each junk name is warned about in the order given, and a.dat
    // is not junk.
    std::vector<std::string> w = tool::junkWarnings(names, nullptr);
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(0u, w[0].find("Thumbs.db: ")) << w[0];
    EXPECT_EQ(0u, w[1].find("sub\\desktop.ini: ")) << w[1];

    std::vector<HashValueRecord> listed = {record("a.dat"), record("SUB\\Desktop.ini")};
    // .DS_Store is dropped by pattern, and sub\desktop.ini because the list holds it, matched
    // regardless of case. Only Thumbs.db is left.
    tool::setExcludePatterns({".DS_Store"});
    w = tool::junkWarnings(names, &listed);
    // The patterns are process-wide, so they are cleared before an assertion can end the test
    // early.
    tool::setExcludePatterns({});
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(0u, w[0].find("Thumbs.db: ")) << w[0];
}

class PatchtoolExclude : public testsupport::TempDirTest {
protected:
    // Clearing here also runs when a test fails, so its patterns cannot reach later tests.
    void TearDown() override
    {
        tool::setExcludePatterns({});
        testsupport::TempDirTest::TearDown();
    }
};

// An excluded file is not listed, not even to be refused for its name.
TEST_F(PatchtoolExclude, ExcludedFilesAreNeitherListedNorRefused)
{
    writeFile("a.dat", "a");
    writeFile("Thumbs.db", "junk");
    // This name has no code page 932 form and would be a problem, so the exclusion must drop it
    // before that check.
    writeFile("__MACOSX/café.dat", "no code page 932 form, but excluded");
    writeFile("save/slot.sav", "the player's");
    writeFile("data/slot.sav", "the game's");
    tool::setExcludePatterns({"thumbs.db", "__MACOSX", "save/*.sav"});
    std::vector<std::string> problems;
    std::vector<std::string> shown;
    for (const tool::FolderFile& f : tool::listGameFolder(dir(), {}, &problems))
        shown.push_back(tool::showName(f.recordName));
    // The streamed problems[0] is evaluated only when the check fails, which is exactly when
    // problems holds an element.
    EXPECT_TRUE(problems.empty()) << problems[0];
    // The anchored pattern excludes save/slot.sav but keeps data/slot.sav. Names are shown with
    // backslashes.
    EXPECT_EQ((std::vector<std::string>{"a.dat", "data\\slot.sav"}), shown);
}

} // namespace
