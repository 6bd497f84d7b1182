// The progress bars of a real run: the dialog made from the built updater's
// template, the real seam and pump, and both "msctls_progress32" bars
// subclassed to record every PBM_SETRANGE32 and PBM_SETPOS they receive.
// The record must be the run's formula, message for message:
//
//   file bar  range 0..65,535, then 0 at each file's start and
//             copied * 65,535 / size (64-bit, truncated) after each chunk;
//   overall   range 0..count, 0 before the first file, i + 1 after file i.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "platform/os.h"
#include "resources/resource_ids.h"
#include "tests/support/update_fixture.h"
#include "tests/win32/win32_test_support.h"
#include "ui/process_steps.h"
#include "ui/progress_dialog.h"

using namespace updatetest;

namespace {

const uint32_t kMiB = 0x100000;

// One message as a bar received it: "range 1002 65535", "pos 1003 2".
std::vector<std::string> gSeen;
WNDPROC gBarProcs[2] = {nullptr, nullptr};     // the original procedures of 1002 and 1003

LRESULT CALLBACK recordingProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    int id = GetDlgCtrlID(bar);
    if (message == PBM_SETRANGE32)
        gSeen.push_back("range " + std::to_string(id) + " " + std::to_string(wParam) + ".." +
                        std::to_string(static_cast<uint32_t>(lParam)));
    else if (message == PBM_SETPOS)
        gSeen.push_back("pos " + std::to_string(id) + " " + std::to_string(static_cast<uint32_t>(wParam)));
    return CallWindowProcA(gBarProcs[id == IDC_FILE_PROGRESS ? 0 : 1], bar, message, wParam, lParam);
}

// What the bars must receive for a payload of files of these sizes, from
// the formula alone.
std::vector<std::string> formulaFor(const std::vector<uint32_t>& sizes)
{
    std::vector<std::string> out = {"range 1002 0..65535", "pos 1002 0",
                                    "range 1003 0.." + std::to_string(sizes.size()), "pos 1003 0"};
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.push_back("pos 1002 0");
        for (uint64_t copied = 0; copied < sizes[i];) {
            copied += sizes[i] - copied < kMiB ? sizes[i] - copied : kMiB;
            out.push_back("pos 1002 " + std::to_string(copied * 65535 / sizes[i]));
        }
        out.push_back("pos 1003 " + std::to_string(i + 1));
    }
    return out;
}

std::vector<std::string> onBar(const std::vector<std::string>& seen, const char* prefix)
{
    std::vector<std::string> out;
    for (const std::string& s : seen)
        if (s.compare(0, std::strlen(prefix), prefix) == 0)
            out.push_back(s.substr(std::strlen(prefix)));
    return out;
}

class WinProgressBarRunTest : public UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        realWindowCalls = true;
        loadCommonControlsSafely();
        ASSERT_NE(nullptr, win32test::updaterImage());
        template_ = win32test::resourceBytes(win32test::updaterImage(), RT_DIALOG, MAKEINTRESOURCEA(IDD_PROGRESS),
                                             win32test::kJapanese);
        ASSERT_FALSE(template_.empty());
        dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEA>(template_.data()), nullptr,
                                             progressDialogProc, 0);
        ASSERT_NE(nullptr, dialog_) << "error " << GetLastError();
        ShowWindow(dialog_, SW_SHOWNOACTIVATE);
        int ids[2] = {IDC_FILE_PROGRESS, IDC_TOTAL_PROGRESS};
        for (int k = 0; k < 2; ++k) {
            HWND bar = GetDlgItem(dialog_, ids[k]);
            ASSERT_NE(nullptr, bar);
            gBarProcs[k] = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingProc)));
        }
        gSeen.clear();
        dialogHandle = dialog_;
    }
    void TearDown() override
    {
        if (IsWindow(dialog_))
            DestroyWindow(dialog_);
        dialogHandle = nullptr;
        UpdateTest::TearDown();
    }

    // Runs a payload of one file per size ("f0.bin", ...) to the end; the
    // messages the bars received.
    std::vector<std::string> runFiles(const std::vector<uint32_t>& sizes)
    {
        std::vector<PackEntry> entries;
        std::vector<HashValueRecord> records;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            Bytes data = pattern(sizes[i], static_cast<uint32_t>(i + 1));
            entries.push_back(entry(name, data));
            records.push_back(record(name, data));
            expectFile("game/" + name);
        }
        // Verified files: the overall bar moves after the checksum check.
        entries.push_back(entry("KVX.hvl", buildHashValueList(records)));
        expectFile("game/KVX.hvl");
        buildUpdater(entries);
        install("uninst.lst", std::string("KVX.hvl\n") + std::string(1, '\0'));
        UpdateResult result = run();
        EXPECT_EQ(UPDATE_OK, result) << updateResultName(result);
        EXPECT_EQ(dialog_, dialogHandle) << "the dialog went away during the run";
        return gSeen;
    }

    std::vector<unsigned char> template_;
    HWND dialog_ = nullptr;
};

