// The planted-link table (tests/support/planted_links.h), for real, under
// the Windows calls: hard links by CreateHardLinkA, symbolic links by CreateSymbolicLinkA on
// Windows and by the Linux ln under Wine (whose CreateSymbolicLinkA reports
// success without making one). Wine shows a Unix symbolic link as a plain
// file with one link and follows it in DeleteFileA, MoveFileExA and
// SetFileAttributesA; the run must still never touch what it reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "tests/support/planted_folder_cases.h"
#include "tests/support/planted_links.h"
#include "tests/support/sample_install.h"

using namespace updatetest;
using testsupport::Bytes;

namespace {

// Wine's own export: the Linux path of a Windows one; null on Windows.
typedef char*(CDECL* UnixNameOf)(const WCHAR*);
UnixNameOf wineUnixNameOf()
{
    return reinterpret_cast<UnixNameOf>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

std::string unixPathOf(const std::string& windowsPath)
{
    WCHAR wide[MAX_PATH * 2];
    if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH * 2) <= 0)
        return std::string();
    char* unixName = wineUnixNameOf()(wide);
    if (unixName == nullptr)
        return std::string();
    std::string out(unixName);
    HeapFree(GetProcessHeap(), 0, unixName);
    return out;
}

// Starts a Linux program from under Wine. Wine gives no dependable wait on
// such a process, so callers watch for its effect (untilTrue).
bool startUnix(const std::string& program, const std::string& arguments)
{
    std::string image = "\\\\?\\unix" + program;
    for (char& c : image)
        if (c == '/')
            c = '\\';
    std::string line = program + " " + arguments;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(image.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << image << ": error " << GetLastError();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

template <typename Condition>
bool untilTrue(Condition condition)
{
    for (int i = 0; i < 300; ++i) {
        if (condition())
            return true;
        Sleep(50);
    }
    return false;
}

std::string shellQuoted(const std::string& s) { return "\"" + s + "\""; }

// What identifies a file and what the run might change about it.
struct Identity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0, attributes = 0, links = 0;
    std::string finalPath;
    bool operator==(const Identity& o) const
    {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
               attributes == o.attributes && links == o.links && finalPath == o.finalPath;
    }
};

Identity identityOf(const std::string& path)
{
    Identity id;
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.indexHigh = info.nFileIndexHigh;
        id.indexLow = info.nFileIndexLow;
        id.attributes = info.dwFileAttributes;
        id.links = info.nNumberOfLinks;
    }
    char buffer[MAX_PATH * 2] = {};
    if (GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) < sizeof buffer)
        id.finalPath = buffer;
    CloseHandle(h);
    return id;
}

// A link whose target is gone no longer opens but still has its name in the folder.
bool isSymlinkLeft(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}

// Runs the real Windows calls and plants symbolic links; a link planted is
// removed as itself at the end: Wine's DeleteFileA would delete its target
// and leave the link behind.
class WinLinkPlantingTest : public UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        realWindowCalls = true;
    }
    void TearDown() override
    {
        removePlantedLink();
        UpdateTest::TearDown();
    }
    // Before anything else is cleared away: a folder removed through the
    // link would empty its target.
    void removePlantedLink()
    {
        if (linked_ && wineUnixNameOf() != nullptr) {
            if (startUnix("/bin/rm", "-f " + shellQuoted(unixPathOf(linkAt_))))
                EXPECT_TRUE(untilTrue([&] {
                    return !testsupport::fileExistsAt(linkAt_) && !isSymlinkLeft(linkAt_);
                }));
        } else if (linked_ && folderLink_) {
            RemoveDirectoryA(linkAt_.c_str());
        }
        linked_ = false;
    }
    // A symbolic link at `at` to `target`, a folder's when `folder`.
    void plantSymbolicLink(const std::string& at, const std::string& target, bool folder)
    {
        linkAt_ = at;
        linked_ = true;
        folderLink_ = folder;
        if (wineUnixNameOf() != nullptr) {
            std::string unixAt = unixPathOf(at), unixTarget = unixPathOf(target);
            ASSERT_FALSE(unixAt.empty() || unixTarget.empty());
            ASSERT_TRUE(startUnix("/bin/ln", "-s " + shellQuoted(unixTarget) + " " + shellQuoted(unixAt)));
            ASSERT_TRUE(untilTrue([&] { return GetFileAttributesA(at.c_str()) != INVALID_FILE_ATTRIBUTES; }))
                << "ln made no link at " << unixAt;
        } else {
            ASSERT_TRUE(CreateSymbolicLinkA(at.c_str(), target.c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0))
                << "error " << GetLastError();
        }
        // Whatever the platform shows of the link, its final path is the target's.
        ASSERT_EQ(identityOf(target).finalPath, identityOf(at).finalPath) << "no link was made at " << at;
    }

private:
    std::string linkAt_;
    bool linked_ = false, folderLink_ = false;
};

class WinPlantedLinkTest : public WinLinkPlantingTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    SampleInstall sample;

    std::string linkTarget(LinkKind kind) const
    {
        return pointsOutside(kind) ? path(kSentinelName) : gamePath(kLinkedInstalledName);
    }
    void plant(const std::string& name, LinkKind kind)
    {
        std::string at = gamePath(name), target = linkTarget(kind);
        DeleteFileA(at.c_str());
        if (!isSymbolic(kind)) {
            ASSERT_TRUE(CreateHardLinkA(at.c_str(), target.c_str(), nullptr)) << "error " << GetLastError();
            return;
        }
        plantSymbolicLink(at, target, false);
    }
};

