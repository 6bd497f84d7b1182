// The end-to-end cases, one function each, and the table that names them:
// every way a player meets the real updater, each judged by what the player
// sees and what is left in the install folder.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include "payload/hash_value_list.h"
#include "payload/payload_names.h"
#include "resources/resource_ids.h"
#include "tests/e2e/e2e_harness.h"
#include "ui/texts.h"
#include "update/install_bookkeeping.h"
#include "update/update_result.h"

namespace e2e {
namespace {

// ---- the cases -----------------------------------------------------------------------

const size_t kBig = 48 * 1024 * 1024;    // keeps the dialog up long enough to act on it

void caseComplete()
{
    GameFiles g;
    if (!prepareRun("complete", &g, kBig))
        return;
    Updater u;
    if (!u.start(g.updaterPath, ""))
        return;
    if (!confirm(u, IDYES, "confirmation"))
        return;
    HWND dialog = waitProgressDialog(u);
    if (dialog == nullptr)
        return;
    DialogView v;
    firstLook(v, dialog);
    checkDialogLayout(v);
    if (waitForStatus(v, "data01001.arc")) {
        // Hold the run still while the screen is photographed.
        DWORD until = GetTickCount() + 5000;
        while (look(v) && v.maxFilePos == 0 && static_cast<int32_t>(until - GetTickCount()) > 0) {
        }
        SuspendThread(u.thread());
        Sleep(300);
        screenshot("progress");
        ResumeThread(u.thread());
    } else {
        fail("the status text never named data01001.arc");
    }
    watchDialog(u, v);
    CHECK(v.fileRangeLow == 0 && v.fileRangeHigh == 0xFFFF, "file bar range %lu..%lu", v.fileRangeLow,
          v.fileRangeHigh);
    CHECK(v.totalRangeLow == 0 && v.totalRangeHigh == 4, "total bar range %lu..%lu", v.totalRangeLow,
          v.totalRangeHigh);
    CHECK(v.maxFilePos > 0 && v.maxFilePos <= 0xFFFF, "file bar position %lu", v.maxFilePos);
    CHECK(v.maxTotalPos >= 1 && v.maxTotalPos <= 4 && !v.totalPosDecreased, "total bar position %lu",
          v.maxTotalPos);
    const std::vector<std::string> order = {installing("KVX.hvl"), installing("data01000.arc"),
                                            installing("data01001.arc"), installing("system.arc")};
    size_t k = 0;
    for (const std::string& s : v.statusTexts) {
        while (k < order.size() && order[k] != s)
            ++k;
        CHECK(k < order.size(), "status text \"%s\" out of order or unknown", utf8(s).c_str());
    }

    HWND box = u.waitBox();
    if (box == nullptr) {
        fail("no outcome box");
        return;
    }
    CHECK(!IsWindow(dialog), "the dialog still exists while the outcome box is shown");
    BoxView outcome = readBox(box);
    checkBox(outcome, kUpdateCompleteText, ICON_INFORMATION, false, nullptr, "outcome");
    screenshot("outcome");
    // The exit code comes only after the box is dismissed.
    Sleep(200);
    CHECK(!u.exited(), "the updater ended while its outcome box was up");
    answer(box, IDOK);
    checkExit(u, UPDATE_OK);
    checkCompleted(g);
    checkMutexFree(kUpdaterMutexName);
    checkMutexFree(kEngineMutexName);
}

void caseDeclined(bool byEnter)
{
    const char* name = byEnter ? "declined-enter" : "declined";
    GameFiles g;
    if (!prepareRun(name, &g, 1000))
        return;
    FolderState before = snapshot(g.folder);
    Updater u;
    if (!u.start(g.updaterPath, ""))
        return;
    HWND box = u.waitBox();
    if (box == nullptr) {
        fail("no confirmation box");
        return;
    }
    checkBox(readBox(box), kConfirmText, ICON_QUESTION, true, nullptr, "confirmation");
    if (byEnter) {
        // Enter goes to the focused button, which is the default one: No.
        GUITHREADINFO gui = {};
        gui.cbSize = sizeof gui;
        GetGUIThreadInfo(u.threadId(), &gui);
        HWND target = gui.hwndFocus != nullptr ? gui.hwndFocus : box;
        CHECK(GetDlgCtrlID(target) == IDNO, "focus is on control %d, not No", GetDlgCtrlID(target));
        PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        PostMessageA(target, WM_KEYUP, VK_RETURN, 0xC01C0001);
        waitGone(box);
    } else {
        answer(box, IDNO);
    }
    checkEndsUnseen(u, "after No", kExitDeclined);
    checkUntouched(before, g.folder);
}

void caseNotInstalled()
{
    GameFiles g;
    if (!prepareGame("not-installed", &g, 1000) || !buildUpdater(g.updaterPath, g.payload))
        return;
    removeInstallRecord();
    FolderState before = snapshot(g.folder);
    Updater u;
    if (!u.start(g.updaterPath, ""))
        return;
    if (!closeGuardWarning(u, kNotInstalledText, "not installed", kExitNotInstalled))
        return;
    CHECK(!u.sawDialog, "a progress dialog was created");
    checkUntouched(before, g.folder);
}

void caseEngineRunning()
{
    GameFiles g;
    if (!prepareRun("engine-running", &g, 1000))
        return;
    FolderState before = snapshot(g.folder);
    {
        HeldMutex engine(kEngineMutexName);
        Updater u;
        if (u.start(g.updaterPath, ""))
            closeGuardWarning(u, kEngineRunningText, "engine running", kExitEngineRunning);
    }
    // The updater's own name is free again: a later start gets as far as the question.
    checkMutexFree(kUpdaterMutexName);
    Updater again;
    if (again.start(g.updaterPath, "") && confirm(again, IDNO))
        checkExit(again, kExitDeclined);
    checkUntouched(before, g.folder);
}

void caseSecondUpdater()
{
    GameFiles g;
    if (!prepareRun("second-updater", &g, 1000))
        return;
    FolderState before = snapshot(g.folder);

    // The name held by this driver: the updater ends at once, showing nothing.
    {
        HeldMutex held(kUpdaterMutexName);
        Updater u;
        if (u.start(g.updaterPath, ""))
            checkEndsUnseen(u, "updater name held", kExitAlreadyRunning);
    }

    // Two updaters: the second one ends silently, the first one goes on.
    Updater first;
    if (!first.start(g.updaterPath, ""))
        return;
    HWND box = first.waitBox();
    if (box == nullptr) {
        fail("first updater shows no confirmation");
        return;
    }
    {
        Updater second;
        if (second.start(g.updaterPath, ""))
            checkEndsUnseen(second, "second updater", kExitAlreadyRunning);
    }
    CHECK(IsWindow(box) && IsWindowVisible(box) && !first.exited(), "the first updater's question is gone");
    checkBox(readBox(box), kConfirmText, ICON_QUESTION, true, nullptr, "first updater's confirmation");
    answer(box, IDNO);
    checkExit(first, kExitDeclined);
    checkUntouched(before, g.folder);
}

// Prepares the case's game, notes its folder as it was, starts the updater
// and answers Yes. The progress dialog, or null after a failure.
HWND runToDialog(const char* name, size_t bigSize, GameFiles* g, FolderState* before, Updater* u)
{
    if (!prepareRun(name, g, bigSize))
        return nullptr;
    *before = snapshot(g->folder);
    if (!u->start(g->updaterPath, "") || !confirm(*u, IDYES))
        return nullptr;
    return waitProgressDialog(*u);
}

// Starts an updater of a big payload, answers Yes and waits until the
// dialog names the second data file. The dialog, or null after a failure.
HWND runToSecondFile(const char* name, GameFiles* g, FolderState* before, Updater* u, DialogView* v)
{
    HWND dialog = runToDialog(name, kBig, g, before, u);
    if (dialog == nullptr)
        return nullptr;
    firstLook(*v, dialog);
    if (!waitForStatus(*v, "data01001.arc")) {
        fail("the status text never named data01001.arc");
        return nullptr;
    }
    return dialog;
}

// Cancel clicked while the second data file is being staged.
void caseCancel(bool confirmed)
{
    const char* name = confirmed ? "cancel-yes" : "cancel-no";
    GameFiles g;
    FolderState before;
    Updater u;
    DialogView v;
    HWND dialog = runToSecondFile(name, &g, &before, &u, &v);
    if (dialog == nullptr)
        return;
    HWND button = GetDlgItem(dialog, IDC_CANCEL_UPDATE);
    PostMessageA(button, BM_CLICK, 0, 0);
    HWND question = u.waitBox();
    if (question == nullptr) {
        fail("no cancel question");
        return;
    }
    BoxView q = readBox(question);
    checkBox(q, kCancelQuestionText, ICON_QUESTION, true, dialog, "cancel question");
    // The run waits while the question is open.
    std::string status = textOf(GetDlgItem(dialog, IDC_STATUS_TEXT));
    DWORD pos = static_cast<DWORD>(query(GetDlgItem(dialog, IDC_FILE_PROGRESS), PBM_GETPOS, 0));
    Sleep(300);
    CHECK(textOf(GetDlgItem(dialog, IDC_STATUS_TEXT)) == status &&
              static_cast<DWORD>(query(GetDlgItem(dialog, IDC_FILE_PROGRESS), PBM_GETPOS, 0)) == pos,
          "the run went on while the cancel question was open");
    if (confirmed)
        screenshot("cancel-question");
    answer(question, confirmed ? IDYES : IDNO);

    if (confirmed) {
        checkNoBoxUntilExit(u, "after a confirmed cancel");
        checkExit(u, UPDATE_E_CANCELLED);
        checkUntouched(before, g.folder);
        return;
    }
    // Answered No: the button stays enabled and the update completes.
    Sleep(50);
    CHECK(!IsWindow(button) || IsWindowEnabled(button), "the cancel button was disabled after No");
    if (!closeLastBox(u, "no outcome box", kUpdateCompleteText, ICON_INFORMATION, "outcome", UPDATE_OK))
        return;
    checkCompleted(g);
}

// The dialog closed by another program (WM_CLOSE), or a quit message for the thread.
void caseClosed(bool quit)
{
    const char* name = quit ? "quit-message" : "dialog-closed";
    GameFiles g;
    FolderState before;
    Updater u;
    DialogView v;
    HWND dialog = runToSecondFile(name, &g, &before, &u, &v);
    if (dialog == nullptr)
        return;
    if (quit)
        PostThreadMessageA(u.threadId(), WM_QUIT, 0, 0);
    else
        PostMessageA(dialog, WM_CLOSE, 0, 0);
    checkNoBoxUntilExit(u, quit ? "after the quit message" : "after WM_CLOSE");
    checkExit(u, UPDATE_E_CLOSED);
    CHECK(!IsWindow(dialog), "the dialog outlived the updater");
    checkUntouched(before, g.folder);
}

// ---- killed runs ---------------------------------------------------------------------

// The process may be killed or the power cut at any moment. The updater is
// killed from here (TerminateProcess) at a chosen moment, the folder is read
// as the kill left it, and the same updater is run again to completion.

const DWORD kKilledExitCode = 0xC0DE0009u;     // more than 8 bits: read whole with GetExitCodeProcess
const size_t kKillBig = 6 * 1024 * 1024 + 3;  // the second data file: six full chunks and a short one

// Where a run stands, judged from the install folder alone, in run order.
enum RunStage {
    STAGE_NOT_BEGUN,
    STAGE_INSIDE_FILE,      // a temporary file partly written (or created, still empty)
    STAGE_BETWEEN_FILES,    // a file staged in full, the next one not created yet
    STAGE_ALL_STAGED,       // every file staged, none moved
    STAGE_COMMITTING,       // some staged files moved over the installed ones
    STAGE_BOOKKEEPING,      // every file moved, KVX.hvl or uninst.lst not final yet
    STAGE_DONE,
};

struct Moment {
    RunStage stage;
    std::string file;       // the file inside or after which the run stands
    std::string text;
};

// The payload's bytes a temporary file "NAME.tmp" is written with; null for
// any other name.
const Bytes* stagedBytes(const GameFiles& g, const std::string& tempName)
{
    const std::string suffix = ".tmp";
    if (tempName.size() <= suffix.size() ||
        tempName.compare(tempName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return nullptr;
    std::string name = tempName.substr(0, tempName.size() - suffix.size());
    for (const PackEntry& e : g.payload)
        if (e.name == name)
            return &e.data;
    return nullptr;
}

// An installed file holding what the run puts there: KVX.hvl either as the
// payload carries it (moved in, not trimmed yet) or trimmed.
bool holdsNewBytes(const GameFiles& g, const std::string& name, const Bytes& bytes)
{
    if (name == "KVX.hvl")
        return bytes == g.payloadList || bytes == g.installedListAfter;
    if (name == "uninst.lst")
        return bytes == Bytes(g.uninstAfter.begin(), g.uninstAfter.end());
    auto f = g.payloadFiles.find(name);
    return f != g.payloadFiles.end() && f->second == bytes;
}

// True when `bytes` is how a file being written with `full` can look when
// the writer dies: the start of `full`, where the rest may still be zeros.
bool isStartOf(const Bytes& bytes, const Bytes& full)
{
    if (bytes.size() > full.size())
        return false;
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == full[same])
        ++same;
    for (size_t i = same; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

Moment momentOf(const GameFiles& g, const FolderState& s)
{
    auto bytesOf = [&s](const std::string& name) -> const Bytes* {
        auto f = s.find(name);
        return f == s.end() ? nullptr : &f->second.bytes;
    };
    size_t count = g.payload.size(), moved = 0;
    int lastTemp = -1;
    std::string lastMoved;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = g.payload[i].name;
        const Bytes* installed = bytesOf(name);
        if (bytesOf(name + ".tmp") != nullptr) {
            lastTemp = static_cast<int>(i);
        } else if (installed != nullptr && holdsNewBytes(g, name, *installed)) {
            ++moved;
            lastMoved = name;
        }
    }
    char line[256];
    if (moved == count) {
        const Bytes* list = bytesOf("KVX.hvl");
        const Bytes* uninst = bytesOf("uninst.lst");
        bool trimmed = list != nullptr && *list == g.installedListAfter;
        bool listed = uninst != nullptr && holdsNewBytes(g, "uninst.lst", *uninst);
        std::string sides;
        for (const char* side : {kHashListSideName, kUninstallSideName}) {
            if (const Bytes* bytes = bytesOf(side))
                sides += ", " + std::string(side) + " of " + std::to_string(bytes->size()) + " bytes";
        }
        if (trimmed && listed && sides.empty())
            return {STAGE_DONE, "", "every file moved, the bookkeeping done"};
        std::snprintf(line, sizeof line, "every file moved; KVX.hvl %s, uninst.lst %s%s",
                      trimmed ? "trimmed" : "not trimmed yet", listed ? "updated" : "not updated yet",
                      sides.c_str());
        return {STAGE_BOOKKEEPING, "", line};
    }
    if (moved > 0) {
        std::snprintf(line, sizeof line, "committing: %zu of %zu files moved, the last %s", moved, count,
                      lastMoved.c_str());
        return {STAGE_COMMITTING, lastMoved, line};
    }
    if (lastTemp < 0)
        return {STAGE_NOT_BEGUN, "", "no file staged yet"};
    const std::string& name = g.payload[lastTemp].name;
    const Bytes& temp = *bytesOf(name + ".tmp");
    const Bytes& full = g.payload[lastTemp].data;
    if (temp != full) {
        std::snprintf(line, sizeof line, "inside %s: %zu of %zu bytes staged", name.c_str(), temp.size(),
                      full.size());
        return {STAGE_INSIDE_FILE, name, line};
    }
    if (static_cast<size_t>(lastTemp) + 1 == count)
        return {STAGE_ALL_STAGED, name, "every file staged, none moved"};
    std::snprintf(line, sizeof line, "between files: %s staged, %s not begun", name.c_str(),
                  g.payload[lastTemp + 1].name.c_str());
    return {STAGE_BETWEEN_FILES, name, line};
}

// Right after a kill: every installed file holds its old bytes or its new
// ones, a temporary or side file the start of what it is written with, and
// nothing else is in the folder.
void checkOldOrNew(const GameFiles& g, const FolderState& before, const FolderState& now)
{
    const Bytes uninstAfter(g.uninstAfter.begin(), g.uninstAfter.end());
    for (const auto& f : before)
        CHECK(now.count(f.first) == 1, "after the kill: %s is gone", utf8(f.first).c_str());
    for (const auto& f : now) {
        const std::string& name = f.first;
        const Bytes& bytes = f.second.bytes;
        auto old = before.find(name);
        const Bytes* staged = stagedBytes(g, name);
        bool ok = (old != before.end() && bytes == old->second.bytes) || holdsNewBytes(g, name, bytes) ||
                  (staged != nullptr && isStartOf(bytes, *staged)) ||
                  (name == kHashListSideName && isStartOf(bytes, g.installedListAfter)) ||
                  (name == kUninstallSideName && isStartOf(bytes, uninstAfter));
        CHECK(ok, "after the kill: %s (%zu bytes) holds neither its old nor its new bytes", utf8(name).c_str(),
              bytes.size());
    }
}

// Until the updater's dialog names a file, then until a file in the install
// folder is there, has data, is complete (a temporary copy as long as the
// payload's file), or is gone (moved).
enum KillWhen { KILL_WHEN_PRESENT, KILL_WHEN_HAS_DATA, KILL_WHEN_FULL, KILL_WHEN_GONE };

struct KillPoint {
    const char* caseName;
    const char* what;
    const char* named;          // the dialog's status text names this file first,
    const char* watched;        // then this file in the install folder is watched
    KillWhen when;
    unsigned wanted;            // bit (1 << RunStage) for each stage that counts as the moment
};

// KVX.hvl is the first entry and fits one chunk; data01000.arc, the second,
// is the first file written over several chunks.
const KillPoint kKillPoints[] = {
    {"killed-inside-file", "inside the first data file", "data01000.arc", "data01000.arc.tmp", KILL_WHEN_HAS_DATA,
     1u << STAGE_INSIDE_FILE},
    {"killed-between-files", "between two files", "data01000.arc", "data01000.arc.tmp", KILL_WHEN_FULL,
     1u << STAGE_BETWEEN_FILES},
    {"killed-last-staged", "once the last file is staged", "system.arc", "system.arc.tmp", KILL_WHEN_FULL,
     (1u << STAGE_ALL_STAGED) | (1u << STAGE_COMMITTING) | (1u << STAGE_BOOKKEEPING)},
    {"killed-in-commit", "in the commit", "system.arc", "data01000.arc.tmp", KILL_WHEN_GONE,
     (1u << STAGE_COMMITTING) | (1u << STAGE_BOOKKEEPING)},
    {"killed-trimming", "while KVX.hvl is trimmed", "system.arc", kHashListSideName, KILL_WHEN_PRESENT,
     1u << STAGE_BOOKKEEPING},
    {"killed-listing", "while uninst.lst is rewritten", "system.arc", kUninstallSideName, KILL_WHEN_PRESENT,
     1u << STAGE_BOOKKEEPING},
};

// The size of a file, -1 when there is none.
int64_t sizeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d))
        return -1;
    return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// One attempt: the updater killed at the point, the folder checked, the
// updater run again. True when the kill landed at the moment wanted.
bool killOnce(const KillPoint& point)
{
    GameFiles g;
    FolderState before;
    Updater u;
    HWND dialog = runToDialog(point.caseName, kKillBig, &g, &before, &u);
    if (dialog == nullptr)
        return false;
    // The dialog shows the run reaching the file (the status text is set just
    // before its temporary file is created); from there the folder is
    // watched. Only the status text is read: a window's text comes without a
    // message, while a bar's position waits for the run's next pump, a chunk
    // later, or for the whole commit, which pumps none.
    HWND status = GetDlgItem(dialog, IDC_STATUS_TEXT);
    const std::string watched = g.folder + "\\" + point.watched;
    const Bytes* staged = stagedBytes(g, point.watched);
    const int64_t full = staged != nullptr ? static_cast<int64_t>(staged->size()) : -1;
    auto watchedReached = [&]() {
        int64_t n = sizeOf(watched);
        switch (point.when) {
        case KILL_WHEN_PRESENT: return n >= 0;
        case KILL_WHEN_HAS_DATA: return n > 0;
        case KILL_WHEN_FULL: return n == full;
        default: return n < 0;
        }
    };
    std::string seen;
    bool named = false, reached = false;
    DWORD until = GetTickCount() + kWindowTimeoutMs;
    while (!reached && IsWindow(dialog) && static_cast<int32_t>(until - GetTickCount()) > 0) {
        if (!named) {
            std::string text = textOf(status);
            if (!text.empty())
                seen = text;
            named = text == installing(point.named);
        }
        reached = named && watchedReached();
    }
    if (!TerminateProcess(u.process(), kKilledExitCode))
        fail("TerminateProcess failed: error %lu", GetLastError());
    checkExit(u, kKilledExitCode);
    FolderState killed = snapshot(g.folder);
    Moment m = momentOf(g, killed);
    // Inside or after a file: that file must be the one watched.
    bool atFile = m.stage == STAGE_INSIDE_FILE || m.stage == STAGE_BETWEEN_FILES;
    bool hit = (point.wanted & (1u << m.stage)) != 0 && (!atFile || m.file + ".tmp" == point.watched);
    say("    the dialog last showed \"%s\"%s", utf8(seen).c_str(),
        !named ? " (never the file waited for)" : !reached ? ", the folder never the state waited for" : "");
    say("    killed: %s (%s)", m.text.c_str(), hit ? "the moment wanted" : "not the moment wanted");
    checkOldOrNew(g, before, killed);

    if (runToLastBox(g.updaterPath, "no outcome box after the re-run", kUpdateCompleteText, ICON_INFORMATION,
                     "outcome of the re-run", UPDATE_OK))
        checkCompleted(g);
    return hit;
}

// A kill that lands a little late still proves convergence, but not at the
// moment this case is for: it is tried again, a few times at most.
void caseKilled(const KillPoint& point)
{
    say("  - killed %s", point.what);
    const int kAttempts = 4;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        size_t failures = gFailures.size();
        bool hit = killOnce(point);
        if (gFailures.size() != failures || hit)
            return;
        if (attempt < kAttempts)
            say("    trying again");
    }
    fail("the kill never landed %s in %d attempts", point.what, kAttempts);
}

void caseChecksumMismatch()
{
    GameFiles g;
    if (!prepareRun("checksum-mismatch", &g, 3 * 1024 * 1024, true))
        return;
    FolderState before = snapshot(g.folder);
    if (!runToLastBox(g.updaterPath, "no outcome box", kDamagedText, ICON_WARNING, "outcome", UPDATE_E_PAYLOAD))
        return;
    checkUntouched(before, g.folder);
}

void caseMissingFolder()
{
    GameFiles g;
    if (!prepareGame("missing-folder", &g, 1000) || !buildUpdater(g.updaterPath, g.payload))
        return;
    std::string missing = caseFolder("missing-folder") + "\\not-there";
    if (!setInstallRecord(missing))
        return;
    if (!runToLastBox(g.updaterPath, "no outcome box", kCannotUpdateText, ICON_WARNING, "outcome", UPDATE_E_FILE_IO))
        return;
    CHECK(!exists(missing), "the missing install folder was created");
}

// Damaged updater files: no payload at all, and a table of 33 entries.
void caseDamaged()
{
    GameFiles g;
    if (!prepareGame("damaged", &g, 1000) || !setInstallRecord(g.folder))
        return;
    FolderState before = snapshot(g.folder);
    std::vector<PackEntry> many(33);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].name = "file" + std::to_string(i) + ".dat";
        many[i].data = Bytes(1, static_cast<uint8_t>(i));
    }
    struct Variant {
        const char* what;
        bool bareStub;
        DWORD code;
    } variants[] = {{"bare stub", true, UPDATE_E_PAYLOAD}, {"33 entries", false, UPDATE_E_TOO_MANY_ENTRIES}};
    for (const Variant& v : variants) {
        say("  - %s", v.what);
        std::string path = caseFolder("damaged") + "\\setup.exe";
        if (v.bareStub) {
            Bytes stub = readBytes(gStub);
            if (stub.empty() || !writeBytes(path, stub)) {
                fail("cannot copy the stub");
                continue;
            }
        } else if (!buildUpdater(path, many)) {
            continue;
        }
        runToLastBox(path, "no outcome box", kDamagedText, ICON_WARNING, v.what, v.code);
    }
    checkUntouched(before, g.folder);
}