// The payload's last entry is its hash value list, a file of 16 + 64 * n
// bytes staged like the others; the formula covers it too.
uint32_t listSize(size_t files) { return static_cast<uint32_t>(16 + 64 * files); }

struct BarCase {
    const char* what;
    std::vector<uint32_t> sizes;
    // The file bar's positions for the first file, written out by hand.
    std::vector<std::string> firstFile;
};

std::ostream& operator<<(std::ostream& out, const BarCase& c) { return out << c.what; }

const BarCase kBarCases[] = {
    {"a file of several chunks", {kMiB * 5 / 2}, {"0", "26214", "52428", "65535"}},
    {"a file of exactly 1 MiB", {kMiB}, {"0", "65535"}},
    {"an empty file", {0}, {"0"}},
    {"two files of 6 MiB", {6 * kMiB, 6 * kMiB}, {"0", "10922", "21845", "32767", "43690", "54612", "65535"}},
    {"small, empty and multi-chunk files", {10, 0, 3 * kMiB, kMiB + 1, 1}, {"0", "65535"}},
};

class WinProgressBarFormulaTest : public WinProgressBarRunTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(WinProgressBarFormulaTest, EveryPositionOfTheFormulaReachesTheBarsInOrder)
{
    const BarCase& c = GetParam();
    std::vector<std::string> seen = runFiles(c.sizes);
    std::vector<uint32_t> sizes = c.sizes;
    sizes.push_back(listSize(c.sizes.size()));

    EXPECT_EQ(formulaFor(sizes), seen);

    // The first file's positions as written out above: after the set-up's
    // 0 and the file's own 0, up to the overall bar's first step.
    std::vector<std::string> file = onBar(seen, "pos 1002 ");
    ASSERT_GE(file.size(), c.firstFile.size() + 1);
    EXPECT_EQ(c.firstFile, std::vector<std::string>(file.begin() + 1, file.begin() + 1 + c.firstFile.size()));
    size_t firstStep = 0;
    while (firstStep < seen.size() && seen[firstStep] != "pos 1003 1")
        ++firstStep;
    ASSERT_LT(firstStep, seen.size());
    EXPECT_EQ("pos 1002 " + c.firstFile.back(), seen[firstStep - 1]);
    // The overall bar: 0, 1, ..., n; the file bar 0 at each file's start,
    // right after the overall bar's previous position.
    std::vector<std::string> total = onBar(seen, "pos 1003 ");
    ASSERT_EQ(sizes.size() + 1, total.size());
    size_t starts = 0;
    for (size_t k = 0; k < seen.size(); ++k) {
        if (seen[k].compare(0, 9, "pos 1003 ") != 0)
            continue;
        EXPECT_EQ("pos 1003 " + std::to_string(starts), seen[k]);
        if (k + 1 < seen.size()) {
            EXPECT_EQ("pos 1002 0", seen[k + 1]) << "at the start of file " << starts;
        }
        ++starts;
    }
    // Where the bars were left, as the player sees them.
    EXPECT_EQ(65535, SendMessageA(GetDlgItem(dialog_, IDC_FILE_PROGRESS), PBM_GETPOS, 0, 0));
    EXPECT_EQ(static_cast<LRESULT>(sizes.size()), SendMessageA(GetDlgItem(dialog_, IDC_TOTAL_PROGRESS), PBM_GETPOS, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Payloads, WinProgressBarFormulaTest, ::testing::ValuesIn(kBarCases));

// The seam alone: positions that fill the same pixels, repeated ones and
// ones that follow each other within a millisecond all go out, in order.
TEST(WinProgressBarSeamTest, EveryPositionIsSentAsItComes)
{
    loadCommonControlsSafely();
    HWND bar = CreateWindowExA(0, "msctls_progress32", "", WS_POPUP | WS_BORDER | PBS_SMOOTH, 0, 0, 200, 18,
                               nullptr, reinterpret_cast<HMENU>(0), GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, bar);
    gBarProcs[0] = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(bar, GWLP_WNDPROC,
                                                               reinterpret_cast<LONG_PTR>(recordingProc)));
    SetWindowLongPtrA(bar, GWLP_ID, IDC_FILE_PROGRESS);
    gSeen.clear();
    const uint32_t positions[] = {0, 1, 2, 2, 3, 300, 65534, 65535, 65535, 0, 65535};
    std::vector<std::string> expected = {"range 1002 0..65535"};
    os::calls().setProgressRange(bar, 0xFFFF);
    for (uint32_t p : positions) {
        os::calls().setProgressPos(bar, p);
        expected.push_back("pos 1002 " + std::to_string(p));
    }
    EXPECT_EQ(expected, gSeen);
    EXPECT_EQ(65535, SendMessageA(bar, PBM_GETPOS, 0, 0));
    DestroyWindow(bar);
}

} // namespace