TEST_P(WinPlantedLinkTest, NothingOutsideTheFolderChangesAndTheRunEndsCleanOrUntouched)
{
    const LinkCase& c = GetParam();
    sample.buildPayload(*this);
    sample.install(*this);
    writeFile(kSentinelName, sentinelBytes());
    ASSERT_TRUE(SetFileAttributesA(path(kSentinelName).c_str(), FILE_ATTRIBUTE_READONLY));
    plant(c.planted, c.kind);
    Identity sentinelBefore = identityOf(path(kSentinelName));
    Identity plantedBefore = identityOf(gamePath(c.planted));
    FolderContents before = contentsOf(folderState());

    UpdateResult result = run();

    EXPECT_EQ(sentinelBytes(), readFile(kSentinelName));
    Identity sentinelAfter = identityOf(path(kSentinelName));
    EXPECT_TRUE(sentinelBefore == sentinelAfter)
        << "the sentinel kept its place and attributes: 0x" << std::hex << sentinelBefore.attributes << " -> 0x"
        << sentinelAfter.attributes << std::dec << ", " << sentinelBefore.finalPath << " -> " << sentinelAfter.finalPath;
    expectPlantedLinkOutcome(c, result, sample, before, contentsOf(folderState()));
    if (result == UPDATE_E_FILE_IO) {
        EXPECT_TRUE(plantedBefore == identityOf(gamePath(c.planted))) << "the planted link left as it was";
    }
    // An installed file that is still itself: its final path is its own name.
    for (const char* name : {"data01000.arc", "system.arc", "KVX.hvl", "uninst.lst"})
        if (name != std::string(c.planted) && isInstalled(name)) {
            EXPECT_NE(std::string::npos, identityOf(gamePath(name)).finalPath.find(name))
                << name << " resolves to " << identityOf(gamePath(name)).finalPath;
        }
    for (const char* name : kPassingNames)
        if (name != std::string(c.planted)) {
            EXPECT_FALSE(isInstalled(name)) << name << " left behind";
        }
    expectFile(kSentinelName);
    expectFile("game/" + std::string(c.planted));
}

INSTANTIATE_TEST_SUITE_P(Links, WinPlantedLinkTest, ::testing::ValuesIn(plantedLinkCases()), linkCaseLabel);

// ---- folders on the way planted as links ---------------------------------------------

class WinPlantedFolderTest : public WinLinkPlantingTest, public ::testing::WithParamInterface<FolderLinkCase> {
protected:
    SampleInstall sample;
    const Bytes payloadBytes = pattern(4000, 9);

    void TearDown() override
    {
        removePlantedLink();
        std::error_code ec;
        std::filesystem::remove_all(path("outside"), ec);
        std::filesystem::remove_all(gamePath("other"), ec);
        std::filesystem::remove_all(gamePath("a"), ec);
        std::filesystem::remove_all(gamePath("sub"), ec);
        WinLinkPlantingTest::TearDown();
    }
};

TEST_P(WinPlantedFolderTest, AFolderOnTheWayThatLeavesTheFolderRefusesThePayloadBeforeAnythingIsCreated)
{
    const FolderLinkCase& c = GetParam();
    sample.install(*this);
    buildUpdater({entry("KVX.hvl", sample.payloadList), entry("data01000.arc", sample.newData),
                  entry(c.record, payloadBytes)});
    if (c.realFolder != nullptr) {
        ASSERT_TRUE(CreateDirectoryA(gamePath(c.realFolder).c_str(), nullptr));
    }
    std::string at = gamePath(c.linked);
    std::string target = c.target == FOLDER_LINK_INSIDE ? gamePath("other") : path("outside");
    if (c.target == FOLDER_PLAIN) {
        ASSERT_TRUE(CreateDirectoryA(at.c_str(), nullptr));
    } else {
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        if (c.insideTarget != nullptr) {
            ASSERT_TRUE(CreateDirectoryA((target + "\\" + c.insideTarget).c_str(), nullptr));
        }
        plantSymbolicLink(at, target, true);
        ASSERT_FALSE(HasFatalFailure());
    }
    FolderContents before = contentsOf(folderState());
    FolderContents targetBefore = contentsOf(folderStateOf(target));

    UpdateResult result = run();

    EXPECT_EQ(c.expected, result) << updateResultName(result);
    std::string record = gamePath(c.record);
    if (c.target == FOLDER_PLAIN) {
        EXPECT_EQ(payloadBytes, testsupport::readFileAt(record));
        EXPECT_FALSE(testsupport::fileExistsAt(record + ".tmp"));
    } else {
        EXPECT_TRUE(only({"create"}).empty()) << "the run made: " << only({"create"}).front();
        EXPECT_EQ(before, contentsOf(folderState())) << "every installed file untouched";
        EXPECT_EQ(targetBefore, contentsOf(folderStateOf(target))) << "nothing written where the link points";
        EXPECT_EQ(identityOf(target).finalPath, identityOf(at).finalPath) << "the planted link left as it was";
    }
    for (const auto& f : sample.oldContents())
        expectFile("game/" + f.first);
}

INSTANTIATE_TEST_SUITE_P(Folders, WinPlantedFolderTest, ::testing::ValuesIn(kFolderLinkCases),
                         [](const ::testing::TestParamInfo<FolderLinkCase>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