void caseNoUninstallList()
{
    GameFiles g;
    if (!prepareRun("no-uninstall-list", &g, 1000))
        return;
    DeleteFileA((g.folder + "\\uninst.lst").c_str());
    if (!runToLastBox(g.updaterPath, "no outcome box", kUninstallListText, ICON_WARNING, "outcome",
                      UPDATE_E_UNINSTALL_LIST))
        return;
    for (const auto& f : g.payloadFiles)
        CHECK(readBytes(g.folder + "\\" + f.first) == f.second, "%s not replaced", f.first.c_str());
    CHECK(!exists(g.folder + "\\uninst.lst"), "an uninstall list was created");
}

// A comctl32.dll planted beside the updater (say, in a Downloads folder) is
// never loaded: the marker it would write stays absent, and the dialog still
// gets its progress bars from the system's copy.
void casePlantedDll()
{
    const char* name = "planted-dll";
    GameFiles g;
    if (!prepareRun(name, &g, 1000))
        return;
    std::string planted = ownFolder() + "planted\\comctl32.dll";
    std::string beside = caseFolder(name) + "\\comctl32.dll";
    if (!CopyFileA(planted.c_str(), beside.c_str(), FALSE)) {
        fail("cannot plant %s", planted.c_str());
        return;
    }
    // Wine takes its own comctl32 wherever the search finds the name, unless
    // told to prefer a native one; this program name is told so (Windows
    // always would), and the search must still not find the planted copy.
    std::string exe = caseFolder(name) + "\\update.exe";
    MoveFileA(g.updaterPath.c_str(), exe.c_str());
    const char kAppKey[] = "Software\\Wine\\AppDefaults\\update.exe\\DllOverrides";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        const char kOrder[] = "native,builtin";
        RegSetValueExA(key, "comctl32", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof kOrder);
        RegCloseKey(key);
    }
    Updater u;
    bool started = u.start(exe);
    if (!started || !confirm(u, IDYES)) {
        RegDeleteKeyA(HKEY_CURRENT_USER, kAppKey);
        return;
    }
    HWND box = u.waitBox();
    CHECK(u.sawDialog, "no progress dialog was created");
    if (box == nullptr) {
        fail("no outcome box");
        return;
    }
    std::string loaded = loadedModule(u.process(), "comctl32.dll");
    CHECK(!loaded.empty() && loaded.find(caseFolder(name)) == std::string::npos,
          "comctl32 loaded from \"%s\"", loaded.c_str());
    checkBox(readBox(box), kUpdateCompleteText, ICON_INFORMATION, false, nullptr, "outcome");
    answer(box, IDOK);
    checkExit(u, UPDATE_OK);
    RegDeleteKeyA(HKEY_CURRENT_USER, kAppKey);
    CHECK(!exists(caseFolder(name) + "\\planted-dll-loaded"), "the updater ran the planted comctl32.dll");
}

