// The install folder object on real folders: which paths it takes as the
// install folder, and that a name it stages lands where the folder resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "update/install_folder.h"

namespace {

namespace fs = std::filesystem;

// Each kind says what the test builds at "game" before opening it; TOO_LONG builds nothing and
// only makes the path itself too long.
enum FolderKind { PLAIN_FOLDER, LINK_TO_FOLDER, PLAIN_FILE, NOTHING, LINK_TO_NOTHING, TOO_LONG };

// opens is the value open must return, 1 or 0; the test also compares it with isOpen and uses it
// to pick which half of the test runs.
struct OpenCase {
    const char* label;
    FolderKind kind;
    int opens;
};

// Lets gtest print a failing parameter by its label instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.label; }

class InstallFolderOpenTest : public testsupport::TempDirTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(InstallFolderOpenTest, TakesOnlyAFolder)
{
    const OpenCase& c = GetParam();
    std::error_code ec;
    // "real" is made for every kind so that LINK_TO_FOLDER has a target; the other kinds leave it
    // empty, and it is removed at the end.
    fs::create_directory(path("real"), ec);
    std::string given = path("game");
    switch (c.kind) {
    case PLAIN_FOLDER:
        fs::create_directory(given, ec);
        break;
    case LINK_TO_FOLDER:    // the player may keep the game behind a link
        fs::create_directory_symlink(path("real"), given, ec);
        break;
    case PLAIN_FILE:
        writeFile("game", "not a folder");
        break;
    case NOTHING:
        break;
    case LINK_TO_NOTHING:
        // "gone" is never created, so this is a link whose target does not exist.
        fs::create_directory_symlink(path("gone"), given, ec);
        break;
    case TOO_LONG:
        // A path that leaves no room for "\" and a name.
        given = path(std::string(kMaxPath, 'g'));
        break;
    }
    // Every setup call writes into ec, so a set ec here means the case was not built as intended
    // and the checks below would mean nothing.
    ASSERT_FALSE(ec) << ec.message();

    InstallFolder folder;
    EXPECT_EQ(c.opens, folder.open(given.c_str()));
    EXPECT_EQ(c.opens != 0, folder.isOpen());
    // A second open on the same object returns 0 whatever the first call returned.
    EXPECT_EQ(0, folder.open(given.c_str())) << "opened twice";

    if (c.opens) {
        FileHandle staged;
        // The staging calls run in this order: create, write, finish, canReplace, then install
        // under the final name.
        ASSERT_EQ(1, folder.createStaged("a.bin", staged));
        EXPECT_EQ(3u, staged.write("new", 3));
        EXPECT_EQ(1, folder.finishStaged(staged));
        EXPECT_EQ(1, folder.canReplace("a.bin"));
        EXPECT_EQ(1, folder.installStaged("a.bin"));
        // Through the link, the bytes must land in the link's target folder.
        const char* where = c.kind == LINK_TO_FOLDER ? "real/a.bin" : "game/a.bin";
        EXPECT_EQ(testsupport::bytesOf("new"), readFile(where));
        // After installation no ".tmp" staging file is left beside the name.
        EXPECT_FALSE(testsupport::fileExistsAt(path(where) + ".tmp"));
        int present = 0;
        // testPresence returns 1 whenever the check itself works and reports the answer through
        // present, so the absent b.bin still returns 1 but sets present to 0.
        EXPECT_EQ(1, folder.testPresence("a.bin", &present));
        EXPECT_EQ(1, present);
        EXPECT_EQ(1, folder.testPresence("b.bin", &present));
        EXPECT_EQ(0, present);
        fs::remove(path(where), ec);
    } else {
        FileHandle staged;
        // An object whose open failed refuses to stage or replace anything.
        EXPECT_EQ(0, folder.createStaged("a.bin", staged));
        EXPECT_EQ(0, folder.canReplace("a.bin"));
    }
    // fs::remove deletes a link itself and not its target, so each parameter starts from an empty
    // temp folder.
    fs::remove(path("game"), ec);
    fs::remove(path("real"), ec);
}

// The last argument names each instance by its label, for example
// Kinds/InstallFolderOpenTest.TakesOnlyAFolder/PlainFolder.
INSTANTIATE_TEST_SUITE_P(Kinds, InstallFolderOpenTest,
                         ::testing::Values(OpenCase{"PlainFolder", PLAIN_FOLDER, 1},
                                           OpenCase{"LinkToAFolder", LINK_TO_FOLDER, 1},
                                           OpenCase{"PlainFile", PLAIN_FILE, 0},
                                           OpenCase{"Nothing", NOTHING, 0},
                                           OpenCase{"LinkToNothing", LINK_TO_NOTHING, 0},
                                           OpenCase{"TooLong", TOO_LONG, 0}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

} // namespace
