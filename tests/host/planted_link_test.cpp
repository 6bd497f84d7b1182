// The planted-link table (tests/support/planted_links.h) on the host's own
// file system. The elevated run must never write, move, delete or change
// the attributes of what such a link reaches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "tests/support/planted_folder_cases.h"
#include "tests/support/planted_links.h"
#include "tests/support/sample_install.h"

using namespace updatetest;
using testsupport::Bytes;

namespace {

namespace fs = std::filesystem;

// The lstat fields compared before and after a run: a file replaced by a move gets another inode,
// a chmod changes the mode, and an added or removed hard link changes the link count.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    bool operator==(const Identity& o) const
    {
        return device == o.device && inode == o.inode && mode == o.mode && links == o.links;
    }
};

// Uses lstat, so a symbolic link is described as itself and not as what it reaches. When the path
// cannot be stat'ed, every field stays 0, so two missing paths compare equal.
Identity identityOf(const std::string& path)
{
    struct stat st;
    Identity id;
    if (lstat(path.c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.mode = st.st_mode;
        id.links = st.st_nlink;
    }
    return id;
}

// One instance per LinkCase. sample is the installation that the planted link is set among.
class PlantedLinkTest : public UpdateTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    SampleInstall sample;

    // Kinds that point outside reach the sentinel in the test folder, beside game/. The other
    // kinds reach a file installed inside the game folder.
    std::string linkTarget(LinkKind kind) const
    {
        return pointsOutside(kind) ? path(kSentinelName) : gamePath(kLinkedInstalledName);
    }
    // Whatever is at the name is removed first, because create_symlink and create_hard_link both
    // fail when the name exists. The assert sees the create's result, since that call writes ec
    // last.
    void plant(const std::string& name, LinkKind kind)
    {
        std::error_code ec;
        fs::remove(gamePath(name), ec);
        if (isSymbolic(kind))
            fs::create_symlink(linkTarget(kind), gamePath(name), ec);
        else
            fs::create_hard_link(linkTarget(kind), gamePath(name), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
};

// The sentinel is written and made read-only, then the link is planted, and only then are the
// snapshots taken. This makes the link itself part of the state before the run.
TEST_P(PlantedLinkTest, NothingOutsideTheFolderChangesAndTheRunEndsCleanOrUntouched)
{
    const LinkCase& c = GetParam();
    sample.buildPayload(*this);
    sample.install(*this);
    writeFile(kSentinelName, sentinelBytes());
    // A read-only sentinel means that making it writable through the link changes st_mode, and the
    // Identity comparison at the end then catches it.
    ASSERT_EQ(0, chmod(path(kSentinelName).c_str(), 0444));   // an attribute reset would show
    plant(c.planted, c.kind);
    Identity sentinelBefore = identityOf(path(kSentinelName));
    Identity plantedBefore = identityOf(gamePath(c.planted));
    FolderContents before = contentsOf(folderState());

    UpdateResult result = run();

    EXPECT_EQ(sentinelBytes(), readFile(kSentinelName));
    // Comparing the inode as well as the bytes catches a move or replacement that kept the same
    // content.
    EXPECT_TRUE(sentinelBefore == identityOf(path(kSentinelName))) << "the sentinel kept its place and mode";
    expectPlantedLinkOutcome(c, result, sample, before, contentsOf(folderState()));
    // The planted link must be exactly as it was only when the run stopped with UPDATE_E_FILE_IO.
    // Other outcomes are judged by expectPlantedLinkOutcome.
    if (result == UPDATE_E_FILE_IO) {
        EXPECT_TRUE(plantedBefore == identityOf(gamePath(c.planted))) << "the planted link left as it was";
    }
    // When the link is planted under another name, data01000.arc must still not end up as a
    // symbolic link.
    if (std::string(c.planted) != "data01000.arc") {
        EXPECT_FALSE(fs::is_symlink(gamePath("data01000.arc"))) << "never moved a link into place";
    }
    // Every other passing name must end neither installed nor as a link.
    for (const char* name : kPassingNames)
        if (name != std::string(c.planted)) {
            EXPECT_FALSE(isInstalled(name) || fs::is_symlink(gamePath(name))) << name << " left behind";
        }
    // The sentinel and the planted name are declared so that the folder check at the end does not
    // report them as left behind.
    expectFile(kSentinelName);
    expectFile("game/" + std::string(c.planted));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest, ::testing::ValuesIn(plantedLinkCases()), linkCaseLabel);

// ---- folders on the way planted as links ---------------------------------------------

std::string slashed(std::string name)
{
    // Record names use backslashes; turning them into slashes makes them usable as host paths
    // under game/.
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

class PlantedFolderTest : public UpdateTest, public ::testing::WithParamInterface<FolderLinkCase> {
protected:
    SampleInstall sample;
    const Bytes payloadBytes = pattern(4000, 9);
};

// Each case puts a folder on the record's way: a plain folder, or a directory link pointing inside
// game/ or out to the test folder. Only the plain folder lets the payload through.
TEST_P(PlantedFolderTest, AFolderOnTheWayThatLeavesTheFolderRefusesThePayloadBeforeAnythingIsCreated)
{
    const FolderLinkCase& c = GetParam();
    sample.install(*this);
    buildUpdater({entry("KVX.hvl", sample.payloadList), entry("data01000.arc", sample.newData),
                  entry(c.record, payloadBytes)});
    std::error_code ec;
    // The real folder is created first, so the link can sit beneath it.
    if (c.realFolder != nullptr)
        fs::create_directories(gamePath(c.realFolder), ec);
    std::string linkAt = gamePath(slashed(c.linked));
    // FOLDER_LINK_INSIDE aims at game/other. Every other kind aims at "outside" in the test
    // folder.
    std::string target = c.target == FOLDER_LINK_INSIDE ? gamePath("other") : path("outside");
    if (c.target == FOLDER_PLAIN) {
        fs::create_directories(linkAt, ec);
    } else {
        fs::create_directories(target, ec);
        if (c.insideTarget != nullptr)
            fs::create_directories(target + "/" + c.insideTarget, ec);
        fs::create_directory_symlink(target, linkAt, ec);
    }
    ASSERT_FALSE(ec) << ec.message();
    FolderContents before = contentsOf(folderState());
    FolderContents targetBefore = contentsOf(folderStateOf(target));

    UpdateResult result = run();

    EXPECT_EQ(c.expected, result) << updateResultName(result);
    // Through a plain folder the record is installed and its .tmp is gone. The folder is then
    // removed so the final check does not report it.
    if (c.target == FOLDER_PLAIN) {
        EXPECT_EQ(payloadBytes, installed(slashed(c.record)));
        EXPECT_FALSE(isInstalled(slashed(c.record) + ".tmp"));
        fs::remove_all(linkAt, ec);
    } else {
        // No create event at all. The streamed front() is evaluated only when the expectation
        // fails, that is, when the list is not empty.
        EXPECT_TRUE(only({"create"}).empty()) << "the run made: " << only({"create"}).front();
        EXPECT_EQ(before, contentsOf(folderState())) << "every installed file untouched";
        EXPECT_EQ(targetBefore, contentsOf(folderStateOf(target))) << "nothing written where the link points";
        EXPECT_TRUE(fs::is_symlink(linkAt)) << "the planted link left as it was";
        // fs::remove takes away the link itself without following it; the target folder is removed
        // after it.
        fs::remove(linkAt, ec);
        fs::remove_all(target, ec);
    }
    if (c.realFolder != nullptr)
        fs::remove_all(gamePath(c.realFolder), ec);
    // The old installed files stay, so each is declared.
    for (const auto& f : sample.oldContents())
        expectFile("game/" + f.first);
}

INSTANTIATE_TEST_SUITE_P(Folders, PlantedFolderTest, ::testing::ValuesIn(kFolderLinkCases),
                         [](const ::testing::TestParamInfo<FolderLinkCase>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
