// The update run against a real folder with the Windows calls themselves: no
// dialog (dialogHandle null), the real message pump, and what only Windows
// shows: attributes, share modes, a second process holding a file, a full
// drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "tests/support/update_fixture.h"

using namespace updatetest;
using testsupport::Bytes;
using testsupport::bytesOf;

namespace {

// Appends one NUL byte, the form uninst.lst is stored in: withNul("a.bin\n") is six bytes, the
// last one 0.
std::string withNul(const std::string& text) { return text + std::string(1, '\0'); }

// Short names for the attribute bits, so a test can combine them, as kReadOnly | kHidden |
// kSystem.
const DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
const DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
const DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;

class WinUpdateRunTest : public UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        // Set after the base SetUp has run, so every test of this fixture runs with
        // realWindowCalls on.
        realWindowCalls = true;
    }

    // Reads the bits with GetFileAttributesA. A missing file gives INVALID_FILE_ATTRIBUTES, which
    // has every bit set, so each mask check against 0 below then fails.
    DWORD attributes(const std::string& name) const { return GetFileAttributesA(gamePath(name).c_str()); }

    // Three payload files and an installation of their old versions.
    const Bytes newA = pattern(1000, 1), newB = pattern(200000, 2), newC = pattern(3000, 3);
    // The hash list starts with records for a.bin and gone.bin, and uninst.lst names only a.bin. A
    // successful run therefore has a record to drop and two names to add.
    void threeFiles()
    {
        buildUpdater({entry("a.bin", newA), entry("b.bin", newB), entry("c.bin", newC)});
        install("a.bin", bytesOf("old a"));
        install("b.bin", bytesOf("old b"));
        install("c.bin", bytesOf("old c"));
        // No gone.bin is installed, so its record is the one a successful run prunes. a.bin exists
        // and keeps its record.
        install("KVX.hvl", buildHashValueList({record("a.bin", newA), record("gone.bin", newA)}));
        install("uninst.lst", withNul("a.bin\n"));
    }
};

TEST_F(WinUpdateRunTest, WithoutADialogTheRunCommitsAndDoesTheBookkeeping)
{
    threeFiles();
    // The fixture leaves the dialog handle null, and this test depends on that.
    ASSERT_EQ(nullptr, dialogHandle);

    EXPECT_EQ(UPDATE_OK, run());

    EXPECT_EQ(newA, installed("a.bin"));
    EXPECT_EQ(newB, installed("b.bin"));
    EXPECT_EQ(newC, installed("c.bin"));
    // Only a.bin's record is left: gone.bin has no file in the folder.
    EXPECT_EQ(buildHashValueList({record("a.bin", newA)}), installed("KVX.hvl"));
    // a.bin is already in the text, so only b.bin and c.bin are appended, each with a line feed,
    // followed by the single closing NUL.
    EXPECT_EQ(withNul("a.bin\nb.bin\nc.bin\n"), readText("game/uninst.lst"));
    // No .tmp or .new file remains after the commit.
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

TEST_F(WinUpdateRunTest, ReadOnlyHiddenAndSystemInstalledFilesAreReplaced)
{
    threeFiles();
    setAttributes("a.bin", kReadOnly);
    setAttributes("b.bin", kHidden);
    setAttributes("c.bin", kReadOnly | kHidden | kSystem);

    EXPECT_EQ(UPDATE_OK, run());

    EXPECT_EQ(newA, installed("a.bin"));
    EXPECT_EQ(newB, installed("b.bin"));
    EXPECT_EQ(newC, installed("c.bin"));
    // Wine would move over a read-only file anyway; what Windows needs is
    // that the attributes are gone before the move.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        EXPECT_EQ(0u, attributes(name) & (kReadOnly | kHidden | kSystem)) << name;
        // 128 is FILE_ATTRIBUTE_NORMAL, the value each installed file is set to before its staged
        // copy moves over it.
        std::string line = std::string("attrs ") + name + " 128";
        // Keeps the recorded events that begin with the attribute reset or with the move of
        // name.tmp. There must be two, one of each, and the reset must come first.
        std::vector<std::string> order = only({line.c_str(), (std::string("move ") + name + ".tmp").c_str()});
        ASSERT_EQ(2u, order.size()) << name;
        EXPECT_EQ(line, order[0]) << name;
    }
}