struct Case {
    const char* name;
    void (*run)();
};

// ---- the fonts the windows are drawn with ----------------------------------------------

struct RealFont {
    std::string face;
    bool kana = false;           // has glyphs for the texts' characters
    bool proportional = false;
};

RealFont realise(const char* name, BYTE charset)
{
    LOGFONTA lf = {};
    lf.lfHeight = -12;    // 9 points
    lf.lfCharSet = charset;
    lstrcpynA(lf.lfFaceName, name, LF_FACESIZE);
    HFONT font = CreateFontIndirectA(&lf);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RealFont r;
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, LF_FACESIZE, face);
    r.face = face;
    const wchar_t sample[] = L"\u30A2\u30C3\u30D7\u5B8C\u4E86\u3057\u3000";    // アップ完了し, U+3000
    WORD glyphs[7];
    r.kana = GetGlyphIndicesW(dc, sample, 7, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 7;
    for (WORD g : glyphs)
        r.kana = r.kana && g != 0xFFFF;
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    r.proportional = (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) != 0;    // the bit means variable pitch
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return r;
}

// The boxes take "MS Shell Dlg", which a Japanese system maps to "MS UI
// Gothic", the dialog template's font; both must be a proportional Japanese
// font, or Wine wraps the padded texts. Marlett draws the caption buttons.
void caseFonts()
{
    RealFont marlett = realise("Marlett", SYMBOL_CHARSET);
    CHECK(marlett.face == "Marlett", "Marlett is not installed (\"%s\" instead): caption buttons show letters",
          utf8(marlett.face).c_str());
    for (const char* name : {"MS UI Gothic", "MS Shell Dlg"}) {
        RealFont f = realise(name, DEFAULT_CHARSET);
        CHECK(f.kana, "\"%s\" is \"%s\", which lacks the texts' characters", name, utf8(f.face).c_str());
        CHECK(f.proportional, "\"%s\" is the fixed-pitch \"%s\": the boxes would wrap their texts", name,
              utf8(f.face).c_str());
    }
}

