// End-to-end driver: runs the real updater as a player meets it and checks
// what the player sees and what is left in the install folder.
//
//   e2e_driver.exe all [--case NAME] [--shots DIR] [--stub PATH]
//       prepares the registry value and an install folder for each case,
//       builds the updater file with the payload writer (stub: updater.exe
//       beside this program), starts it, reads and answers its windows (or
//       kills it at a chosen moment and runs it again), and checks its exit
//       code and the folder afterwards. Exit status 0 when every case passed.
//   e2e_driver.exe run-updater PATH [--answer yes|no] [--ask-cancel] [--shots DIR]
//       runs an updater that is already built and set up, answers the
//       confirmation, takes the screenshots, dismisses the outcome box and
//       prints the outcome text and the exit code. With --ask-cancel it
//       clicks the cancel button once and answers No, so the run goes on.
//
// Screenshots: with --shots DIR, the program named by E2E_SCREENSHOT_COMMAND
// (default "/usr/bin/import -window root", which Wine starts as a Unix
// program) is run with DIR\NAME.png appended, at the moments that matter.
// Paths may be given as Linux paths; they are reached through \\?\unix\.
#include <string>

#include <windows.h>

#include "resources/resource_ids.h"
#include "tests/e2e/e2e_harness.h"
#include "ui/texts.h"
#include "update/update_result.h"

using namespace e2e;

namespace {

// ---- the demonstration run --------------------------------------------------------------

int runUpdater(const std::string& path, int answerId, bool askCancel)
{
    gFailures.clear();
    Updater u;
    if (!u.start(windowsPath(path), ""))
        return 1;
    HWND box = u.waitBox();
    if (box == nullptr) {
        DWORD code = 0;
        u.waitExit(&code);
        say("no window; exit code %s", hex(code).c_str());
        return 1;
    }
    BoxView first = readBox(box);
    say("box: %s", utf8(first.text).c_str());
    if (first.text != kConfirmText) {
        // A guard stopped it (engine running, not installed).
        screenshot("outcome");
        answer(box, IDOK);
        DWORD code = 0;
        u.waitExit(&code);
        say("outcome: %s", utf8(first.text).c_str());
        say("exit code: %s", hex(code).c_str());
        return 0;
    }
    screenshot("confirmation");
    answer(box, answerId);
    HWND dialog = u.waitDialog(answerId == IDYES ? kWindowTimeoutMs : 2000);
    if (dialog != nullptr) {
        DialogView v;
        firstLook(v, dialog);
        say("dialog: %s at (%ld, %ld)", utf8(v.caption).c_str(), v.rect.left, v.rect.top);
        // Wait for the bar to move, then hold the run still for the picture.
        DWORD until = GetTickCount() + 5000;
        while (look(v) && v.maxFilePos == 0 && static_cast<int32_t>(until - GetTickCount()) > 0) {
        }
        bool asked = false;
        if (IsWindow(dialog)) {
            SuspendThread(u.thread());
            Sleep(300);
            screenshot("progress");
            // Queued while the run stands still, the click reaches the
            // dialog at the run's next pump.
            if (askCancel)
                asked = PostMessageA(GetDlgItem(dialog, IDC_CANCEL_UPDATE), BM_CLICK, 0, 0) != 0;
            ResumeThread(u.thread());
        } else {
            say("the dialog was gone before it could be photographed");
        }
        watchDialog(u, v);
        HWND question = asked ? u.waitBox() : nullptr;
        if (question != nullptr && readBox(question).text == kCancelQuestionText) {
            say("cancel question: %s", utf8(kCancelQuestionText).c_str());
            screenshot("cancel-question");
            answer(question, IDNO);
            watchDialog(u, v);
        } else if (asked) {
            say("no cancel question: the run had passed its last pump");
        }
        for (const std::string& s : v.statusTexts)
            say("status: %s", utf8(s).c_str());
    } else if (answerId == IDYES) {
        say("no progress dialog seen: the run ended before it could be found");
    }
    std::string outcome = "(none)";
    HWND last = u.waitBox();
    if (last != nullptr) {
        outcome = readBox(last).text;
        screenshot("outcome");
        answer(last, IDOK);
    }
    DWORD code = 0;
    if (!u.waitExit(&code))
        return 1;
    say("outcome: %s", utf8(outcome).c_str());
    say("exit code: %s", hex(code).c_str());
    return gFailures.empty() ? 0 : 1;
}

int usage()
{
    say("usage: e2e_driver all [--case NAME] [--shots DIR] [--stub PATH]");
    say("       e2e_driver run-updater PATH [--answer yes|no] [--ask-cancel] [--shots DIR]");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string mode = argv[1], only, target;
    int answerId = IDYES;
    bool askCancel = false;
    gStub = ownFolder() + "updater.exe";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--case" && i + 1 < argc) {
            only = next;
            ++i;
        } else if (a == "--shots" && i + 1 < argc) {
            gShotsFolder = next;
            ++i;
        } else if (a == "--stub" && i + 1 < argc) {
            gStub = windowsPath(next);
            ++i;
        } else if (a == "--answer" && i + 1 < argc) {
            answerId = next == "no" ? IDNO : IDYES;
            ++i;
        } else if (a == "--ask-cancel") {
            askCancel = true;
        } else if (mode == "run-updater" && target.empty()) {
            target = a;
        } else {
            return usage();
        }
    }
    if (!gShotsFolder.empty())
        CreateDirectoryA(windowsPath(gShotsFolder).c_str(), nullptr);
    UnmanagedWindows unmanaged;
    if (mode == "all")
        return runAll(only);
    if (mode == "run-updater" && !target.empty())
        return runUpdater(target, answerId, askCancel);
    return usage();
}