TEST_F(WinUpdateRunTest, ReadOnlyOrHiddenLeftoverTemporaryFilesAreOverwritten)
{
    threeFiles();
    // Leftovers of an earlier run, under the names the run stages to, with content that differs
    // from the payload.
    install("a.bin.tmp", pattern(5000, 10));
    install("b.bin.tmp", pattern(5000, 11));
    install("c.bin.tmp", pattern(5000, 12));
    setAttributes("a.bin.tmp", kReadOnly);
    setAttributes("b.bin.tmp", kHidden);
    setAttributes("c.bin.tmp", kSystem | kHidden);

    EXPECT_EQ(UPDATE_OK, run());

    EXPECT_EQ(newA, installed("a.bin"));
    EXPECT_EQ(newB, installed("b.bin"));
    EXPECT_EQ(newC, installed("c.bin"));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_EQ(0u, attributes(name) & (kReadOnly | kHidden | kSystem)) << name;
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

// The premise of the test above: a leftover is deleted through its own
// handle before the name is created again, and a read-only file refuses that
// delete (Windows and Wine alike) unless its attributes were reset first.
int keepAttributesOf(os::FileRef, uint32_t) { return 1; }

TEST_F(WinUpdateRunTest, WithoutTheAttributeResetAReadOnlyLeftoverCouldNotBeReplaced)
{
    threeFiles();
    install("b.bin.tmp", pattern(10, 13));
    setAttributes("b.bin.tmp", kReadOnly);
    FolderState before = folderState();
    // The stub reports success without changing anything, so the leftover stays read-only when the
    // run tries to delete it.
    os::calls().setAttributesOf = keepAttributesOf;

    UpdateResult result = run();
    // Restored before any check, so no expectation runs with the stub in place.
    os::restoreCalls();

    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    // This includes b.bin.tmp, which must still be there with its bytes and its read-only bit.
    EXPECT_EQ(before, folderState()) << "the leftover stays, nothing installed changes";
}

// ---- read-only files that refuse writes ----------------------------------------------

// 1 when the read-only file at path refuses to be opened for writing, as on
// Windows. Wine run as root opens it all the same (root passes every
// permission check), so tools/test runs Wine as a user of its own and says
// so in UPDATER_WINE_UNPRIVILEGED.
bool readOnlyRefusesWrites(const std::string& path)
{
    // A sentinel error code, so a value left over from an earlier call cannot pass for
    // ERROR_ACCESS_DENIED.
    SetLastError(0xdeadbeef);
    // OPEN_EXISTING never creates the file. The handle is opened for writing only and nothing is
    // written through it.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Only ERROR_ACCESS_DENIED counts as a refusal. Any other failure, such as a missing file,
    // returns false.
    if (f == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(f);
    return false;
}

// Called with a null buffer, GetEnvironmentVariableA returns 0 only when the variable is unset.
// Its value is never read.
bool runsUnprivileged() { return GetEnvironmentVariableA("UPDATER_WINE_UNPRIVILEGED", nullptr, 0) > 0; }

TEST_F(WinUpdateRunTest, AReadOnlyFileRefusesWritesWhereTheTestsRunUnprivileged)
{
    install("ro.bin", bytesOf("old"));
    setAttributes("ro.bin", kReadOnly);
    EXPECT_EQ(kReadOnly, attributes("ro.bin") & kReadOnly);
    bool refuses = readOnlyRefusesWrites(gamePath("ro.bin"));
    // Clears the bit again right after the probe, so the file is left writable.
    setAttributes("ro.bin", kNormal);
    // Where the run is meant to be unprivileged, a read-only file that accepts writes is a
    // failure. Elsewhere the result is only printed.
    if (runsUnprivileged())
        EXPECT_TRUE(refuses) << "Wine's user can write a read-only file: the read-only cases prove nothing";
    else
        std::printf("note: read-only files %s writes here\n", refuses ? "refuse" : "do not refuse");
    // The probe opened the file for writing but never wrote, so the content is unchanged.
    EXPECT_EQ(bytesOf("old"), installed("ro.bin"));
}

TEST_F(WinUpdateRunTest, ReadOnlyLeftoverSideFilesOfTheBookkeepingAreReplaced)
{
    threeFiles();
    // Leftovers under the side-file names of the two lists, one made read-only and one read-only
    // and hidden.
    install("KVX.new", pattern(300, 15));
    install("uninst.new", withNul("stale\n"));
    setAttributes("KVX.new", kReadOnly);
    setAttributes("uninst.new", kReadOnly | kHidden);
    // The premise is checked only where it must hold. Elsewhere the test still runs, but it proves
    // less.
    bool enforced = readOnlyRefusesWrites(gamePath("KVX.new"));
    if (runsUnprivileged())
        EXPECT_TRUE(enforced);

    EXPECT_EQ(UPDATE_OK, run());

    // The bookkeeping still completes: gone.bin's record is dropped despite the read-only side
    // files.
    EXPECT_EQ(buildHashValueList({record("a.bin", newA)}), installed("KVX.hvl"));
    EXPECT_EQ(withNul("a.bin\nb.bin\nc.bin\n"), readText("game/uninst.lst"));
    for (const char* name : {"KVX.hvl", "uninst.lst"})
        EXPECT_EQ(0u, attributes(name) & (kReadOnly | kHidden | kSystem)) << name;
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

// The failure table's row for a move that fails half-way through the commit.
void expectFailedCommitAtB(WinUpdateRunTest* t, const FolderState& before, const Bytes& newA,
                           const FolderState& after)
{
    (void)t;
    // Files are committed in the order a, b, c. a.bin was moved before b.bin failed, and nothing
    // rolls it back.
    EXPECT_EQ(newA, after.at("a.bin").content) << "the file before the failing one is replaced";
    EXPECT_EQ(bytesOf("old b"), after.at("b.bin").content) << "the failing one keeps its content";
    // Premise of the next check: b.bin had attributes to reset, so clearing them shows the reset
    // happened ahead of the failing move.
    EXPECT_NE(0u, before.at("b.bin").attributes & (kReadOnly | kHidden | kSystem));
    // Wine reports a file without attributes as archive (0x20), Windows as normal (0x80).
    EXPECT_EQ(0u, after.at("b.bin").attributes & (kReadOnly | kHidden | kSystem))
        << "but its attributes were reset";
    // The commit stops at the first failed move, so c.bin keeps its content and its read-only
    // attribute.
    EXPECT_EQ(before.at("c.bin"), after.at("c.bin")) << "the one after it is unchanged";
    // Both lists are rewritten only after every move has succeeded.
    EXPECT_EQ(before.at("KVX.hvl"), after.at("KVX.hvl")) << "no bookkeeping";
    EXPECT_EQ(before.at("uninst.lst"), after.at("uninst.lst")) << "no bookkeeping";
    // Every staged file is cleaned up, including c.bin.tmp, which was never moved.
    EXPECT_EQ(0u, after.count("a.bin.tmp") + after.count("b.bin.tmp") + after.count("c.bin.tmp"));
}

TEST_F(WinUpdateRunTest, AMoveOntoAFileHeldOpenWithoutShareDeleteFailsTheCommitThere)
{
    threeFiles();
    setAttributes("b.bin", kReadOnly | kHidden);
    setAttributes("c.bin", kReadOnly);
    FolderState before = folderState();
    // The share mode has no FILE_SHARE_DELETE, so renaming a staged file onto b.bin fails while
    // this handle is open.
    HANDLE held = CreateFileA(gamePath("b.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    UpdateResult result = run();
    // The state is captured while b.bin is still held, then the handle is closed.
    FolderState after = folderState();
    CloseHandle(held);

    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    expectFailedCommitAtB(this, before, newA, after);
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

// ---- a second process holding the target ------------------------------------------

const char kHoldPathVariable[] = "UPDATER_TEST_HOLD_PATH";
// Named events, so the helper process can open the ones this process created by name alone.
const char kReadyEvent[] = "updater-test-hold-ready";
const char kReleaseEvent[] = "updater-test-hold-release";

// Not a test of its own: the body of the helper process started below.
TEST(UpdateRunHelper, DISABLED_HoldFileOpenUntilReleased)
{
    char target[MAX_PATH];
    // The path is inherited from the parent's environment, set just before CreateProcessA. A value
    // that does not fit the buffer fails the helper.
    DWORD n = GetEnvironmentVariableA(kHoldPathVariable, target, sizeof target);
    ASSERT_TRUE(n > 0 && n < sizeof target);
    // Shares read only, so neither a move onto the file nor its deletion can succeed while it is
    // open.
    HANDLE file = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // Opens the events the parent created. It needs only the right to set one and to wait on the
    // other.
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, kReleaseEvent);
    ASSERT_NE(nullptr, ready);
    ASSERT_NE(nullptr, release);
    // Tells the parent the file is open, and then holds it for up to 60 seconds until released.
    SetEvent(ready);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(release, 60000));
    CloseHandle(file);
    CloseHandle(ready);
    CloseHandle(release);
}

TEST_F(WinUpdateRunTest, AMoveOntoAFileThatAnotherProcessHoldsOpenFailsTheCommitThere)
{
    threeFiles();
    setAttributes("b.bin", kReadOnly);
    FolderState before = folderState();

    // Manual-reset and unsignaled. They are created before the child starts, so its OpenEventA
    // calls find them.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, kReleaseEvent);
    ASSERT_NE(nullptr, ready);
    ASSERT_NE(nullptr, release);
    // The child is created with a null environment, so it inherits this variable.
    ASSERT_TRUE(SetEnvironmentVariableA(kHoldPathVariable, gamePath("b.bin").c_str()));
    char buffer[MAX_PATH * 2];
    // A return equal to the buffer size means the path was cut off, so n must be smaller.
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    ASSERT_TRUE(n > 0 && n < sizeof buffer);
    std::string self(buffer, n);
    // Wine names a program outside every drive "unix\...", which opens only
    // as "\\?\unix\...".
    if (self.compare(0, 5, "unix\\") == 0)
        self = "\\\\?\\" + self;
    // Starts this same test binary again, with the filter set to run only the disabled helper
    // test.
    std::string command = "\"" + self +
                          "\" --gtest_also_run_disabled_tests --gtest_filter=UpdateRunHelper.DISABLED_HoldFileOpenUntilReleased";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a writable, NUL-terminated command line, so the string is copied into a
    // vector.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir().c_str(), &si, &pi))
        << "error " << GetLastError();
    // The child has its own copy of the environment, so the variable is cleared here and later
    // runs do not see it.
    SetEnvironmentVariableA(kHoldPathVariable, nullptr);
    // The run must not start until the helper holds b.bin, or the two would race.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 60000)) << "the helper never opened the file";

    UpdateResult result = run();
    FolderState after = folderState();

    // The helper is released only after the state is captured, and then its exit is awaited.
    SetEvent(release);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    // Starts at 1, so a failed GetExitCodeProcess also counts as a helper failure.
    DWORD helperExit = 1;
    GetExitCodeProcess(pi.hProcess, &helperExit);
    EXPECT_EQ(0u, helperExit) << "the helper process failed";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
    CloseHandle(release);

    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    expectFailedCommitAtB(this, before, newA, after);
}

// ---- durability: flushes, and a staged file another program holds --------------------

// The file calls in the order the run made them.
std::vector<std::string> fileCalls(const WinUpdateRunTest& t)
{
    (void)t;
    // Keeps, in recorded order, the events that begin with a file-call prefix. "flush" has no
    // space, so "flush a.bin.tmp", "flush names uninst.lst" and "flush failed" all match.
    std::vector<std::string> out;
    for (const std::string& e : recording().events)
        for (const char* p : {"create ", "flush", "move ", "delete ", "attrs "})
            if (e.compare(0, std::strlen(p), p) == 0)
                out.push_back(e);
    return out;
}

TEST_F(WinUpdateRunTest, EveryStagedFileIsFlushedBeforeTheFirstReplaceAndTheLastMoveIsFlushed)
{
    threeFiles();

    EXPECT_EQ(UPDATE_OK, run());

    std::vector<std::string> calls = fileCalls(*this);
    // calls.size() serves as the not-found value, and the loop stops at the first move.
    size_t firstMove = calls.size();
    for (size_t i = 0; i < calls.size() && firstMove == calls.size(); ++i)
        if (calls[i].compare(0, 5, "move ") == 0)
            firstMove = i;
    ASSERT_LT(firstMove, calls.size());
    for (const char* name : {"a.bin.tmp", "b.bin.tmp", "c.bin.tmp"}) {
        // A staged file that was never flushed gives calls.end(). Its index, calls.size(), is not
        // below firstMove, so the check fails.
        auto flush = std::find(calls.begin(), calls.end(), std::string("flush ") + name);
        EXPECT_LT(flush - calls.begin(), static_cast<long>(firstMove)) << name << " is flushed before the first move";
    }
    EXPECT_TRUE(only({"flush failed"}).empty()) << "FlushFileBuffers refused a staged file's handle";
    // An undisturbed run never hits a refused move, so it must not wait at all.
    std::vector<std::string> waits = only({"sleep"});
    EXPECT_TRUE(waits.empty()) << "a run nobody disturbs waited " << waits.size() << " times";
    // Success is reported only once the last rename is on the disk.
    ASSERT_GE(calls.size(), 2u);
    // The uninstall side file is the last move, and the folder's names are flushed after it.
    EXPECT_EQ("move uninst.new -> uninst.lst", calls[calls.size() - 2]);
    EXPECT_EQ("flush names uninst.lst", calls.back());
    // As few flushes as that takes: one per staged file, one per side file,
    // and the last one.
    EXPECT_EQ(6u, only({"flush"}).size());
}

int gFlushesToPass = 0;
int (*gInnerFlush)(os::FileRef) = nullptr;
// Post-decrement: with gFlushesToPass at 2, calls one and two pass (2 to 1, 1 to 0). The third
// sees 0 and reports failure without flushing.
int failFlushAfter(os::FileRef file) { return gFlushesToPass-- > 0 ? gInnerFlush(file) : 0; }

TEST_F(WinUpdateRunTest, AFailedFlushOfAStagedFileStopsTheRunWithTheFolderUntouched)
{
    threeFiles();
    setAttributes("b.bin", kReadOnly);
    FolderState before = folderState();
    // The real call is saved before the hook is installed, since failFlushAfter forwards to it.
    gInnerFlush = os::calls().flushFileBuffers;
    gFlushesToPass = 2;     // a.bin.tmp and b.bin.tmp; c.bin.tmp's fails
    os::calls().flushFileBuffers = failFlushAfter;

    UpdateResult result = run();
    os::restoreCalls();

    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    // The flush fails before any move, and the staged files are deleted, so b.bin even keeps its
    // read-only bit.
    EXPECT_EQ(before, folderState()) << "no installed file touched, no staged file left";
    EXPECT_TRUE(only({"move "}).empty());
}

// Holds a file open as a virus scanner does (reading, without sharing its
// deletion), from another thread, until released.
struct Holder {
    // Shared by the hook, the timer thread and join(). It is swapped out atomically in release().
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    DWORD holdMs = 0;           // released by the thread after this long; 0: by release()
    void hold(const char* path)
    {
        // Shares read and write but not delete, so the run cannot rename the staged file while it
        // is open.
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // Without holdMs no thread starts, and the file stays open until release() or join().
        if (file != INVALID_HANDLE_VALUE && holdMs != 0)
            thread = CreateThread(nullptr, 0, releaseLater, this, 0, nullptr);
    }
    static DWORD WINAPI releaseLater(void* self)
    {
        Holder* h = static_cast<Holder*>(self);
        Sleep(h->holdMs);
        h->release();
        return 0;
    }
    void release()
    {
        // The exchange lets the timer thread, countedSleep and join() all call release(), while
        // the handle is closed once only.
        HANDLE f = InterlockedExchangePointer(&file, INVALID_HANDLE_VALUE);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
    }
    // Waits up to 30 seconds for the timer thread, then closes the file in case it is still open.
    void join()
    {
        if (thread != nullptr) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
            thread = nullptr;
        }
        release();
    }
};
Holder gHolder;
// Makes sure the file is held once only, even if b.bin.tmp is closed again later.
bool gHeld = false;
int gSleeps = 0;
int gReleaseAtSleep = 0;        // release the file at this wait of the run; 0: never
// The real calls, saved so the hooks can forward to them.
int (*gInnerClose)(os::FileRef) = nullptr;
void (*gInnerSleep)(uint32_t) = nullptr;

// The moment the run closes the staged b.bin.tmp, the holder opens it.
int closeAndHold(os::FileRef file)
{
    char final[MAX_PATH * 2] = {};
    // The path is read before the close, since the handle is no longer valid afterwards.
    DWORD n = GetFinalPathNameByHandleA(static_cast<HANDLE>(file), final, sizeof final, 0);
    int closed = gInnerClose(file);
    // A failed call returns 0, and a buffer that is too small returns the needed size. Both give
    // an empty name, which matches nothing.
    std::string name(final, n < sizeof final ? n : 0);
    // Matches the ten characters "\b.bin.tmp" at the end of the final path.
    if (!gHeld && name.size() >= 10 && name.compare(name.size() - 10, 10, "\\b.bin.tmp") == 0) {
        gHeld = true;
        gHolder.hold(name.c_str());
    }
    return closed;
}

void countedSleep(uint32_t milliseconds)
{
    // The count starts at 1, so a gReleaseAtSleep of 0 never releases. Even the wait that releases
    // the file still sleeps for real.
    if (++gSleeps == gReleaseAtSleep)
        gHolder.release();
    gInnerSleep(milliseconds);
}

class HeldStagedFileTest : public WinUpdateRunTest {
protected:
    void SetUp() override
    {
        // The globals outlive each test, so every SetUp resets them. The real calls are saved
        // before the hooks replace them.
        WinUpdateRunTest::SetUp();
        gHolder = Holder();
        gHeld = false;
        gSleeps = 0;
        gReleaseAtSleep = 0;
        gInnerClose = os::calls().closeHandle;
        gInnerSleep = os::calls().sleep;
        os::calls().closeHandle = closeAndHold;
        os::calls().sleep = countedSleep;
    }
    void TearDown() override
    {
        // Joins first, so the holder's handle and thread are gone before the calls are restored
        // and the base TearDown runs.
        gHolder.join();
        os::restoreCalls();
        WinUpdateRunTest::TearDown();
    }
};

TEST_F(HeldStagedFileTest, AStagedFileHeldForHalfASecondIsWaitedForAndTheCommitCompletes)
{
    threeFiles();
    gHolder.holdMs = 500;
    DWORD start = GetTickCount();

    UpdateResult result = run();
    // Unsigned subtraction, so a GetTickCount wrap during the run still gives the elapsed time.
    DWORD took = GetTickCount() - start;

    EXPECT_TRUE(gHeld) << "the staged file was never held";
    EXPECT_EQ(UPDATE_OK, result) << updateResultName(result);
    EXPECT_FALSE(only({"sleep"}).empty()) << "the move never had to wait";
    // The run waited most of the 500 ms hold. The margin allows for the coarse resolution of
    // GetTickCount.
    EXPECT_GE(took, 400u);
    EXPECT_EQ(newA, installed("a.bin"));
    EXPECT_EQ(newB, installed("b.bin"));
    EXPECT_EQ(newC, installed("c.bin"));
    EXPECT_EQ(withNul("a.bin\nb.bin\nc.bin\n"), readText("game/uninst.lst"));
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

TEST_F(HeldStagedFileTest, AStagedFileHeldLongerThanTheWaitsFailsTheCommitThere)
{
    threeFiles();
    setAttributes("b.bin", kReadOnly | kHidden);
    setAttributes("c.bin", kReadOnly);
    FolderState before = folderState();
    // Held through every wait of the move; let go at the first wait of the
    // clean-up, which then deletes it.
    gReleaseAtSleep = 6;
    DWORD start = GetTickCount();

    UpdateResult result = run();
    DWORD took = GetTickCount() - start;

    EXPECT_TRUE(gHeld);
    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    std::vector<std::string> waits = only({"sleep"});
    ASSERT_GE(waits.size(), 6u);
    std::vector<std::string> moveWaits(waits.begin(), waits.begin() + 5);
    EXPECT_EQ((std::vector<std::string>{"sleep 50", "sleep 100", "sleep 200", "sleep 400", "sleep 800"}), moveWaits);
    // At least the five waits, allowing for tick resolution. The upper bound keeps the waits from
    // growing without limit.
    EXPECT_GE(took, 1500u);
    EXPECT_LT(took, 10000u);
    expectFailedCommitAtB(this, before, newA, folderState());
    expectFinalFiles({"setup.exe", "game/a.bin", "game/b.bin", "game/c.bin", "game/KVX.hvl", "game/uninst.lst"});
}

// ---- the message pump under the run ---------------------------------------------------

TEST_F(WinUpdateRunTest, AQuitMessagePendingAtTheFirstPumpClosesTheRunBeforeAnyFile)
{
    threeFiles();
    FolderState before = folderState();
    // Put in this thread's queue before the run, so the run's first pump finds it.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0));

    EXPECT_EQ(UPDATE_E_CLOSED, run());

    EXPECT_EQ(1, closeRequested);
    EXPECT_EQ(before, folderState());
    EXPECT_TRUE(only({"create", "move"}).empty());
    MSG msg;
    // The run removed the quit message, so the queue is empty afterwards.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit message was taken";
}

// ---- a full drive ------------------------------------------------------------------

// Run by tests/suites/20-full-disk.sh, which mounts a small drive and names
// a folder on it in UPDATER_TEST_FULL_DRIVE_FOLDER.
TEST_F(WinUpdateRunTest, DISABLED_OnAFullDriveTheRunStopsWithTheFolderUntouched)
{
    char folderBuffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("UPDATER_TEST_FULL_DRIVE_FOLDER", folderBuffer, sizeof folderBuffer);
    // A value that does not fit the buffer returns its needed size, which is not below the buffer
    // size.
    ASSERT_TRUE(n > 0 && n < sizeof folderBuffer) << "UPDATER_TEST_FULL_DRIVE_FOLDER is not set";
    std::string folder(folderBuffer);
    ULARGE_INTEGER freeBytes = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA(folder.c_str(), &freeBytes, nullptr, nullptr));
    // Under 64 MiB free, so the large file can be made bigger than the drive's free space.
    ASSERT_LT(freeBytes.QuadPart, 64u * 1024 * 1024) << "not a small drive";

    // A first file that fits and a second one larger than what is left.
    Bytes small = pattern(100000, 20);
    // 3 MiB more than is free. With 10 MiB free, large.bin is 13 MiB and cannot be staged.
    Bytes large = pattern(static_cast<size_t>(freeBytes.QuadPart) + 3 * 0x100000, 21);
    buildUpdater({entry("small.bin", small), entry("large.bin", large)});
    ASSERT_TRUE(testsupport::writeFileAt(folder + "\\small.bin", bytesOf("old small")));
    ASSERT_TRUE(testsupport::writeFileAt(folder + "\\large.bin", bytesOf("old large")));
    ASSERT_TRUE(testsupport::writeFileAt(folder + "\\uninst.lst", withNul("small.bin\n")));
    // The folder holds only these three files, with no hash list.
    FolderState before = folderStateOf(folder);

    UpdateResult result = runIn(folder);
    FolderState after = folderStateOf(folder);
    // Every file is deleted before the checks, so the small drive is left empty even when one of
    // them fails.
    for (const auto& f : after)
        DeleteFileA((folder + "\\" + f.first).c_str());

    EXPECT_EQ(UPDATE_E_FILE_IO, result) << updateResultName(result);
    EXPECT_EQ(before, after) << "installed files untouched, no temporary file left";
    EXPECT_FALSE(only({"create large.bin.tmp"}).empty()) << "the large file was being staged";
    // The write log must show the drive filling up. Otherwise the run failed for some other
    // reason.
    EXPECT_FALSE(only({"wrote only", "write failed"}).empty()) << "the drive did not fill up";
    for (const std::string& line : only({"wrote only", "write failed"}))
        std::printf("full drive: %s\n", line.c_str());
}

} // namespace