const Case kCases[] = {
    {"fonts", caseFonts},
    {"complete", caseComplete},
    {"declined", [] { caseDeclined(false); }},
    {"declined-enter", [] { caseDeclined(true); }},
    {"not-installed", caseNotInstalled},
    {"engine-running", caseEngineRunning},
    {"second-updater", caseSecondUpdater},
    {"cancel-yes", [] { caseCancel(true); }},
    {"cancel-no", [] { caseCancel(false); }},
    {"dialog-closed", [] { caseClosed(false); }},
    {"quit-message", [] { caseClosed(true); }},
    {kKillPoints[0].caseName, [] { caseKilled(kKillPoints[0]); }},
    {kKillPoints[1].caseName, [] { caseKilled(kKillPoints[1]); }},
    {kKillPoints[2].caseName, [] { caseKilled(kKillPoints[2]); }},
    {kKillPoints[3].caseName, [] { caseKilled(kKillPoints[3]); }},
    {kKillPoints[4].caseName, [] { caseKilled(kKillPoints[4]); }},
    {kKillPoints[5].caseName, [] { caseKilled(kKillPoints[5]); }},
    {"checksum-mismatch", caseChecksumMismatch},
    {"missing-folder", caseMissingFolder},
    {"damaged", caseDamaged},
    {"no-uninstall-list", caseNoUninstallList},
    {"planted-dll", casePlantedDll},
};

} // namespace

int runAll(const std::string& only)
{
    if (GetACP() != 932) {
        say("the ANSI code page is %u, not 932: the texts cannot be compared", GetACP());
        return 2;
    }
    int failed = 0, passed = 0;
    for (const Case& c : kCases) {
        if (!only.empty() && only != c.name)
            continue;
        say("case %s", c.name);
        gFailures.clear();
        DWORD t0 = GetTickCount();
        c.run();
        removeInstallRecord();
        if (gFailures.empty()) {
            ++passed;
            removeTree(caseFolder(c.name));
            say("  ok (%lu ms)", GetTickCount() - t0);
        } else {
            ++failed;
            say("  FAILED (folder kept: %s)", caseFolder(c.name).c_str());
        }
    }
    RemoveDirectoryA(kCasesRoot);
    say("e2e: %d passed, %d failed", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace e2e
